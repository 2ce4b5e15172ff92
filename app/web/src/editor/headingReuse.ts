// Lets the Markdown parser keep more of its last tree after an edit. Before
// an edit (or where its last parse stopped) the parser keeps the old tree
// only up to the last blank line, so a pad without blank lines, such as
// notes written line under line, is parsed again from its very start on every
// key, and the parse never reaches the end of a long pad. A heading line also
// closes every block before it (in this dialect a heading interrupts
// paragraphs and lists, and nothing underlines a line into a heading), so the
// old tree is kept up to the last heading line that the edit left whole.
import { TreeFragment, type Input, type Parser } from "@lezer/common";

/** How far before an edit a heading line is looked for. */
export const LOOK_BACK = 64 * 1024;

const HASH = 35;

/** A line the parser counts as blank: nothing but spaces, tabs and quote marks. */
function blankLine(text: string, from: number, to: number): boolean {
  for (let i = from; i < to; i++) {
    const c = text.charCodeAt(i);
    if (c !== 32 && c !== 9 && c !== 62) return false;
  }
  return true;
}

/** An ATX heading: one to six "#" and then a space, a tab or the end of the line. */
function headingLine(text: string, from: number, to: number): boolean {
  let i = from;
  while (i < to && i - from < 7 && text.charCodeAt(i) === HASH) i++;
  const marks = i - from;
  if (marks < 1 || marks > 6) return false;
  if (i === to) return true;
  const c = text.charCodeAt(i);
  return c === 32 || c === 9;
}

/**
 * Where the text in `[from, to)` may be cut so that everything before the
 * cut parses alike whatever follows `to`: the start of the last heading line
 * that ends (with its line break) before `to`. Null when a blank line comes
 * first (the parser finds that one itself as quickly), or when neither comes
 * within `LOOK_BACK`.
 */
export function headingCut(input: Input, from: number, to: number): number | null {
  const start = Math.max(from, to - LOOK_BACK);
  const text = input.read(start, to);
  // From the line break that ends the last whole line, line by line backwards.
  for (let end = text.lastIndexOf("\n"); end >= 0; ) {
    const before = end > 0 ? text.lastIndexOf("\n", end - 1) : -1;
    // A line that begins before the text read is not known to be whole.
    if (before < 0 && start !== 0) return null;
    const lineStart = before + 1;
    if (blankLine(text, lineStart, end)) return null;
    if (headingLine(text, lineStart, end)) return start + lineStart;
    end = before;
  }
  return null;
}

/** The fragments with each one that ends at an edit closed at its last heading line. */
export function closeAtHeadings(input: Input, fragments: readonly TreeFragment[]): readonly TreeFragment[] {
  let out: TreeFragment[] | null = null;
  fragments.forEach((f, i) => {
    if (!f.openEnd) return;
    const cut = headingCut(input, f.from, f.to);
    if (cut === null || cut <= f.from) return;
    out ??= fragments.slice();
    out[i] = new TreeFragment(f.from, cut, f.tree, f.offset, f.openStart, false);
  });
  return out ?? fragments;
}

/** Makes `parser` close its fragments at headings before every parse. */
export function reuseAcrossHeadings<P extends Parser>(parser: P): P {
  const create = parser.createParse.bind(parser);
  parser.createParse = (input, fragments, ranges) => create(input, closeAtHeadings(input, fragments), ranges);
  return parser;
}
