// Per-line text direction: every visible line, and every line holding a
// selection head, gets a direction attribute of its own.
import { RangeSetBuilder } from "@codemirror/state";
import { Decoration, ViewPlugin, type DecorationSet, type EditorView, type ViewUpdate } from "@codemirror/view";
import { textDirection } from "../pad/text";

const TASK = /^\s*[-*+]\s+\[[ xX]\]\s*/;
// Lines are read for every visible line on every key, so a line of megabytes
// is looked through at its start only: one whose first this many characters
// hold no letter counts as a line without letters.
const LETTER_REACH = 1 << 16;
const hasLetter = (text: string) => /\p{L}/u.test(text.length > LETTER_REACH ? text.slice(0, LETTER_REACH) : text);

/** A task line's own text, after its bullet and box; null for other lines. */
function taskText(line: string): string | null {
  const task = TASK.exec(line);
  return task ? line.slice(task[0].length) : null;
}

/**
 * Per-line direction: a task line follows its own text ("auto" without
 * letters), another line with letters is "auto" (the browser decides), and a
 * line without letters follows the first of the next three lines that has
 * letters, in that line's writing direction. `after(j)` is the j-th line after
 * this one, or null past the end; it is read only for a line without letters.
 */
export function lineDirection(line: string, after: (j: number) => string | null): "rtl" | "ltr" | "auto" {
  const task = taskText(line);
  if (task !== null) return hasLetter(task) ? textDirection(task) : "auto";
  if (hasLetter(line)) return "auto";
  for (let j = 1; j <= 3; j++) {
    const next = after(j);
    if (next === null) break;
    if (!hasLetter(next)) continue;
    const nextTask = taskText(next);
    return textDirection(nextTask !== null && hasLetter(nextTask) ? nextTask : next);
  }
  return "auto";
}

export function lineDirections(lines: string[]): ("rtl" | "ltr" | "auto")[] {
  return lines.map((line, i) => lineDirection(line, (j) => (i + j < lines.length ? lines[i + j] : null)));
}

// One decoration per direction: a rebuilt set compares equal to the one before without looking inside.
const lineDecorations = {
  rtl: Decoration.line({ attributes: { dir: "rtl" } }),
  ltr: Decoration.line({ attributes: { dir: "ltr" } }),
  auto: Decoration.line({ attributes: { dir: "auto" } }),
};

export const directionPlugin = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet;
    constructor(view: EditorView) {
      this.decorations = this.build(view);
    }
    update(u: ViewUpdate) {
      if (u.docChanged || u.viewportChanged || u.selectionSet) this.decorations = this.build(u.view);
    }
    build(view: EditorView): DecorationSet {
      const { doc } = view.state;
      const numbers = new Set<number>();
      for (const { from, to } of view.visibleRanges) {
        const last = doc.lineAt(to).number;
        for (let n = doc.lineAt(from).number; n <= last; n++) numbers.add(n);
      }
      for (const r of view.state.selection.ranges) numbers.add(doc.lineAt(r.head).number);
      const builder = new RangeSetBuilder<Decoration>();
      // Each line is read once; the lines after it only when it has no letters (on every key, for every visible line).
      for (const n of [...numbers].sort((a, b) => a - b)) {
        const line = doc.line(n);
        const dir = lineDirection(line.text, (j) => (n + j <= doc.lines ? doc.line(n + j).text : null));
        builder.add(line.from, line.from, lineDecorations[dir]);
      }
      return builder.finish();
    }
  },
  { decorations: (v) => v.decorations },
);

