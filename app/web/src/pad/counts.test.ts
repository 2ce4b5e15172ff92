import { describe, expect, it, vi } from "vitest";
import { EditorState, Text, type ChangeSpec } from "@codemirror/state";
import { carryCounts, countDoc } from "./counts";
import { countChars, countWords } from "./text";

// The real counting, watched for how much text each call reads.
vi.mock("./text", async (original) => {
  const real = await original<typeof import("./text")>();
  return { ...real, countWords: vi.fn(real.countWords) };
});

const lines = (n: number) => Array.from({ length: n }, (_, i) => (i % 9 === 0 ? "" : `line ${i} with 😀 words\u00a0and\ttabs  `));

describe("pad counts", () => {
  it("equal the counts of the whole text through edits of a large document", () => {
    let state = EditorState.create({ doc: Text.of(lines(3000)) });
    const edits = [
      { from: 0, insert: "x" },
      { from: 500, insert: " " },
      { from: 1200, to: 1210 },
      { from: 20000, insert: "\n\ud83d\ude00new\u3000word\n" },
      { from: 0, to: 40 },
    ];
    for (const change of edits) {
      state = state.update({ changes: change }).state;
      const text = state.doc.toString();
      expect(countDoc(state.doc)).toEqual({ words: countWords(text), chars: countChars(text) });
    }
  }, 60_000);

  it.each(["", " ", "one", "a\ud83d", "\ud83d\ude00\ud83d\ude00 two", "  lead and trail  "])("%j", (text) => {
    expect(countDoc(Text.of(text.split("\n")))).toEqual({ words: countWords(text), chars: countChars(text) });
  });
});

describe("pad counts within one long line", () => {
  const long = Array.from({ length: 20000 }, (_, i) => (i % 50 === 0 ? "\ud83d\ude00" : `w${i}`)).join(" ");
  // Each edit on the line as it stands after the ones before.
  const inWord = long.indexOf(" w3001 ") + 2;
  const edits: [string, ChangeSpec][] = [
    ["two spaces splitting one word in three", [{ from: inWord, insert: " " }, { from: inWord + 2, insert: " " }]],
    ["a letter inside a word", { from: 10, insert: "x" }],
    ["a space splitting a word", { from: 11, insert: " " }],
    ["the space again, joining them", { from: 11, to: 12 }],
    ["a letter at the very end", { from: long.length, insert: "z" }],
    ["a space at the very start", { from: 0, insert: " " }],
    ["half a surrogate pair", { from: 1, to: 2 }],
    ["the half back", { from: 1, insert: "\ud83d" }],
    ["white space only", { from: 300, to: 301, insert: "\u3000\t" }],
    ["changes far apart", [{ from: 20, insert: "b c" }, { from: 90000, to: 90010, insert: "\n" }]],
    ["a line break between words", { from: 700, insert: "\n\n" }],
    ["everything", { from: 0, to: 1000, insert: "" }],
  ];

  it("follow each edit as a count of the whole text would", () => {
    let state = EditorState.create({ doc: long });
    countDoc(state.doc);
    for (const [what, changes] of edits) {
      const tr = state.update({ changes });
      carryCounts(state.doc, tr.changes, tr.state.doc);
      state = tr.state;
      const text = state.doc.toString();
      expect(countDoc(state.doc), what).toEqual({ words: countWords(text), chars: countChars(text) });
    }
  }, 60_000);

  it.each([
    ["words", () => long],
    ["no white space at all", () => "[".repeat(200_000)],
  ])("read only what an edit touched, in a line of %s", (_, line) => {
    const state = EditorState.create({ doc: line() });
    countDoc(state.doc);
    const counter = vi.mocked(countWords);
    counter.mockClear();
    const tr = state.update({ changes: { from: 5000, insert: "new words" } });
    carryCounts(state.doc, tr.changes, tr.state.doc);
    countDoc(tr.state.doc);
    const read = counter.mock.calls.map(([text]) => text.length);
    expect(read.length).toBeGreaterThan(0);
    expect(Math.max(...read)).toBeLessThan(64);
    const text = tr.state.doc.toString();
    expect(countDoc(tr.state.doc)).toEqual({ words: countWords(text), chars: countChars(text) });
  });

  it("count again whatever an edit larger than a burst of keys made", () => {
    const state = EditorState.create({ doc: "one two" });
    countDoc(state.doc);
    const pasted = "word ".repeat(30000);
    const tr = state.update({ changes: { from: 3, insert: pasted } });
    carryCounts(state.doc, tr.changes, tr.state.doc);
    const text = tr.state.doc.toString();
    expect(countDoc(tr.state.doc)).toEqual({ words: countWords(text), chars: countChars(text) });
  });
});
