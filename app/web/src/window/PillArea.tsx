// The collapsed window: the idle pill, or the dictating pill while a
// dictation shows, each following the pad's text at its own pace.
import { DictatingPill } from "../dictation/DictatingPill";
import type { DictationMenu } from "../dictation/useDictationMenu";
import type { Dictation } from "../dictation/useDictation";
import { translate } from "../i18n/current";
import type { PadStore } from "../pad/padStore";
import type { PadActions } from "../pad/usePadActions";
import { WithPadText } from "../pad/usePad";
import type { FrameSettings } from "../settings/snapshot";
import type { WindowModeController } from "./controller";
import { useEffect, useLayoutEffect, useRef } from "react";
import { settleStartPill } from "../pillStart/handle";
import { IdlePill, PILL_TEXT_SETTLE_MS } from "./IdlePill";

export interface PillAreaProps {
  padStore: PadStore;
  dictation: Dictation;
  menu: DictationMenu;
  pad: PadActions;
  stopRepair: () => void;
  notice: string | null;
  showNotice: (text: string) => void;
  notesMissing: boolean;
  settings: FrameSettings;
  expanded: boolean;
  controller: WindowModeController;
}

/**
 * The pill takes the keyboard from whatever the hidden window content held, so
 * keys pressed at the pill reach the pill (Enter and Space open the pad), never
 * the hidden pad. Focus already inside the pill stays where it is.
 */
function takeKeyboard(area: HTMLElement | null): void {
  if (!area) return;
  const held = document.activeElement;
  if (held && held !== document.body && area.contains(held)) return;
  area.querySelector<HTMLElement>('[role="button"][tabindex="0"]')?.focus({ preventScroll: true });
}

export function PillArea({ padStore, dictation, menu, pad, stopRepair, notice, showNotice, notesMissing, settings, expanded, controller }: PillAreaProps) {
  const { session } = dictation;
  useLayoutEffect(() => settleStartPill({ dictating: session.active, padReady: padStore.state.ready }, (options) => controller.expand(options)));
  const area = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!expanded) takeKeyboard(area.current);
  }, [expanded, session.active]);
  return (
    <div ref={area} className="pill-area" hidden={expanded} data-pill-color={settings.pillColor === "default" ? undefined : settings.pillColor}>
      {session.active ? (
        // The word count follows each dictated piece; the rest of the frame does not.
        <WithPadText pad={padStore}>
          {(text) => (
            <DictatingPill
              phase={dictation.phase}
              fault={dictation.fault}
              meter={session.meter}
              onStop={() => session.toggle()}
              onCancel={() => session.requestDiscard()}
              confirmingDiscard={session.confirmingDiscard}
              onConfirmDiscard={() => session.confirmDiscard()}
              onKeepRecording={() => session.keepRecording()}
              onStopRepair={stopRepair}
              wordCount={text.counts().words}
              onCopyAndClear={() => {
                void Promise.resolve(pad.actions.copyAndClear()).then((copied) => {
                  if (copied !== true) return;
                  showNotice(translate("app:pill.notice.copied"));
                  session.release();
                });
              }}
              onCopyRecentDictation={
                dictation.sessionWords > 0
                  ? () => {
                      if (dictation.reportTarget()) return;
                      void pad.actions.copyRecent().then((ok) => ok && session.release());
                    }
                  : undefined
              }
              recentCopied={pad.recentCopied}
              lines={dictation.lines}
              samples={dictation.trace}
              arrival={menu.provider !== "" ? "batch" : "streaming"}
              source={menu.provider}
              transcriptionLanguage={menu.language}
              sourceLabel={menu.providerLabel}
              hearing={session.hearing}
              quietSinceMs={session.quietSinceMs}
              onExpand={() => controller.expand()}
            />
          )}
        </WithPadText>
      ) : (
        <WithPadText pad={padStore} settleMs={PILL_TEXT_SETTLE_MS}>
          {(text) => (
            <IdlePill
              padText={text}
              notice={notice}
              notesMissing={notesMissing}
              hoverToExpand={settings.hoverToExpand}
              hoverDwellMs={settings.hoverDwellMs}
              active={!expanded}
              expand={(options) => controller.expand(options)}
            />
          )}
        </WithPadText>
      )}
    </div>
  );
}
