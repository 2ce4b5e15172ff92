// Older notes the program could not bring into the notes folder because they
// are larger than a note may hold: the program keeps them where they were (or
// in the set-aside folder) and answers where, once; the page says so.
import { useEffect } from "react";
import { invokeCommand } from "../bridge/bridge";
import type { Feedback } from "../feedback/conventions";
import { translate } from "../i18n/current";

type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

/** The paths of the older notes left behind, from the command's answer. */
export function leftBehindPaths(answer: unknown): string[] {
  return Array.isArray(answer) ? answer.filter((p): p is string => typeof p === "string" && p !== "") : [];
}

/** Once the settings are loaded (the folder is open by then), tells the user where such notes lie. */
export function useOlderNotesLeftBehind({
  loaded,
  feedback,
  invoke = (cmd, args) => invokeCommand<unknown>(cmd, args),
}: {
  loaded: boolean;
  feedback: Feedback;
  invoke?: Invoke;
}): void {
  useEffect(() => {
    if (!loaded) return;
    invoke("older_notes_left_behind").then(
      (answer) => {
        const paths = leftBehindPaths(answer);
        if (paths.length === 0) return;
        const message = translate("app:notice.olderNotesTooLarge", { paths: paths.join(", ") });
        feedback.announcer.announce(message);
        feedback.toasts.show({ message, durationMs: 0 });
      },
      (error: unknown) => console.warn("could not ask for older notes left behind", error),
    );
    // Asked once: the program answers each note once.
  }, [loaded]);
}
