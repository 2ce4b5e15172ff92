// The personal dictionary as the editor's context menu uses it, with a notice
// after each change.
import { useMemo } from "react";
import { notify, type Feedback } from "../feedback/conventions";
import { translate } from "../i18n/current";
import type { useGrammar } from "./useGrammar";

export function useDictionaryActions(grammar: ReturnType<typeof useGrammar>, feedback: Feedback) {
  return useMemo(
    () => ({
      has: (word: string) => grammar.snapshot.dictionary.includes(word),
      add: (word: string) =>
        void grammar.checker.addToDictionary(word).then((ok) => ok && notify(feedback, translate("app:notice.addedToDictionary"))),
      remove: (word: string) =>
        void grammar.checker.forget(word).then((ok) => ok && notify(feedback, translate("app:notice.removedFromDictionary"))),
    }),
    [grammar.checker, grammar.snapshot.dictionary, feedback],
  );
}
