// Per-line text direction: every visible line, and every line holding a
// selection head, gets a direction attribute of its own.
import { RangeSetBuilder } from "@codemirror/state";
import { Decoration, ViewPlugin, type DecorationSet, type EditorView, type ViewUpdate } from "@codemirror/view";
import { textDirection } from "../pad/text";

const TASK = /^\s*[-*+]\s+\[[ xX]\]\s*/;
const hasLetter = (text: string) => /\p{L}/u.test(text);

/** A task line's own text, after its bullet and box; null for other lines. */
function taskText(line: string): string | null {
  const task = TASK.exec(line);
  return task ? line.slice(task[0].length) : null;
}

/**
 * Per-line direction: a task line follows its own text ("auto" without
 * letters), another line with letters is "auto" (the browser decides), and a
 * line without letters follows the first of the next three lines that has
 * letters, in that line's writing direction.
 */
export function lineDirections(lines: string[]): ("rtl" | "ltr" | "auto")[] {
  return lines.map((line, i) => {
    const task = taskText(line);
    if (task !== null) return hasLetter(task) ? textDirection(task) : "auto";
    if (hasLetter(line)) return "auto";
    for (let j = i + 1; j <= i + 3 && j < lines.length; j++) {
      if (!hasLetter(lines[j])) continue;
      const next = taskText(lines[j]);
      return textDirection(next !== null && hasLetter(next) ? next : lines[j]);
    }
    return "auto";
  });
}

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
        for (let n = doc.lineAt(from).number; n <= doc.lineAt(to).number; n++) numbers.add(n);
      }
      for (const r of view.state.selection.ranges) numbers.add(doc.lineAt(r.head).number);
      const builder = new RangeSetBuilder<Decoration>();
      for (const n of [...numbers].sort((a, b) => a - b)) {
        const look = [];
        for (let j = n; j <= Math.min(doc.lines, n + 3); j++) look.push(doc.line(j).text);
        const dir = lineDirections(look)[0];
        builder.add(doc.line(n).from, doc.line(n).from, Decoration.line({ attributes: { dir } }));
      }
      return builder.finish();
    }
  },
  { decorations: (v) => v.decorations },
);

