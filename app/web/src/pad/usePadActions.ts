// The pad's actions and their feedback: copy (all, the latest dictation, and
// copy-and-clear), a new pad with the offer to undo, a new pad from the
// clipboard, restoring a History entry, fixing every safe issue.
import { useCallback, useEffect, useMemo, useRef, useState, type MutableRefObject } from "react";
import { invokeCommand } from "../bridge/bridge";
import type { CopySource, CopyState } from "../editor/ActionBar";
import type { PadEditorHandle } from "../editor/PadEditor";
import type { Announcer } from "../feedback/announcer";
import { showProblem, type Feedback, type UndoOffer } from "../feedback/conventions";
import type { NoticeLine } from "../feedback/noticeLine";
import { translate } from "../i18n/current";
import type { ClearOutcome, PadStore } from "./padStore";

const COPY_FEEDBACK_MS = 1100;

/** The clipboard plug-in's text writer. */
async function writeClipboardText(text: string): Promise<void> {
  await invokeCommand("plugin:clipboard-manager|write_text", { text });
}

export interface PadActionsInput {
  padStore: PadStore;
  editorRef: MutableRefObject<PadEditorHandle | null>;
  undo: UndoOffer;
  announcer: Announcer;
  notices: NoticeLine;
  feedback: Feedback;
  /** Whether the pad is locked now, and the notice a blocked action shows. */
  lock: { locked: () => boolean; blocked: () => void };
  showEditor: () => void;
}

export type PadActions = ReturnType<typeof usePadActions>;

export function usePadActions({ padStore, editorRef, undo, announcer, notices, feedback, lock, showEditor }: PadActionsInput) {
  const [copy, setCopy] = useState<{ state: CopyState; source: CopySource | null }>({ state: "idle", source: null });
  const copyTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const lockRef = useRef(lock);
  lockRef.current = lock;

  const fixAll = useCallback(() => {
    const count = editorRef.current?.fixAll() ?? 0;
    if (count > 0) announcer.announce(translate("app:pad.fixesApplied", { count }));
  }, [announcer, editorRef]);

  const showCopy = useCallback((state: CopyState, source: CopySource) => {
    if (copyTimer.current) clearTimeout(copyTimer.current);
    setCopy({ state, source });
    copyTimer.current = setTimeout(() => setCopy((c) => ({ ...c, state: "idle" })), COPY_FEEDBACK_MS);
  }, []);

  const copyText = useCallback(
    async (text: string, source: CopySource): Promise<boolean> => {
      try {
        await writeClipboardText(text);
        showCopy("copied", source);
        announcer.announce(translate("app:padActions.copied"));
        return true;
      } catch (error) {
        console.warn("copy all failed", error);
        showCopy("failed", source);
        announcer.announce(translate("app:padActions.couldNotCopy"), true);
        return false;
      }
    },
    [announcer, showCopy],
  );

  /** The editor's own copy and cut. */
  const writeClipboard = useCallback(
    async (text: string) => {
      if (text === "") return false;
      try {
        await writeClipboardText(text);
        announcer.announce(translate("app:padActions.copied"));
        return true;
      } catch (error) {
        console.warn("pad copy failed", error);
        return false;
      }
    },
    [announcer],
  );

  const actions = useMemo(() => {
    const editorText = () => editorRef.current?.text() ?? padStore.state.text.toString();
    const locked = () => lockRef.current.locked();
    const lockNotice = () => {
      if (locked()) lockRef.current.blocked();
    };
    const offerUndo = (snapshot: Extract<ClearOutcome, { status: "done" }>["snapshot"], toast: string, undone?: string, after?: () => void) => {
      undo.show(editorText(), {
        message: toast,
        run: () => {
          if (!padStore.undoClear(snapshot)) return lockNotice();
          after?.();
          if (undone) announcer.announce(translate(undone));
          editorRef.current?.focusEnd();
        },
      });
    };
    const newPad = async (options: { text?: string; gate?: Promise<boolean> } = {}) => {
      if (locked()) return lockNotice();
      const outcome = await padStore.clear(options);
      if (outcome.status === "notSaved") {
        showProblem(feedback, { message: translate("app:pad.notCleared"), durationMs: 0 }, { reportable: true });
      } else if (outcome.status === "locked") {
        lockNotice();
      } else if (outcome.status === "done") {
        announcer.announce(translate("app:padActions.newPadUndo"));
        offerUndo(outcome.snapshot, translate("app:padActions.newPadToast"), "app:padActions.previousRestored");
      }
    };
    return {
      copy: () => {
        const text = editorText();
        if (text !== "") void copyText(text, "copy");
      },
      copyRecent: async () => {
        const range = editorRef.current?.dictationSessionRange();
        if (!range) return false;
        const ok = await copyText(editorText().slice(range.from, range.to), "copyRecent");
        if (ok) notices.show(translate("app:padActions.dictationCopied"));
        return ok;
      },
      copyAndClear: async () => {
        if (locked()) return lockNotice();
        const text = editorText();
        if (text === "") return false;
        const copied = copyText(text, "copyAndClear");
        void newPad({ text, gate: copied });
        return copied;
      },
      newPad: () => void newPad(),
      /** The History screen's restore: the entry's text replaces the pad, which goes to History. */
      restoreFromHistory: async (id: string, reloadHistory: () => void = () => {}) => {
        if (locked()) return lockNotice();
        let text: string;
        try {
          const read = await invokeCommand<unknown>("read_history_entry", { id });
          text = typeof read === "string" ? read : "";
        } catch (error) {
          console.warn("could not read the entry to restore", error);
          return announcer.announce(translate("app:padActions.couldNotRestore"), true);
        }
        let outcome: ClearOutcome;
        try {
          outcome = await padStore.restoreEntry(id, text);
        } catch (error) {
          console.warn("could not restore from history", error);
          announcer.announce(translate("app:padActions.couldNotRestore"), true);
          return reloadHistory();
        }
        if (outcome.status !== "done") return lockNotice();
        showEditor();
        announcer.announce(translate("app:padActions.restoredUndo"));
        offerUndo(outcome.snapshot, translate("app:padActions.restoredToast"), "app:padActions.restoreUndone", () => {
          padStore.command("forget_pad_origin").catch(() => {});
        });
      },
      newPadFromClipboard: async () => {
        if (locked()) return lockNotice();
        let clip = "";
        try {
          const read = await invokeCommand<unknown>("plugin:clipboard-manager|read_text");
          clip = typeof read === "string" ? read : "";
        } catch (error) {
          console.warn("could not read the clipboard", error);
        }
        const outcome = await padStore.replaceWithClipboard(clip);
        if (outcome.status === "empty") {
          announcer.announce(translate("app:padActions.nothingToPaste"));
          notices.show(translate("app:padActions.clipboardEmpty"));
        } else if (outcome.status === "notSaved") {
          showProblem(feedback, { message: translate("app:pad.notPastedOver"), durationMs: 0 }, { reportable: true });
        } else if (outcome.status === "done") {
          requestAnimationFrame(() => editorRef.current?.focusEnd());
          announcer.announce(translate("app:padActions.pastedOverUndo"));
          offerUndo(outcome.snapshot, translate("app:padActions.pastedOverToast"), "app:padActions.pasteUndone");
        } else {
          lockNotice();
        }
      },
    };
  }, [padStore, undo, announcer, feedback, notices, copyText, editorRef, showEditor]);

  useEffect(() => {
    // Browser tests restore an entry as the History screen does.
    const w = window as unknown as { __murreletFake?: unknown; __murreletRestore?: (id: string) => Promise<void> };
    if (w.__murreletFake) w.__murreletRestore = (id) => actions.restoreFromHistory(id);
  }, [actions]);

  return {
    actions,
    fixAll,
    writeClipboard,
    copyState: copy.state,
    copySource: copy.source,
    recentCopied: copy.state === "copied" && copy.source === "copyRecent",
  };
}
