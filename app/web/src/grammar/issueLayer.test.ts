import { EditorSelection, EditorState } from "@codemirror/state";
import { describe, expect, it } from "vitest";
import type { GrammarIssue } from "./adapter";
import { issueAt, issueField, placedIssues, placeIssues, safeFixes, setIssues } from "./issueLayer";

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
