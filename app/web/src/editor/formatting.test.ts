import { EditorSelection, EditorState } from "@codemirror/state";
import { describe, expect, it } from "vitest";
import { markdownState, markdownTransaction, wordAtSelection, type MarkdownCommand } from "./formatting";

/** A document with the selection written as [ and ] (or | for a caret). */
function stateOf(marked: string): EditorState {
  const caret = marked.indexOf("|");
  if (caret >= 0) return EditorState.create({ doc: marked.replace("|", ""), selection: EditorSelection.cursor(caret) });
  const from = marked.indexOf("[");
  const to = marked.indexOf("]") - 1;
  return EditorState.create({ doc: marked.replace("[", "").replace("]", ""), selection: EditorSelection.single(from, to) });
}

function apply(marked: string, command: MarkdownCommand): string {
  const state = stateOf(marked);
  const spec = markdownTransaction(state, command);
  if (!spec) return "(unchanged)";
  const after = state.update(spec).state;
  const { from, to } = after.selection.main;
  const doc = after.doc.toString();
  return from === to ? doc.slice(0, from) + "|" + doc.slice(from) : doc.slice(0, from) + "[" + doc.slice(from, to) + "]" + doc.slice(to);
}

describe("applyMarkdown", () => {
  it.each<[string, string, MarkdownCommand, string]>([
    ["bold unwraps a selection that holds its marks", "a [**b**] c", { kind: "inline", mark: "bold" }, "a [b] c"],
    ["bold unwraps a word between marks", "a **[b]** c", { kind: "inline", mark: "bold" }, "a [b] c"],
    ["bold at a bare caret inserts four stars", "a | c", { kind: "inline", mark: "bold" }, "a **|** c"],
    ["italic on __word__ removes one underscore each side", "[__w__]", { kind: "inline", mark: "italic" }, "[_w_]"],
    ["code wraps the selection", "say [hi]", { kind: "inline", mark: "code" }, "say `[hi]`"],
    ["numbered list numbers the lines", "[x\n7. y\nz]", { kind: "line", line: "ordered" }, "1. x\n2. y\n3. z"],
    ["numbered list already in place changes nothing", "[1. x\n2. y\n3. z]", { kind: "line", line: "ordered" }, "(unchanged)"],
    ["heading 2 replaces a bullet", "- it|em", { kind: "line", line: "heading2" }, "## it|em"],
    ["task resets ticked boxes and keeps indentation", "  - [x] do|ne", { kind: "line", line: "task" }, "  - [ ] do|ne"],
    ["body removes prefixes", "[> a\n# b]", { kind: "line", line: "body" }, "a\nb"],
    ["clear formatting on a quote line", "> **bold** and `co|de`", { kind: "clear" }, "[bold and code]"],
    ["link with a selection leaves the caret for the address", "see [site]", { kind: "link" }, "see [site](|)"],
    ["link at a caret puts it inside the brackets", "see |", { kind: "link" }, "see [|]()"],
    ["code block around a word mid-line", "one [two] three", { kind: "codeBlock" }, "one \n```\ntwo|\n```\n three"],
    ["rule at a line start", "|", { kind: "rule" }, "---\n\n|"],
    ["rule mid-line", "ab|", { kind: "rule" }, "ab\n---\n\n|"],
  ])("%s", (_name, before, command, after) => {
    const result = apply(before, command);
    if (after.includes("[") || after.includes("|") || after === "(unchanged)") expect(result).toBe(after);
    else expect(result.replace(/[[\]|]/g, "")).toBe(after);
  });
});

describe("markdownState", () => {
  it("body is enabled only when a line has a prefix", () => {
    expect(markdownState(stateOf("plain|")).lineEnabled.body).toBe(false);
    expect(markdownState(stateOf("plain|")).line.body).toBe(true);
    const quoted = markdownState(stateOf("> - item|"));
    expect(quoted.line.quote).toBe(true);
    expect(quoted.line.bullet).toBe(false);
    expect(quoted.canClear).toBe(true);
    expect(markdownState(stateOf("a **[b]** c")).inline.bold).toBe(true);
    expect(markdownState(stateOf("no marks|")).canClear).toBe(false);
  });
});

describe("wordAtSelection", () => {
  it.each([
    ["don't| stop", "don't"],
    ["'quo|ted'", "quoted"],
    ["  |  ", null],
    ["[ word, ]", "word"],
    ["[two words]", null],
  ])("%j → %j", (marked, word) => expect(wordAtSelection(stateOf(marked))).toBe(word));
});
