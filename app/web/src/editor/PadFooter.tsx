// Under the pad: the action bar with the counter, the grammar checker's issue
// list and the repair control.
import { lazy, Suspense, type MutableRefObject } from "react";
import type { Announcer } from "../feedback/announcer";
import type { useGrammar } from "../grammar/useGrammar";
import type { PlacedIssue } from "../grammar/issueLayer";
import { translate } from "../i18n/current";
import type { PadStore } from "../pad/padStore";
import type { PadActions } from "../pad/usePadActions";
import { WithPadText } from "../pad/usePad";
import { RepairToggle } from "../repair/RepairToggle";
import type { useRepair } from "../repair/useRepair";
import type { SettingsRecord } from "../settings/defaults";
import type { SettingsStore } from "../settings/settingsStore";
import type { FrameSettings } from "../settings/snapshot";
import { ActionBar } from "./ActionBar";
import type { PadEditorHandle } from "./PadEditor";

// Its own script, fetched behind the pill.
const IssueList = lazy(() => import("../grammar/IssueList").then((m) => ({ default: m.IssueList })));

export interface PadFooterProps {
  padStore: PadStore;
  empty: boolean;
  pad: PadActions;
  hasRecentDictation: boolean;
  record: SettingsRecord;
  settings: FrameSettings;
  settingsStore: SettingsStore;
  grammar: ReturnType<typeof useGrammar>;
  placedIssues: PlacedIssue[];
  repair: ReturnType<typeof useRepair>;
  lock: { locked: boolean; blocked: () => void };
  editorRef: MutableRefObject<PadEditorHandle | null>;
  announcer: Announcer;
  openSettingsAt: (target: string) => void;
  isMarked: (target: string | null | undefined) => boolean;
}

export function PadFooter(p: PadFooterProps) {
  const { record, settings, settingsStore, grammar, repair, editorRef, pad } = p;
  return (
    <ActionBar
      pad={p.padStore}
      empty={p.empty}
      copyState={pad.copyState}
      copySource={pad.copySource}
      hasRecentDictation={p.hasRecentDictation}
      show={{ copy: record.showCopy === true, newPad: record.showNewPad !== false, recentDictation: record.showRecentDictation !== false }}
      shortcuts={settings.shortcuts}
      onNewPad={pad.actions.newPad}
      onCopy={pad.actions.copy}
      onCopyRecent={() => void pad.actions.copyRecent()}
      onCopyAndClear={() => void pad.actions.copyAndClear()}
      grammar={
        <Suspense fallback={null}>
          <IssueList
            issues={grammar.enabled ? p.placedIssues : []}
            disabled={!grammar.enabled}
            fixAllShortcut={settings.shortcuts.fixAll}
            onTurnOn={() => {
              void settingsStore.update({ grammarEnabled: true });
              p.announcer.announce(translate("editor:issueList.checkingOn"));
            }}
            onTurnOff={() => void settingsStore.update({ grammarEnabled: false })}
            onApply={(issue) => void editorRef.current?.applyIssue(issue, { keepSelection: true })}
            onApplySafe={pad.fixAll}
            onAddWord={(issue) => void grammar.checker.addToDictionary(issue.issue.text)}
            onIgnore={(issue) => grammar.checker.ignore(issue.issue)}
            reveal={(issue, limit) => editorRef.current?.revealIssue(issue, limit)}
            endReveal={() => editorRef.current?.endIssueReveal()}
          />
        </Suspense>
      }
      repair={
        record.repairEnabled === true ? (
          // Whether the pad still holds the repaired text is known again after each change.
          // The pad's state is compared, not the followed text: a key's text reaches
          // followers a frame late, and a pass just applied would show as not yet applied.
          <WithPadText pad={p.padStore}>
            {(text) => (
              <RepairToggle
                status={repair.session.status(p.padStore.state.text)}
                onToggle={() => {
                  if (p.lock.locked && !repair.session.running) p.lock.blocked();
                  else repair.session.toggle();
                }}
                empty={text.blank}
                onSetUp={repair.route.setUpReason ? () => p.openSettingsAt(repair.route.setUpReason!) : undefined}
                local={repair.route.local}
                providerName={repair.route.row?.label}
                reason={repair.route.setUpReason}
                marked={p.isMarked(repair.route.setUpReason)}
                progress={repair.session.progress}
              />
            )}
          </WithPadText>
        ) : null
      }
    />
  );
}
