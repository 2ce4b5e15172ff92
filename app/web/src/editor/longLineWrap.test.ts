import { EditorState, Text } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { describe, expect, it } from "vitest";
import { holdsGiantLine, padLineWrapping, WRAP_LINE_CHARS_MAX } from "./longLineWrap";

const wraps = (state: EditorState) => state.facet(EditorView.contentAttributes).some((a) => typeof a !== "function" && a.class === "cm-lineWrapping");

describe("long lines", () => {
  it.each([
    ["a short pad", "hello\nworld", false],
    ["many lines, none long, longer than the limit in all", "word ".repeat(50).concat("\n").repeat(600), false],
    ["one line just at the limit", "a".repeat(WRAP_LINE_CHARS_MAX), false],
    ["one line past the limit", "a".repeat(WRAP_LINE_CHARS_MAX + 1), true],
    ["a giant line among short ones", `first\n${"{".repeat(WRAP_LINE_CHARS_MAX + 5)}\nlast`, true],
  ])("%s", (_name, text, giant) => {
    expect(holdsGiantLine(Text.of(text.split("\n")))).toBe(giant);
    expect(wraps(EditorState.create({ doc: text, extensions: padLineWrapping() }))).toBe(!giant);
  });

  it("follows edits: a line grown past the limit unwraps, and a text cut short wraps again", () => {
    let state = EditorState.create({ doc: "short\nlines", extensions: padLineWrapping() });
    expect(wraps(state)).toBe(true);
    state = state.update({ changes: { from: 5, insert: "x".repeat(WRAP_LINE_CHARS_MAX) } }).state;
    expect(wraps(state)).toBe(false);
    // A key at the end keeps it unwrapped without a walk over the text.
    state = state.update({ changes: { from: state.doc.length, insert: "y" } }).state;
    expect(wraps(state)).toBe(false);
    state = state.update({ changes: { from: 0, to: state.doc.length, insert: "short again" } }).state;
    expect(wraps(state)).toBe(true);
  });
});
