// Repair as the frame mounts it: the writing-help state, the route, the one
// session, and the standing requests (on-device status, speed check, the
// one-time default once a key is known).
import { useEffect, useMemo, useRef, useSyncExternalStore, type MutableRefObject } from "react";
import { invokeCommand } from "../bridge/bridge";
import type { ModelReadinessStore } from "../dictation/modelReadiness";
import { notify, RepairNotices, type Feedback } from "../feedback/conventions";
import type { PadEditorHandle } from "../editor/PadEditor";
import type { SettingsRecord } from "../settings/defaults";
import { repairDefaultChanges, type SettingsStore } from "../settings/settingsStore";
import { RepairSession } from "./session";
import { routeOf, WritingHelp } from "./writingHelp";

export interface RepairInput {
  record: SettingsRecord;
  settingsStore: SettingsStore;
  screen: string;
  padText: () => string;
  editorRef: MutableRefObject<PadEditorHandle | null>;
  feedback: Feedback;
  openSettingsAt: (target: string) => void;
  vocabulary: string[];
  models: ModelReadinessStore;
}

export function useRepair(input: RepairInput) {
  const latest = useRef(input);
  latest.current = input;
  const provider = useRef<string | undefined>(undefined);
  const { help, session } = useMemo(() => {
    const quietly = (cmd: string) => (pass: string) => void invokeCommand(cmd, { pass }).catch(() => {});
    const notices = new RepairNotices(
      () => latest.current.feedback,
      (target) => latest.current.openSettingsAt(target),
    );
    const help = new WritingHelp(invokeCommand);
    return {
      help,
      session: new RepairSession({
        padText: () => latest.current.padText(),
        apply: (edits) => latest.current.editorRef.current?.applyRepair(edits) ?? false,
        revert: (text, edits) => latest.current.editorRef.current?.revertRepair(text, edits),
        notify: (text, kind, settingsAt) => notices.show(text, kind, settingsAt),
        clearNotice: () => notices.clear(),
        announce: (text) => notify(latest.current.feedback, text),
        keyStored: () => help.keyStillStored(provider.current),
        modelTrouble: (trouble) => latest.current.models.repairModelTrouble(trouble),
        cancel: quietly("provider_cancel"),
        release: quietly("provider_release"),
      }),
    };
  }, []);
  useEffect(() => {
    help.start();
    return () => help.dispose();
  }, [help]);
  const state = useSyncExternalStore((l) => help.subscribe(l), () => help.state);
  useSyncExternalStore((l) => session.subscribe(l), () => session.version);
  const { record, settingsStore, screen, vocabulary } = input;
  const route = useMemo(() => routeOf(record, state, invokeCommand), [record, state]);
  provider.current = route.local ? undefined : route.row?.id;

  useEffect(() => {
    session.setInputs({
      enabled: record.repairEnabled === true,
      tier: route.tier,
      dialect: typeof record.dialect === "string" ? record.dialect : undefined,
      language: typeof record.writingLanguage === "string" ? record.writingLanguage : undefined,
      modelId: route.modelId,
      local: route.local,
      complete: route.complete,
      vocabulary,
    });
  }, [session, route, record.repairEnabled, record.dialect, record.writingLanguage, vocabulary]);

  // Asking starts the repair helper: only for the settings rows repair reveals, or a
  // pass on this device that can run.
  const repairShown = screen === "settings" && record.repairEnabled === true;
  useEffect(() => {
    if (repairShown || (route.local && state.modelReady === true)) help.askLocalStatus();
  }, [help, repairShown, route.local, state.modelReady]);

  // The repair model's readiness is the page's one model store's.
  const { models } = input;
  const repairModelReady = useSyncExternalStore((l) => models.subscribe(l), () => models.repairModelReady());
  useEffect(() => help.setModelReady(repairModelReady), [help, repairModelReady]);

  useEffect(() => {
    help.maybeBenchmark(record, (benchmark) => void settingsStore.record({ localRepairBenchmark: benchmark }));
  }, [help, record, state, settingsStore]);

  // The one-time default: on-device is only marked; a cloud provider turns repair
  // on (and grammar off) once its key is known to be saved.
  useEffect(() => {
    if (!settingsStore.loaded) return;
    const provider = typeof record.repairProvider === "string" ? record.repairProvider : "";
    const keyStored = state.keysKnown && provider !== "" ? state.keys[provider] === true : null;
    const changes = repairDefaultChanges(record, keyStored);
    if (changes) void settingsStore.record(changes);
  }, [record, state, settingsStore]);

  return { help, session, route, state };
}
