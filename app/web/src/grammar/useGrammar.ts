// The grammar checker as the frame mounts it, fed by the pad and the settings.
import { useEffect, useMemo, useSyncExternalStore } from "react";
import { invokeCommand } from "../bridge/bridge";
import type { SettingsRecord } from "../settings/defaults";
import { GrammarChecker, type CheckedText } from "./checker";
import { harperChecker } from "./harper";

export const PAD_ID = "pad";

export function useGrammar(text: CheckedText, record: SettingsRecord) {
  const checker = useMemo(() => new GrammarChecker({ invoke: invokeCommand, factory: harperChecker }), []);
  useEffect(() => {
    checker.start();
    return () => checker.dispose();
  }, [checker]);
  const enabled = record.grammarEnabled !== false;
  const dialect = typeof record.dialect === "string" ? record.dialect : "american";
  const language = typeof record.writingLanguage === "string" ? record.writingLanguage : "en";
  useEffect(() => checker.setInputs({ text, enabled, dialect, language, padId: PAD_ID }), [checker, text, enabled, dialect, language]);
  const snapshot = useSyncExternalStore((l) => checker.subscribe(l), () => checker.snapshot);
  return { checker, snapshot, enabled };
}
