// What the pad tells the user on its own: the problems its first read found,
// a failed save, commits still waiting; the paste hint until the pad first
// holds text; the end of the offer to undo a clearing once the pad changes.
import { useEffect } from "react";
import { invokeCommand } from "../bridge/bridge";
import type { Announcer } from "../feedback/announcer";
import { onceThen, showProblem, type Feedback, type UndoOffer } from "../feedback/conventions";
import type { Toasts } from "../feedback/toasts";
import { useSeen } from "../hints/seen";
import { translate } from "../i18n/current";
import { PAD_LIMIT_MIB, type PadStore } from "./padStore";
import type { PadStatus } from "./usePad";

export function usePadFeedback({ pad, padStore, feedback, toasts, announcer, undo }: {
  pad: PadStatus;
  padStore: PadStore;
  feedback: Feedback;
  toasts: Toasts;
  announcer: Announcer;
  undo: UndoOffer;
}): { pasteSeen: string | undefined } {
  // Toasts of the states learnt from the pad's first read.
  useEffect(() => {
    if (!pad.ready) return;
    const problem = pad.loadProblem;
    if (problem?.kind === "setAside") {
      const name = problem.path.split(/[\\/]/).filter(Boolean).at(-1) ?? "pad.md.bad";
      const message = translate("app:pad.setAside", { name });
      announcer.announce(message, true);
      toasts.show(
        onceThen(
          {
            message,
            durationMs: 0,
            action: {
              label: translate("app:toast.show"),
              run: () => void invokeCommand("open_notes_folder").catch((e: unknown) => console.warn("could not show the notes folder", e)),
            },
          },
          () => void invokeCommand("acknowledge_pad_set_aside").catch((e: unknown) => console.warn("could not acknowledge the pad set aside", e)),
        ),
      );
    } else if (problem?.kind === "unreadable") {
      showProblem(feedback, { message: translate("app:pad.unreadable"), durationMs: 0 }, { reportable: true });
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [pad.ready]);

  useEffect(() => {
    // A pad too large to save is the user's to shorten, not a fault to report.
    const failed = translate("app:pad.saveFailed");
    const tooLarge = translate("app:pad.tooLarge", { size: PAD_LIMIT_MIB });
    if (pad.saveFailed && pad.saveTooLarge) {
      toasts.withdraw(failed);
      showProblem(feedback, { message: tooLarge, durationMs: 0 }, { reportable: false });
    } else if (pad.saveFailed) {
      toasts.withdraw(tooLarge);
      showProblem(feedback, { message: failed, durationMs: 0 }, { reportable: true });
    } else {
      toasts.withdraw(failed);
      toasts.withdraw(tooLarge);
    }
  }, [pad.saveFailed, pad.saveTooLarge, feedback, toasts]);

  useEffect(() => {
    const message = translate("app:pad.uncommitted");
    if (pad.uncommitted > 0) showProblem(feedback, { message, durationMs: 0 }, { reportable: true });
    else toasts.withdraw(message);
  }, [pad.uncommitted, feedback, toasts]);

  // The paste hint is seen once the pad holds text.
  const [pasteSeen, markPasteSeen] = useSeen("pad.paste");
  useEffect(() => {
    if (!pad.empty) markPasteSeen();
  }, [pad.empty, markPasteSeen]);
  // A change of the pad ends the offer to undo its clearing.
  useEffect(() => padStore.subscribe(() => undo.padChanged(padStore.state.text)), [padStore, undo]);
  return { pasteSeen };
}
