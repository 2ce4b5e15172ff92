import { EditorSelection, EditorState } from "@codemirror/state";
import { describe, expect, it } from "vitest";
import type { GrammarIssue } from "./adapter";
import { issueAt, issueField, issuesChanged, placedIssues, placeIssues, safeFixes, setIssues } from "./issueLayer";

const issue = (from: number, to: number, text: string, replacement: string, confidence = 1): GrammarIssue => ({
  id: `x:${from}-${to}:0`,
  from,
  to,
  text,
  replacement,
  suggestions: [replacement],
  rule: "Typo",
  message: "",
  confidence,
});

function stateWith(doc: string, issues: GrammarIssue[]) {
  const start = EditorState.create({ doc, extensions: [issueField] });
  return start.update({ effects: setIssues.of(placeIssues(start, issues, doc)!) }).state;
}

describe("the issue layer", () => {
  it("takes issues only for the text they were found in, limited to it", () => {
    const s = EditorState.create({ doc: "teh cat", extensions: [issueField] });
    expect(placeIssues(s, [issue(0, 3, "teh", "the")], "teh dog")).toBeNull();
    expect(placeIssues(s, [issue(0, 3, "teh", "the")], "")).toEqual([]);
    expect(placeIssues(s, [issue(5, 20, "at", "")], "teh cat")!.map((p) => [p.from, p.to])).toEqual([[5, 7]]);
  });

  it("drops an issue an edit touches, edges included, and moves the others", () => {
    let s = stateWith("teh cat sat", [issue(0, 3, "teh", "the"), issue(8, 11, "sat", "sits")]);
    s = s.update({ changes: { from: 3, insert: "x" } }).state;
    expect(placedIssues(s).map((p) => [p.from, p.to])).toEqual([[9, 12]]);
    s = s.update({ changes: { from: 0, insert: "A " } }).state;
    expect(placedIssues(s).map((p) => s.sliceDoc(p.from, p.to))).toEqual(["sat"]);
  });

  // Every word of the text is an issue; after each edit the untouched ones must still underline their own words.
  const words = "one two three four five six seven eight";
  const wordIssues = () => [...words.matchAll(/\S+/g)].map((m) => issue(m.index, m.index + m[0].length, m[0], m[0].toUpperCase()));
  it.each([
    ["a letter typed inside a word", [{ from: 5, insert: "x" }], ["one", "three", "four", "five", "six", "seven", "eight"]],
    ["a letter typed at a word's end", [{ from: 3, insert: "s" }], ["two", "three", "four", "five", "six", "seven", "eight"]],
    ["the space between two words replaced", [{ from: 7, to: 8, insert: "  " }], ["one", "four", "five", "six", "seven", "eight"]],
    ["text pasted at the start", [{ from: 0, insert: "zero\n" }], ["two", "three", "four", "five", "six", "seven", "eight"]],
    ["a stretch deleted across words", [{ from: 9, to: 20 }], ["one", "two", "six", "seven", "eight"]],
    ["edits in two places at once", [{ from: 0, to: 0, insert: "A " }, { from: 24, to: 27, insert: "SIX" }], ["two", "three", "four", "five", "seven", "eight"]],
  ])("moves the underlines through %s onto the same words, dropping the touched ones", (_name, changes, kept) => {
    const before = stateWith(words, wordIssues());
    const after = before.update({ changes }).state;
    const placed = placedIssues(after);
    expect(placed.map((p) => p.issue.text)).toEqual(kept);
    for (const p of placed) expect(after.sliceDoc(p.from, p.to)).toBe(p.issue.text);
    expect(issuesChanged(before, after)).toBe(true);
  });

  it("keeps the checker's order, and tells an edit that only moved issues from one that dropped some", () => {
    let s = stateWith("cat dog emu", [issue(8, 11, "emu", "x"), issue(0, 3, "cat", "y")]);
    expect(placedIssues(s).map((p) => p.issue.text)).toEqual(["emu", "cat"]);
    const moved = s.update({ changes: { from: 4, insert: "big " } }).state;
    expect(issuesChanged(s, moved)).toBe(false);
    expect(placedIssues(moved).map((p) => moved.sliceDoc(p.from, p.to))).toEqual(["emu", "cat"]);
    s = moved.update({ changes: { from: 0, to: 1, insert: "b" } }).state;
    expect(issuesChanged(moved, s)).toBe(true);
    expect(placedIssues(s).map((p) => p.issue.text)).toEqual(["emu"]);
  });

  it("finds the issue at the caret (ends included) or equal to the selection", () => {
    const s = stateWith("teh cat", [issue(0, 3, "teh", "the")]);
    expect(issueAt(s.update({ selection: EditorSelection.cursor(3) }).state)?.issue.text).toBe("teh");
    expect(issueAt(s.update({ selection: EditorSelection.range(0, 3) }).state)?.issue.text).toBe("teh");
    expect(issueAt(s.update({ selection: EditorSelection.range(0, 2) }).state)).toBeNull();
    expect(issueAt(s.update({ selection: EditorSelection.cursor(5) }).state)).toBeNull();
  });

  it("takes safe fixes from the last, skipping one that overlaps the next taken and uncertain ones", () => {
    const s = stateWith("aa bb cc dd", [issue(0, 5, "aa bb", "x"), issue(3, 8, "bb cc", "y"), issue(9, 11, "dd", "z", 0.5)]);
    expect(safeFixes(s).map((p) => p.issue.text)).toEqual(["bb cc"]);
  });
});
