import { describe, expect, it } from "vitest";
import { TreeFragment, type Input, type Tree } from "@lezer/common";
import { padParser } from "../pad/dialect";
import { closeAtHeadings, headingCut, LOOK_BACK, reuseAcrossHeadings } from "./headingReuse";

/** The text as the parser reads it. */
function textInput(text: string): Input {
  return { length: text.length, lineChunks: false, chunk: (from) => text.slice(from), read: (from, to) => text.slice(from, to) };
}

describe("headingCut", () => {
  const cut = (text: string, from = 0, to = text.length) => headingCut(textInput(text), from, to);
  it.each([
    ["the last whole heading line", "para\n## Two\nmore text\n# One\ntail", "para\n## Two\nmore text\n".length],
    ["a heading of one mark and nothing after it", "text\n#\ntail", "text\n".length],
    ["a heading with a tab after its marks", "text\n#\tTab\ntail", "text\n".length],
    ["the heading nearer the end when two come", "# A\ntext\n# B\ntext\ntail", "# A\ntext\n".length],
    ["a heading at the very start", "# A\ntext\ntail", 0],
  ])("finds %s", (_what, text, at) => {
    expect(cut(text)).toBe(at);
  });
  it.each([
    ["a blank line nearer the end", "# A\ntext\n\ntext\ntail"],
    ["a line of quote marks and spaces, which the parser counts as blank", "# A\ntext\n > \ntail"],
    ["a hash tag, which is no heading", "text\n#tag here\ntail"],
    ["seven marks, which are no heading", "text\n####### seven\ntail"],
    ["an indented heading (not taken as a cut)", "text\n  # indented\ntail"],
    ["a heading line the edit touches (it ends at the edit)", "text\n# Heading"],
    ["no heading at all", "one\ntwo\nthree"],
  ])("finds nothing before %s", (_what, text) => {
    expect(cut(text)).toBeNull();
  });
  it("does not take a line that begins before the part looked at", () => {
    const text = "# Far heading\n" + "x".repeat(LOOK_BACK) + "\ntail";
    expect(cut(text)).toBeNull();
    // The same heading within reach is found.
    expect(cut("# Near heading\n" + "x".repeat(100) + "\ntail")).toBe(0);
    // Nor one at the start of a fragment that begins mid-text.
    expect(cut("ab\n# H\nx\ntail", 3)).toBeNull();
  });
});

/** A small random generator, the same on every run. */
function random(seed: number) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

const LINES = [
  "## Section",
  "# Title *with* marks",
  "#tag not a heading",
  "plain words in a paragraph",
  "more **bold** and `code` here",
  "- item one",
  "- [x] done task",
  "  continued under the item",
  "1. numbered",
  "> quoted line",
  "> ## heading in a quote",
  "```",
  "```js",
  "<div>",
  "</div>",
  "<!-- comment",
  "-->",
  "",
  "   ",
  "---",
  "www.example.com and a@b.co",
];
const PIECES = ["\n", "# ", "## ", "#", "`", "```", "\n\n", "> ", "- ", "x", "word ", "*", "<div>", "-->"];

function randomDoc(next: () => number, lines: number): string {
  return Array.from({ length: lines }, () => LINES[Math.floor(next() * LINES.length)]).join("\n");
}

// A parser of its own (configuring with nothing would hand back the shared one).
const reusing = reuseAcrossHeadings(padParser.configure({}));

/** A parse of `text` that stops after `stopAt` and is then finished, as the editor's partial parses are. */
function parse(text: string, fragments: readonly TreeFragment[], stopAt?: number): Tree {
  const run = reusing.startParse(textInput(text), fragments);
  if (stopAt !== undefined) run.stopAt(stopAt);
  for (;;) {
    const tree = run.advance();
    if (tree) return tree;
  }
}

describe("a parse that keeps its tree up to a heading", () => {
  it("gives the same tree as a parse from scratch, after edits anywhere and after stopped parses", () => {
    const next = random(7);
    let closed = 0;
    for (let round = 0; round < 400; round++) {
      let text = randomDoc(next, 5 + Math.floor(next() * 40));
      // Sometimes the tree before covers only the start of the text, as when the editor's parse stopped.
      const stop = next() < 0.4 ? Math.floor(next() * text.length) : undefined;
      let tree = parse(text, [], stop);
      let fragments = TreeFragment.addTree(tree, [], stop !== undefined && stop < text.length);
      for (let edit = 0; edit < 4; edit++) {
        const from = Math.floor(next() * (text.length + 1));
        const to = Math.min(text.length, from + (next() < 0.5 ? 0 : Math.floor(next() * 12)));
        const insert = next() < 0.8 ? PIECES[Math.floor(next() * PIECES.length)] : "";
        const after = text.slice(0, from) + insert + text.slice(to);
        fragments = TreeFragment.applyChanges(fragments, [{ fromA: from, toA: to, fromB: from, toB: from + insert.length }]);
        text = after;
        if (closeAtHeadings(textInput(text), fragments) !== fragments) closed++;
        tree = parse(text, fragments);
        const fresh = padParser.parse(text);
        expect(tree.toString(), `round ${round}, edit ${edit}: ${JSON.stringify(text)}`).toBe(fresh.toString());
        fragments = TreeFragment.addTree(tree, fragments);
      }
    }
    // The cases that matter, a tree cut at a heading, are most of them.
    expect(closed).toBeGreaterThan(400);
  });

  it("parses again only from the last heading of a pad without blank lines, where the stock parser starts over", () => {
    const text = Array.from({ length: 400 }, (_, i) => (i % 40 === 0 ? `## Section ${i}` : `line ${i} of words`)).join("\n");
    const edited = text + "x";
    const fragments = TreeFragment.applyChanges(TreeFragment.addTree(parse(text, [])), [{ fromA: text.length, toA: text.length, fromB: text.length, toB: edited.length }]);
    // The parser takes a step for each block it parses anew, and one for all the blocks it keeps.
    const steps = (parser: typeof padParser, kept: readonly TreeFragment[] = fragments) => {
      const run = parser.startParse(textInput(edited), kept);
      let count = 1;
      let tree: Tree | null;
      while (!(tree = run.advance())) count++;
      expect(tree.toString()).toBe(padParser.parse(edited).toString());
      return count;
    };
    // Ten headings and ten paragraphs from scratch; the last heading and paragraph and the kept rest here.
    expect(steps(padParser, [])).toBe(21);
    expect(steps(padParser)).toBe(21);
    expect(steps(reusing)).toBeLessThanOrEqual(4);
  });
});
