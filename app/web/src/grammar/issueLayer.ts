// The grammar issues inside the editor: wavy underlines that move with the
// text and vanish where an edit touches them, the reveal highlight of the
// issue list, and the edits that apply one issue or every safe fix.
import { StateEffect, StateField, type EditorState, type Extension, type Transaction } from "@codemirror/state";
import { Decoration, EditorView, hoverTooltip, type DecorationSet } from "@codemirror/view";
import { isSafeFix, type GrammarIssue } from "./adapter";

export interface PlacedIssue {
  from: number;
  to: number;
  issue: GrammarIssue;
}

export { isSafeFix, SAFE_CONFIDENCE } from "./adapter";

export const setIssues = StateEffect.define<PlacedIssue[]>();

/** An underline; it carries its issue and the issue's place in the checker's list. */
interface IssueSpec {
  issue: GrammarIssue;
  order: number;
}

interface Layer {
  marks: DecorationSet;
  /** Changes when issues come or go, not when they only move with the text. */
  version: number;
}

function marksOf(list: PlacedIssue[]): DecorationSet {
  return Decoration.set(
    list.filter((p) => p.to > p.from).map((p, order) => Decoration.mark({ class: "cm-grammar-issue", issue: p.issue, order } satisfies IssueSpec & { class: string }).range(p.from, p.to)),
    true,
  );
}

/** Ranges of the change in the old document touch [from, to] (edges included). */
function touched(tr: Transaction, from: number, to: number): boolean {
  let hit = false;
  tr.changes.iterChangedRanges((a, b) => {
    if (a <= to && b >= from) hit = true;
  });
  return hit;
}

/** The underlines an edit touches (edges included) and the stretch they lie in, found without walking the others. */
function touchedMarks(marks: DecorationSet, tr: Transaction): { hit: Set<Decoration>; from: number; to: number } {
  const hit = new Set<Decoration>();
  let from = Infinity;
  let to = -Infinity;
  tr.changes.iterChangedRanges((fromA, toA) => {
    marks.between(fromA, toA, (f, t, value) => {
      hit.add(value);
      from = Math.min(from, f);
      to = Math.max(to, t);
    });
  });
  return { hit, from, to };
}

// On a key, the underlines are mapped through the edit and only those it
// touched are dropped: the cost follows the edit, not the number of issues.
export const issueField = StateField.define<Layer>({
  create: () => ({ marks: Decoration.none, version: 0 }),
  update(layer, tr) {
    let { marks, version } = layer;
    if (tr.docChanged && marks.size > 0) {
      const { hit, from, to } = touchedMarks(marks, tr);
      if (hit.size > 0) {
        marks = marks.update({ filter: (_from, _to, value) => !hit.has(value), filterFrom: from, filterTo: to });
        version += 1;
      }
      marks = marks.map(tr.changes);
    }
    for (const e of tr.effects) {
      if (e.is(setIssues)) {
        marks = marksOf(e.value);
        version += 1;
      }
    }
    return marks === layer.marks && version === layer.version ? layer : { marks, version };
  },
  provide: (f) => EditorView.decorations.from(f, (l) => l.marks),
});

const lists = new WeakMap<Layer, PlacedIssue[]>();

/** The issues where they are now, in the checker's order; read out of the underlines on demand. */
export function placedIssues(state: EditorState): PlacedIssue[] {
  const layer = state.field(issueField, false);
  if (!layer) return [];
  let list = lists.get(layer);
  if (!list) {
    const found: (PlacedIssue & { order: number })[] = [];
    for (const cursor = layer.marks.iter(); cursor.value; cursor.next()) {
      const spec = cursor.value.spec as IssueSpec;
      found.push({ from: cursor.from, to: cursor.to, issue: spec.issue, order: spec.order });
    }
    found.sort((a, b) => a.order - b.order);
    list = found.map(({ from, to, issue }) => ({ from, to, issue }));
    lists.set(layer, list);
  }
  return list;
}

/** Whether issues came or went between two states (not only moved with the text). */
export function issuesChanged(before: EditorState, after: EditorState): boolean {
  return before.field(issueField, false)?.version !== after.field(issueField, false)?.version;
}

/** The layer's list for issues checked on `issuesFor`, or null when they belong to another text. */
export function placeIssues(state: EditorState, issues: GrammarIssue[], issuesFor: string): PlacedIssue[] | null {
  if (issuesFor === "") return [];
  // Lengths first: a long pad is read out only when they agree.
  if (issuesFor.length !== state.doc.length || issuesFor !== state.doc.toString()) return null;
  const length = state.doc.length;
  return issues.map((issue) => ({ from: Math.min(issue.from, length), to: Math.min(issue.to, length), issue })).filter((p) => p.to > p.from);
}

/** With a caret, the issue around it (ends included); with a selection, the issue that equals it. */
export function issueAt(state: EditorState): PlacedIssue | null {
  const s = state.selection.main;
  const list = placedIssues(state);
  if (s.empty) return list.find((p) => p.from <= s.head && s.head <= p.to) ?? null;
  return list.find((p) => p.from === s.from && p.to === s.to) ?? null;
}

/** The safe fixes taken from the last to the first, skipping one that runs into the next taken. */
export function safeFixes(state: EditorState): PlacedIssue[] {
  const length = state.doc.length;
  const safe = placedIssues(state)
    .filter((p) => isSafeFix(p.issue) && p.to <= length)
    .sort((a, b) => b.from - a.from);
  const taken: PlacedIssue[] = [];
  for (const p of safe) {
    const previous = taken.at(-1);
    if (previous && p.to > previous.from) continue;
    taken.push(p);
  }
  return taken;
}

// The reveal: the issue the list points at, highlighted, with room at the bottom for the list.

export interface Reveal {
  range: { from: number; to: number } | null;
  room: number;
}

export const setReveal = StateEffect.define<Reveal>();
const revealMark = Decoration.mark({ class: "cm-issue-reveal" });

export const revealField = StateField.define<Reveal>({
  create: () => ({ range: null, room: 0 }),
  update(value, tr) {
    let next = value;
    if (tr.docChanged && next.range) {
      const r = next.range;
      next = touched(tr, r.from, r.to) ? { ...next, range: null } : { ...next, range: { from: tr.changes.mapPos(r.from, 1), to: tr.changes.mapPos(r.to, -1) } };
    }
    for (const e of tr.effects) if (e.is(setReveal)) next = e.value;
    return next;
  },
  provide: (f) => [
    EditorView.decorations.from(f, (r) => (r.range && r.range.to > r.range.from ? Decoration.set([revealMark.range(r.range.from, r.range.to)]) : Decoration.none)),
    EditorView.contentAttributes.from(f, (r): Record<string, string> => (r.room > 0 ? { style: `padding-bottom: ${r.room + 24}px` } : {})),
  ],
});

/** The message card shown when the pointer rests over an issue. */
function hoverCard(openId: () => string | null): Extension {
  return hoverTooltip(
    (view, pos) => {
      const p = placedIssues(view.state).find((x) => x.from <= pos && pos < x.to);
      if (!p || p.issue.id === openId()) return null;
      return {
        pos: p.from,
        end: p.to,
        above: true,
        create: () => {
          const dom = document.createElement("div");
          dom.className = "grammar-hover-card";
          dom.textContent = p.issue.message || p.issue.rule;
          return { dom };
        },
      };
    },
    { hoverTime: 300 },
  );
}

export function issueExtensions(openId: () => string | null): Extension {
  return [issueField, revealField, hoverCard(openId)];
}
