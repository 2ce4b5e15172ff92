// Focus rules around the editor: showing the pad (expanding, coming back to
// the editor screen, the pad becoming ready, the notes folder coming back)
// puts the caret at its end and reveals text dictated unseen; collapsing
// forgets the caret choice.
import { useEffect, useRef, type MutableRefObject } from "react";
import type { Announcer } from "../feedback/announcer";
import type { NotesTracker } from "../gates/notesStatus";
import { translate } from "../i18n/current";
import type { PadStore } from "../pad/padStore";
import type { PadEditorHandle } from "./PadEditor";

export interface EditorFocusInput {
  editorRef: MutableRefObject<PadEditorHandle | null>;
  editorShown: boolean;
  padStore: PadStore;
  padReady: boolean;
  notes: NotesTracker;
  notesState: string;
  /** The window's mode: the rules run again on each change of it. */
  windowMode: string;
  screen: string;
  screenRef: MutableRefObject<string>;
  announcer: Announcer;
}

export function useEditorFocus({ editorRef, editorShown, padStore, padReady, notes, notesState, windowMode, screen, screenRef, announcer }: EditorFocusInput): void {
  // The folder came back: the pad is written into it again.
  const wasAway = useRef(notesState !== "ready");
  useEffect(() => {
    const away = notesState !== "ready";
    if (wasAway.current && !away) {
      void padStore.resume();
      if (screenRef.current === "editor") editorRef.current?.focus();
    }
    wasAway.current = away;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [notesState, padStore]);

  const dividerAnnounced = useRef(false);
  useEffect(() => {
    if (windowMode !== "expanded") {
      dividerAnnounced.current = false;
      editorRef.current?.forgetCaretChoice();
      editorRef.current?.clearUnseenDivider();
      return;
    }
    if (!padReady || screen !== "editor") return;
    const frame = requestAnimationFrame(() => {
      if (screenRef.current !== "editor" || notes.away) return;
      editorRef.current?.focusEnd();
      if (editorRef.current?.revealUnseenDivider() && !dividerAnnounced.current) {
        dividerAnnounced.current = true;
        announcer.announce(translate("app:notice.newDictation"));
      }
    });
    return () => cancelAnimationFrame(frame);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [windowMode, padReady, screen, notes, announcer, editorShown, editorRef]);
}
