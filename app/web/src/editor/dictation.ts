// Dictated text reaches the pad through the editor: where each piece lands,
// the range that tracks the dictated words, their wash, removal of a
// discarded dictation, and the "New" divider above text that arrived unseen.
import { Annotation, EditorSelection, StateEffect, StateField, Transaction, type EditorState, type Extension, RangeSetBuilder } from "@codemirror/state";
import { isolateHistory } from "@codemirror/commands";
import { Decoration, EditorView, type DecorationSet } from "@codemirror/view";
import { translate } from "../i18n/current";

export const dictationInsert = Annotation.define<boolean>();

export interface Span {
  from: number;
  to: number;
}

interface Fields {
  range: Span | null;
  point: number | null;
  pending: (Span & { replaced: string }) | null;
}

const setFields = StateEffect.define<Partial<Fields>>();

export const dictationField = StateField.define<Fields>({
  create: () => ({ range: null, point: null, pending: null }),
  update(value, tr) {
    let next = value;
    if (tr.docChanged) {
      const m = tr.changes;
      next = {
        // The range grows neither for text typed right before nor right after it.
        range: next.range ? { from: m.mapPos(next.range.from, 1), to: m.mapPos(next.range.to, -1) } : null,
        point: next.point === null ? null : m.mapPos(next.point, 1),
        pending: next.pending ? { ...next.pending, from: m.mapPos(next.pending.from, 1), to: m.mapPos(next.pending.to, -1) } : null,
      };
    }
    for (const e of tr.effects) if (e.is(setFields)) next = { ...next, ...e.value };
    return next;
  },
});

export function rangeOf(state: EditorState): Span | null {
  const r = state.field(dictationField, false)?.range;
  return r && r.to > r.from ? r : null;
}

// The unseen divider: a position; drawn on the blank line before it.
interface Divider {
  pos: number;
  leaving: boolean;
}
const setDivider = StateEffect.define<Divider | null>();

function dividerHolds(state: EditorState, pos: number): boolean {
  if (pos < 0 || pos > state.doc.length) return false;
  const line = state.doc.lineAt(pos);
  if (line.from !== pos || line.text.trim() === "" || line.number < 3) return false;
  if (state.doc.line(line.number - 1).text.trim() !== "") return false;
  for (let n = line.number - 2; n >= 1; n--) if (state.doc.line(n).text.trim() !== "") return true;
  return false;
}

export const dividerField = StateField.define<Divider | null>({
  create: () => null,
  update(value, tr) {
    let next = value;
    if (next && tr.docChanged) next = { ...next, pos: tr.changes.mapPos(next.pos, 1) };
    for (const e of tr.effects) if (e.is(setDivider)) next = e.value;
    if (next && !dividerHolds(tr.state, next.pos)) next = null;
    return next;
  },
  provide: (field) =>
    EditorView.decorations.compute([field], (state) => {
      const d = state.field(field);
      if (!d) return Decoration.none;
      const blank = state.doc.lineAt(d.pos).number - 1;
      const builder = new RangeSetBuilder<Decoration>();
      builder.add(
        state.doc.line(blank).from,
        state.doc.line(blank).from,
        Decoration.line({
          class: d.leaving ? "cm-unseen-divider cm-unseen-divider-leaving" : "cm-unseen-divider",
          attributes: { "data-label": translate("editor:unseenDivider"), "aria-hidden": "true" },
        }),
      );
      return builder.finish();
    }),
});

// The wash: dictated words fading in, one after another.
const setWash = StateEffect.define<DecorationSet>();
export const washField = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(value, tr) {
    let next = value.map(tr.changes);
    for (const e of tr.effects) if (e.is(setWash)) next = e.value;
    return next;
  },
  provide: (f) => EditorView.decorations.from(f),
});

export const WASH_STEP_MS = 20;
export const REPAIR_WASH_MS = 620;
export const WASH_FADE_MS = 160;

function washMarks(text: string, at: number, cls = "cm-dictation-wash"): { set: DecorationSet; lastMs: number } {
  const builder = new RangeSetBuilder<Decoration>();
  let index = 0;
  let lastMs = 0;
  for (const m of text.matchAll(/\S+/gu)) {
    const delay = Math.min(index, 8) * WASH_STEP_MS;
    lastMs = delay;
    builder.add(at + m.index!, at + m.index! + m[0].length, Decoration.mark({ class: cls, attributes: { style: `animation-delay: ${delay}ms` } }));
    index += 1;
  }
  return { set: builder.finish(), lastMs: lastMs + WASH_FADE_MS };
}

/** Where an end-mode or detached piece goes: the end of the text, as a new paragraph. */
export function appendAsParagraph(text: string, piece: string): { position: number; inserted: string } {
  const lastLine = text.slice(text.lastIndexOf("\n") + 1);
  let inserted: string;
  if (text === "" || text.endsWith("\n\n")) inserted = piece;
  else if (text.endsWith("\n") || lastLine.trim() === "") inserted = "\n" + piece;
  else inserted = "\n\n" + piece;
  return { position: text.length, inserted };
}

/** Punctuation that belongs to the word before it: no space goes in front of it. */
const HUGS_BEFORE = /^[.,;:!?…%)\]}»”’]/u;
/** Punctuation that belongs to the word after it: no space follows it. */
const HUGS_AFTER = /[(\[{«“‘¿¡]$/u;

/**
 * The spaces a piece dictated between `before` and `after` (the characters
 * either side of the insertion point, "" at an end of the text) needs so that
 * words never run together: one where a word meets it, none next to white
 * space, none before closing punctuation and none after opening punctuation.
 */
export function spacingAround(before: string, piece: string, after: string): { lead: string; trail: string } {
  const lead = before !== "" && !/\s/u.test(before) && !HUGS_AFTER.test(before) && !/^\s/u.test(piece) && !HUGS_BEFORE.test(piece) ? " " : "";
  const trail = after !== "" && !/\s/u.test(after) && !HUGS_BEFORE.test(after) && !/\s$/u.test(piece) && !HUGS_AFTER.test(piece) ? " " : "";
  return { lead, trail };
}

export interface DictationEnv {
  padOnScreen: () => boolean;
  windowFocused: () => boolean;
  sessionActive: () => boolean;
}

/** The editor side of one dictation session. */
export class DictationDriver {
  endMode = false;
  replacedText: string | null = null;
  separator = "";
  /** The space put after the dictated words where they met a word; removed with them. */
  trailing = "";
  edited = false;
  following = true;
  #washTimer: ReturnType<typeof setTimeout> | null = null;
  #dividerTimer: ReturnType<typeof setTimeout> | null = null;
  #userActionAt = 0;
  #lastScrollTop = 0;

  constructor(
    private readonly view: () => EditorView | null,
    private readonly env: DictationEnv,
  ) {}

  /**
   * "caret": the first words replace the selection; "end": they start a new
   * paragraph at the end; "continue": they join the words before `at`, or the
   * pad's last words (a dictation the page took over after loading again).
   */
  begin(mode: "caret" | "end" | "continue" = "caret", at?: number): void {
    const view = this.view();
    if (!view) return;
    const sel = view.state.selection.main;
    let point = sel.to;
    if (mode === "continue" && at !== undefined) {
      point = Math.max(0, Math.min(at, view.state.doc.length));
    } else if (mode === "continue") {
      // Only the tail is read: the pad may be megabytes long.
      const doc = view.state.doc;
      const tail = doc.sliceString(Math.max(0, doc.length - 4096));
      point = doc.length - (tail.length - tail.trimEnd().length);
    }
    this.endMode = mode === "end";
    this.replacedText = null;
    this.separator = "";
    this.trailing = "";
    this.edited = false;
    this.following = true;
    view.dispatch({
      effects: setFields.of({
        range: null,
        point,
        pending: mode === "caret" ? { from: sel.from, to: sel.to, replaced: view.state.sliceDoc(sel.from, sel.to) } : null,
      }),
    });
  }

  insert(piece: string, options: { detached?: boolean } = {}): void {
    const view = this.view();
    if (!view || piece === "") return;
    const state = view.state;
    const fields = state.field(dictationField);
    const pending = fields.pending;
    const doc = state.doc.toString();
    const sel = state.selection.main;
    let from: number;
    let to: number;
    let inserted = piece;
    let appended = false;
    let separator = "";
    let trail = "";
    let replacing = false;
    if (pending && pending.to > pending.from) {
      from = pending.from;
      to = pending.to;
      replacing = true;
      this.replacedText = state.sliceDoc(from, to);
    } else if (!this.env.sessionActive() || options.detached) {
      const a = appendAsParagraph(doc, piece);
      from = to = a.position;
      inserted = a.inserted;
      appended = true;
    } else if (this.endMode) {
      const a = appendAsParagraph(doc, piece);
      from = to = a.position;
      inserted = a.inserted;
      separator = a.inserted.slice(0, a.inserted.length - piece.length);
      this.endMode = false;
    } else {
      from = to = Math.min(fields.point ?? sel.to, state.doc.length);
      const spacing = spacingAround(from > 0 ? doc[from - 1] : "", piece, doc[from] ?? "");
      inserted = spacing.lead + piece + spacing.trail;
      trail = spacing.trail;
      if (spacing.lead !== "" && !rangeOf(state)) separator = spacing.lead;
    }
    if (separator !== "") this.separator = separator;
    if (trail !== "") this.trailing = trail;
    const pieceStart = from + (inserted.length - piece.length - trail.length);
    // The words end before the trailing space: the next piece goes right after them.
    const end = pieceStart + piece.length;
    const caretMoves = !appended && (sel.empty || replacing);
    const old = rangeOf(state);
    const range = appended ? old : { from: old ? old.from : pieceStart, to: end };
    view.dispatch({
      changes: { from, to, insert: inserted },
      selection: caretMoves ? EditorSelection.cursor(end) : undefined,
      effects: setFields.of({ pending: null, point: end, range }),
      annotations: [dictationInsert.of(true), Transaction.addToHistory.of(true)],
    });
    if ((!this.env.padOnScreen() || !this.env.windowFocused()) && !view.state.field(dividerField)) {
      view.dispatch({ effects: setDivider.of({ pos: pieceStart, leaving: false }) });
    }
    this.#wash(view, piece, pieceStart);
    if (this.following && caretMoves) view.dispatch({ effects: EditorView.scrollIntoView(end, { y: "nearest", yMargin: 40 }) });
  }

  #wash(view: EditorView, text: string, at: number): void {
    const { set, lastMs } = washMarks(text, at);
    view.dispatch({ effects: setWash.of(set) });
    if (this.#washTimer) clearTimeout(this.#washTimer);
    this.#washTimer = setTimeout(() => this.view()?.dispatch({ effects: setWash.of(Decoration.none) }), lastMs);
  }

  /** The repair wash over given spans (it replaces a dictation wash). */
  washSpans(spans: Span[]): void {
    const view = this.view();
    if (!view) return;
    const builder = new RangeSetBuilder<Decoration>();
    for (const s of [...spans].sort((a, b) => a.from - b.from)) if (s.to > s.from) builder.add(s.from, s.to, Decoration.mark({ class: "cm-repair-wash" }));
    view.dispatch({ effects: setWash.of(builder.finish()) });
    if (this.#washTimer) clearTimeout(this.#washTimer);
    this.#washTimer = setTimeout(() => this.view()?.dispatch({ effects: setWash.of(Decoration.none) }), REPAIR_WASH_MS);
  }

  range(): Span | null {
    const view = this.view();
    return view ? rangeOf(view.state) : null;
  }

  forget(): void {
    this.replacedText = null;
    this.separator = "";
    this.trailing = "";
    this.view()?.dispatch({ effects: setFields.of({ range: null }) });
  }

  /** Ends the session range (a whole-text replacement). */
  endRange(): StateEffect<unknown> {
    return setFields.of({ range: null });
  }

  remove(): { from: number; text: string; restored: string } | null {
    const view = this.view();
    if (!view) return null;
    const range = rangeOf(view.state);
    if (!range) return null;
    const text = view.state.sliceDoc(range.from, range.to);
    const replaced = this.replacedText;
    const separator = this.separator;
    const trailing = this.trailing;
    this.replacedText = null;
    this.separator = "";
    this.trailing = "";
    let start = range.from;
    if (separator !== "" && view.state.sliceDoc(range.from - separator.length, range.from) === separator) start -= separator.length;
    let stop = range.to;
    if (trailing !== "" && view.state.sliceDoc(range.to, range.to + trailing.length) === trailing) stop += trailing.length;
    const restored = replaced ?? "";
    const keepOut = replaced === null && !this.edited;
    view.dispatch({
      changes: { from: start, to: stop, insert: restored },
      selection: EditorSelection.cursor(start + restored.length),
      effects: setFields.of({ range: null }),
      scrollIntoView: true,
      // Kept out, the insertion's own undo step is dropped with it; kept in, the removal is a step of its own.
      annotations: [dictationInsert.of(true), keepOut ? Transaction.addToHistory.of(false) : isolateHistory.of("full")],
    });
    return { from: start, text, restored };
  }

  sessionEnded(): void {
    this.view()?.dispatch({ effects: setFields.of({ point: null }) });
  }

  /** User edits: note edits inside the range, fade the divider. */
  observe(tr: Transaction): void {
    if (tr.annotation(dictationInsert)) return;
    const user = ["input", "delete", "move", "undo", "redo"].some((e) => tr.isUserEvent(e));
    if (!user) return;
    const range = rangeOf(tr.startState);
    if (range && tr.docChanged) {
      tr.changes.iterChangedRanges((fromA, toA) => {
        if (fromA <= range.to && toA >= range.from) this.edited = true;
      });
    }
    const divider = tr.startState.field(dividerField);
    if (divider && !divider.leaving) this.#fadeDivider();
  }

  #fadeDivider(): void {
    const view = this.view();
    const d = view?.state.field(dividerField);
    if (!view || !d) return;
    queueMicrotask(() => this.view()?.dispatch({ effects: setDivider.of({ ...d, leaving: true }) }));
    const removeLater = () => {
      this.#dividerTimer = setTimeout(() => {
        const v = this.view();
        if (!v) return;
        if (v.composing) return removeLater();
        v.dispatch({ effects: setDivider.of(null) });
      }, 140);
    };
    if (this.#dividerTimer) clearTimeout(this.#dividerTimer);
    removeLater();
  }

  clearDivider(): void {
    this.view()?.dispatch({ effects: setDivider.of(null) });
  }

  revealDivider(): boolean {
    const view = this.view();
    const d = view?.state.field(dividerField);
    if (!view || !d) return false;
    const blank = view.state.doc.lineAt(d.pos).number - 1;
    view.dispatch({ effects: EditorView.scrollIntoView(view.state.doc.line(blank).from, { y: "start", yMargin: 16 }) });
    return true;
  }

  /** Following turns off when the user scrolls up, on again at the bottom or at the insertion point. */
  userAction(): void {
    this.#userActionAt = Date.now();
  }

  scrolled(): void {
    const view = this.view();
    if (!view) return;
    const el = view.scrollDOM;
    const top = el.scrollTop;
    if (top < this.#lastScrollTop - 1 && Date.now() - this.#userActionAt <= 1000) this.following = false;
    else if (!this.following) {
      const atBottom = el.scrollHeight - el.clientHeight - top <= 2;
      const point = view.state.field(dictationField).point ?? view.state.doc.length;
      const coords = view.coordsAtPos(point);
      const box = el.getBoundingClientRect();
      if (atBottom || (coords && coords.top >= box.top && coords.bottom <= box.bottom)) this.following = true;
    }
    this.#lastScrollTop = top;
  }

  dispose(): void {
    if (this.#washTimer) clearTimeout(this.#washTimer);
    if (this.#dividerTimer) clearTimeout(this.#dividerTimer);
  }
}

export function dictationExtensions(): Extension {
  return [dictationField, dividerField, washField];
}
