import { describe, expect, it } from "vitest";
import { EditorState, Text } from "@codemirror/state";
import { countDoc } from "./counts";
import { countChars, countWords } from "./text";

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
  });

  it.each(["", " ", "one", "a\ud83d", "\ud83d\ude00\ud83d\ude00 two", "  lead and trail  "])("%j", (text) => {
    expect(countDoc(Text.of(text.split("\n")))).toEqual({ words: countWords(text), chars: countChars(text) });
  });
});
