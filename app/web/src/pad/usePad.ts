// How the page's parts follow the pad, each at its own pace, so that a key
// typed re-renders only what shows the text: the frame follows the pad's
// status (ready, problems, emptiness, the title line), which a key rarely
// changes; the counter, the pill and the repair button follow the text itself.
import { useEffect, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import type { LoadProblem, PadState } from "./padStore";
import type { PadText } from "./padText";

/** The store as its followers see it. */
export interface PadSource {
  readonly state: PadState;
  subscribe(listener: () => void): () => void;
}

export interface PadStatus {
  ready: boolean;
  loaded: string;
  clearing: boolean;
  loadProblem: LoadProblem;
  saveFailed: boolean;
  saveTooLarge: boolean;
  uncommitted: number;
  /** No text at all. */
  empty: boolean;
  /** Nothing but white space (or nothing). */
  blank: boolean;
  /** The first line with words, cut at 300 characters: the window's title. */
  title: string;
}

export const TITLE_LIMIT = 300;

function statusOf(state: PadState): PadStatus {
  return {
    ready: state.ready,
    loaded: state.loaded,
    clearing: state.clearing,
    loadProblem: state.loadProblem,
    saveFailed: state.saveFailed,
    saveTooLarge: state.saveTooLarge,
    uncommitted: state.uncommitted,
    empty: state.text.length === 0,
    blank: state.text.blank,
    title: state.text.preview(TITLE_LIMIT),
  };
}

function sameStatus(a: PadStatus, b: PadStatus): boolean {
  return (Object.keys(a) as (keyof PadStatus)[]).every((k) => a[k] === b[k]);
}

/** The pad's status; the same object for as long as none of its fields changes. */
export function usePadStatus(pad: PadSource): PadStatus {
  const last = useRef<{ state: PadState; status: PadStatus } | null>(null);
  const snapshot = () => {
    const state = pad.state;
    const known = last.current;
    if (known?.state === state) return known.status;
    const status = statusOf(state);
    last.current = { state, status: known && sameStatus(known.status, status) ? known.status : status };
    return last.current.status;
  };
  return useSyncExternalStore((l) => pad.subscribe(l), snapshot);
}

/**
 * The pad's text, taken `settleMs` after the last change (at once for 0): a
 * burst of keys costs such a part one render after the burst.
 */
export function usePadText(pad: PadSource, settleMs = 0): PadText {
  const [text, setText] = useState(() => pad.state.text);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const follow = () => {
      if (settleMs <= 0) return setText(pad.state.text);
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        setText(pad.state.text);
      }, settleMs);
    };
    // A change between the first render and this subscription is taken too.
    if (pad.state.text !== text) follow();
    const unsubscribe = pad.subscribe(follow);
    return () => {
      unsubscribe();
      if (timer !== null) clearTimeout(timer);
    };
    // The text read at subscription time only; later ones arrive through the listener.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [pad, settleMs]);
  return text;
}

/** Renders its children with the pad's text, so that only they render again when it changes. */
export function WithPadText({ pad, settleMs = 0, children }: { pad: PadSource; settleMs?: number; children: (text: PadText) => ReactNode }) {
  return children(usePadText(pad, settleMs));
}
