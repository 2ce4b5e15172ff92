// The grammar checker as the frame mounts it, fed by the pad and the settings.
import { useEffect, useMemo, useSyncExternalStore } from "react";
import { invokeCommand } from "../bridge/bridge";
import type { SettingsRecord } from "../settings/defaults";
import { GrammarChecker, type CheckedText } from "./checker";
import { harperChecker } from "./harper";

export const PAD_ID = "pad";

/** The pad as the checker follows it: its text is handed over on each change, read out only after a pause. */
export interface CheckedSource {
  readonly state: { readonly text: CheckedText };
  subscribe(listener: () => void): () => void;
}

export function useGrammar(pad: CheckedSource, record: SettingsRecord) {
  const checker = useMemo(() => new GrammarChecker({ invoke: invokeCommand, factory: harperChecker }), []);
  useEffect(() => {
    checker.start();
    return () => checker.dispose();
  }, [checker]);
  const enabled = record.grammarEnabled !== false;
  const dialect = typeof record.dialect === "string" ? record.dialect : "american";
  const language = typeof record.writingLanguage === "string" ? record.writingLanguage : "en";
  // Fed from the pad's own subscription, so a key typed renders nothing here.
  useEffect(() => {
    const feed = () => checker.setInputs({ text: pad.state.text, enabled, dialect, language, padId: PAD_ID });
    feed();
    return pad.subscribe(feed);
  }, [checker, pad, enabled, dialect, language]);
  const snapshot = useSyncExternalStore((l) => checker.subscribe(l), () => checker.snapshot);
  return { checker, snapshot, enabled };
}
