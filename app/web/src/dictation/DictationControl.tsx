// The dictate control in the window's header: the button, its options menu
// (microphone, spoken language) and the way to set dictation up.
import { lazy, Suspense } from "react";
import type { SettingsStore } from "../settings/settingsStore";
import type { ModelHandle } from "./modelReadiness";
import type { DictationMenu } from "./useDictationMenu";
import type { Dictation } from "./useDictation";

// Its own script, fetched behind the pill.
const DictationPanel = lazy(() => import("./DictationPanel").then((m) => ({ default: m.DictationPanel })));

export interface DictationControlProps {
  dictation: Dictation;
  menu: DictationMenu;
  model: ModelHandle | null | undefined;
  settingsStore: SettingsStore;
  openSettingsAt: (target: string) => void;
  setUpMarked: boolean;
  shortcut?: string;
}

export function DictationControl({ dictation, menu, model, settingsStore, openSettingsAt, setUpMarked, shortcut }: DictationControlProps) {
  const { session } = dictation;
  return (
    <Suspense fallback={null}>
      <DictationPanel
        status={dictation.phase === "resolving" || dictation.phase === "repairing" ? "stopping" : dictation.recorder.status}
        meter={session.meter}
        onToggle={() => session.toggle()}
        onCancel={() => session.requestDiscard()}
        confirmingDiscard={session.confirmingDiscard}
        onConfirmDiscard={() => session.confirmDiscard()}
        onKeepRecording={() => session.keepRecording()}
        devices={menu.microphones}
        device={menu.device}
        onDeviceChange={(device) => void settingsStore.update({ dictationDevice: device })}
        source={menu.provider}
        transcriptionLanguage={menu.language}
        onTranscriptionLanguageChange={(language) => void settingsStore.update({ transcriptionLanguage: language })}
        sourceLabel={menu.providerLabel}
        modelReady={menu.provider !== "" || model?.entry?.state.state === "ready"}
        modelDownloading={menu.provider === "" && model?.downloading === true}
        setUpTarget={dictation.setUp.target}
        onSetUp={openSettingsAt}
        setUpMarked={setUpMarked}
        hearing={session.hearing}
        onMenuOpenChange={menu.setMenuOpen}
        monitorLevel={menu.monitor.level}
        deviceSubstituted={menu.monitor.substituted}
        shortcut={shortcut}
      />
    </Suspense>
  );
}
