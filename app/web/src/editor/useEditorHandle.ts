// The hand-over between the pad store and the editor, which loads after the
// pill has painted: when the editor's handle arrives (or goes) the store reads
// and replaces the pad through it, and whoever follows `editorShown` runs again.
import { useEffect, useMemo, useState, type MutableRefObject } from "react";
import type { PadStore } from "../pad/padStore";
import type { PadEditorHandle } from "./PadEditor";

export function useEditorHandle(padStore: PadStore): { editorRef: MutableRefObject<PadEditorHandle | null>; editorShown: boolean } {
  const [editorShown, setEditorShown] = useState(false);
  const editorRef = useMemo(() => {
    let handle: PadEditorHandle | null = null;
    return {
      get current() {
        return handle;
      },
      set current(next: PadEditorHandle | null) {
        handle = next;
        padStore.setEditor(next);
        setEditorShown(next !== null);
      },
    } as MutableRefObject<PadEditorHandle | null>;
  }, [padStore]);
  useEffect(() => {
    // Browser tests drive the editor's handle directly; the program's page has no fake.
    const w = window as unknown as { __murreletFake?: unknown; __murreletPad?: () => PadEditorHandle | null };
    if (w.__murreletFake) w.__murreletPad = () => editorRef.current;
  }, []);
  return { editorRef, editorShown };
}
