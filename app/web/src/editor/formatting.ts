// Markdown formatting as plain text edits of the source: inline marks,
// paragraph styles, clear formatting, and inserting a link, a code block or a rule.
import { EditorSelection, type EditorState, type TransactionSpec } from "@codemirror/state";

export type InlineMark = "bold" | "italic" | "strikethrough" | "code";
export type LineStyle = "heading1" | "heading2" | "heading3" | "body" | "bullet" | "ordered" | "task" | "quote";
export type MarkdownCommand =
  | { kind: "inline"; mark: InlineMark }
  | { kind: "line"; line: LineStyle }
  | { kind: "clear" }
  | { kind: "link" }
  | { kind: "rule" }
  | { kind: "codeBlock" };

export const INLINE_MARKS: Record<InlineMark, string> = { bold: "**", italic: "_", strikethrough: "~~", code: "`" };
export const LINE_STYLES: LineStyle[] = ["heading1", "heading2", "heading3", "body", "bullet", "ordered", "task", "quote"];

export interface MarkdownState {
  inline: Record<InlineMark, boolean>;
  line: Record<LineStyle, boolean>;
  lineEnabled: Record<LineStyle, boolean>;
  canClear: boolean;
}

const PREFIX = /^([ \t]*)(- \[[ xX]\] |[-*+] |\d+[.)] |#{1,6} |> )?/;

interface Line {
  from: number;
  to: number;
  indent: string;
  prefix: string;
  rest: string;
}

function selectedLines(state: EditorState): Line[] {
  const { from, to } = state.selection.main;
  const first = state.doc.lineAt(from).number;
  const last = state.doc.lineAt(to).number;
  const lines: Line[] = [];
  for (let n = first; n <= last; n++) {
    const line = state.doc.line(n);
    const m = PREFIX.exec(line.text)!;
    const indent = m[1];
    const prefix = m[2] ?? "";
    lines.push({ from: line.from, to: line.to, indent, prefix, rest: line.text.slice(indent.length + prefix.length) });
  }
  return lines;
}

function stylePrefix(style: LineStyle, index: number): string {
  switch (style) {
    case "heading1":
      return "# ";
    case "heading2":
      return "## ";
    case "heading3":
      return "### ";
    case "body":
      return "";
    case "bullet":
      return "- ";
    case "ordered":
      return `${index + 1}. `;
    case "task":
      return "- [ ] ";
    case "quote":
      return "> ";
  }
}

function marked(state: EditorState, mark: string): { from: number; to: number; inner: string } | null {
  const { from, to } = state.selection.main;
  const s = state.sliceDoc(from, to);
  if (s.length >= 2 * mark.length && s.startsWith(mark) && s.endsWith(mark)) {
    return { from, to, inner: s.slice(mark.length, s.length - mark.length) };
  }
  if (from >= mark.length && state.sliceDoc(from - mark.length, from) === mark && state.sliceDoc(to, to + mark.length) === mark) {
    return { from: from - mark.length, to: to + mark.length, inner: s };
  }
  return null;
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

/** Removes paired inline marks, longest first. */
export function stripInlineMarks(text: string): string {
  const order = (Object.values(INLINE_MARKS) as string[]).map((m, i) => ({ m, i })).sort((a, b) => b.m.length - a.m.length || a.i - b.i);
  let out = text;
  for (const { m } of order) {
    const e = escapeRegExp(m);
    out = out.replace(new RegExp(`${e}([\\s\\S]+?)${e}`, "g"), "$1");
  }
  return out;
}

export function markdownState(state: EditorState): MarkdownState {
  const lines = selectedLines(state);
  const inline = {} as Record<InlineMark, boolean>;
  for (const [name, mark] of Object.entries(INLINE_MARKS)) inline[name as InlineMark] = marked(state, mark) !== null;
  const line = {} as Record<LineStyle, boolean>;
  const lineEnabled = {} as Record<LineStyle, boolean>;
  const anyPrefix = lines.some((l) => l.prefix !== "");
  for (const style of LINE_STYLES) {
    line[style] = style === "body" ? !anyPrefix : lines.every((l, i) => l.prefix === stylePrefix(style, i));
    lineEnabled[style] = style === "body" ? anyPrefix : true;
  }
  const joined = lines.map((l) => state.sliceDoc(l.from, l.to)).join("\n");
  return { inline, line, lineEnabled, canClear: anyPrefix || stripInlineMarks(joined) !== joined };
}

/** The transaction a formatting command makes, or null when it changes nothing. */
export function markdownTransaction(state: EditorState, command: MarkdownCommand): TransactionSpec | null {
  const main = state.selection.main;
  const selected = state.sliceDoc(main.from, main.to);
  const atLineStart = state.doc.lineAt(main.from).from === main.from;
  switch (command.kind) {
    case "inline": {
      const mark = INLINE_MARKS[command.mark];
      const span = marked(state, mark);
      if (span) {
        return {
          changes: { from: span.from, to: span.to, insert: span.inner },
          selection: EditorSelection.single(span.from, span.from + span.inner.length),
          scrollIntoView: true,
          userEvent: "input.format",
        };
      }
      const start = main.from + mark.length;
      return {
        changes: { from: main.from, to: main.to, insert: mark + selected + mark },
        selection: selected === "" ? EditorSelection.cursor(start) : EditorSelection.single(start, start + selected.length),
        scrollIntoView: true,
        userEvent: "input.format",
      };
    }
    case "line": {
      const lines = selectedLines(state);
      const changes = lines
        .map((l, i) => ({ l, p: stylePrefix(command.line, i) }))
        .filter(({ l, p }) => l.prefix !== p)
        .map(({ l, p }) => ({ from: l.from + l.indent.length, to: l.from + l.indent.length + l.prefix.length, insert: p }));
      if (changes.length === 0) return null;
      return { changes, scrollIntoView: true, userEvent: "input.format" };
    }
    case "clear": {
      if (!markdownState(state).canClear) return null;
      const lines = selectedLines(state);
      const from = lines[0].from;
      const to = lines[lines.length - 1].to;
      const text = stripInlineMarks(lines.map((l) => l.indent + l.rest).join("\n"));
      return { changes: { from, to, insert: text }, selection: EditorSelection.single(from, from + text.length), scrollIntoView: true, userEvent: "input.format" };
    }
    case "link": {
      const insert = `[${selected}]()`;
      const caret = selected === "" ? main.from + 1 : main.from + insert.length - 1;
      return { changes: { from: main.from, to: main.to, insert }, selection: EditorSelection.cursor(caret), scrollIntoView: true, userEvent: "input.format" };
    }
    case "rule": {
      const insert = `${atLineStart ? "" : "\n"}---\n\n`;
      return { changes: { from: main.from, to: main.to, insert }, selection: EditorSelection.cursor(main.from + insert.length), scrollIntoView: true, userEvent: "input.format" };
    }
    default: {
      const lead = atLineStart ? "" : "\n";
      const insert = `${lead}\`\`\`\n${selected}\n\`\`\`\n`;
      const caret = main.from + lead.length + 4 + selected.length;
      return { changes: { from: main.from, to: main.to, insert }, selection: EditorSelection.cursor(caret), scrollIntoView: true, userEvent: "input.format" };
    }
  }
}

const WORD_CHAR = /[\p{L}\p{M}'’-]/u;
const EDGE_PUNCT = /^['’-]+|['’-]+$/gu;

/** Where the word at an empty selection stands (as wordAtSelection finds it), or null. */
export function wordRangeAtSelection(state: EditorState): { from: number; to: number } | null {
  const { from, to } = state.selection.main;
  if (from !== to) return wordAtSelection(state) === null ? null : { from, to };
  const text = state.doc.toString();
  let start = from;
  let end = to;
  while (start > 0 && WORD_CHAR.test(text[start - 1])) start -= 1;
  while (end < text.length && WORD_CHAR.test(text[end])) end += 1;
  const word = text.slice(start, end);
  const lead = word.length - word.replace(/^['’-]+/u, "").length;
  const trail = word.length - word.replace(/['’-]+$/u, "").length;
  return start + lead < end - trail ? { from: start + lead, to: end - trail } : null;
}

/** The word at the selection for the dictionary item, or null. */
export function wordAtSelection(state: EditorState): string | null {
  const { from, to } = state.selection.main;
  if (from === to) {
    let start = from;
    let end = to;
    const text = state.doc.toString();
    while (start > 0 && WORD_CHAR.test(text[start - 1])) start -= 1;
    while (end < text.length && WORD_CHAR.test(text[end])) end += 1;
    const word = text.slice(start, end).replace(EDGE_PUNCT, "");
    return word === "" ? null : word;
  }
  const trimmed = state.sliceDoc(from, to).replace(/^[^\p{L}\p{M}]+|[^\p{L}\p{M}]+$/gu, "");
  if (trimmed === "" || ![...trimmed].every((c) => WORD_CHAR.test(c))) return null;
  return trimmed;
}
