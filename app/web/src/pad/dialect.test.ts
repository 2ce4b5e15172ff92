import { describe, expect, it } from "vitest";
import { Autolink, parser as commonmark, Strikethrough, TaskList } from "@lezer/markdown";
import { INLINE_CHARS_MAX, INLINE_MARKS_MAX, padParser } from "./dialect";

// The dialect with the stock bare-address parser, which the pad's must match.
const stock = commonmark.configure([Strikethrough, TaskList, Autolink, { remove: ["IndentedCode", "SetextHeading"] }]);

describe("the pad's Markdown parses as the stock parser does", () => {
  it.each([
    "see www.example.com and https://example.org/a?b=c.",
    "mail me@example.com, mailto:x@y.org or xmpp:a@b.org/res",
    "inside a word: xhttps://no.example and awww.no.example",
    "after marks: (https://a.example) *www.b.example* _c@d.example_",
    "after letters not ASCII: éwww.e.example ü@f.example",
    "dots and signs: .a@b.example +c@d.example -e@f.example",
    `mail names of 100 and 101: ${"n".repeat(100)}@a.example ${"n".repeat(101)}@b.example`,
    "- [ ] task with [a link](https://g.example) and ~~www.h.example~~",
    "[text www.i.example](https://j.example) `https://k.example`",
    "words2_with_marks*inside* a\\*b c&amp;d e<b>f</b> g![h](i) j~~k~~l m`n`o  \nbreak\\\nnext",
    "**bold**word_under_score_ x**y** 3*4*5 ab[cd]ef gh]ij",
  ])("%s", (text) => {
    expect(padParser.parse(text).toString()).toBe(stock.parse(text).toString());
  });

  it("on random text of words and every mark", () => {
    const pieces = ["a", "Zq", "9", "w", "www.", "http://", "x@y.z", "é", " ", "  ", "\n", "\\", "&", "&amp;", "`", "<", ">", "_", "*", "~", "~~", "[", "]", "(", ")", "!", "#", "-", "1.", "+", ".", "@", "mailto:"];
    let seed = 7;
    const random = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    for (let round = 0; round < 300; round++) {
      let text = "";
      for (let i = 0; i < 60; i++) text += pieces[random(pieces.length)];
      expect(padParser.parse(text).toString(), text).toBe(stock.parse(text).toString());
    }
  }, 60_000);
});

/** The paragraphs of a text as [their length, the names of the nodes inside]. */
function paragraphs(text: string): [number, string[]][] {
  const found: [number, string[]][] = [];
  padParser.parse(text).iterate({
    enter: (node) => {
      if (node.name !== "Paragraph") return;
      const inside: string[] = [];
      for (let child = node.node.firstChild; child; child = child.nextSibling) inside.push(child.name);
      found.push([node.to - node.from, inside]);
      return false;
    },
  });
  return found;
}

describe("a stretch too costly to read shows as plain text", () => {
  const line = "see [a link](https://a.example) and " + "plain words ".repeat(14);
  it.each([
    // Nested brackets cost the square of their count, runs of emphasis marks too: each would hold the page for good.
    ["two megabytes of nested brackets", "[".repeat(1 << 20) + "]".repeat(1 << 20), []],
    ["one line longer than the bound", line.repeat(Math.ceil(INLINE_CHARS_MAX / line.length) + 1).trimEnd(), []],
    ["more marks than the bound", "a_ b* ".repeat(INLINE_MARKS_MAX / 2 + 1).trimEnd(), []],
    ["as many marks as the bound", "[a](b) ".repeat(INLINE_MARKS_MAX / 4).trimEnd(), Array(INLINE_MARKS_MAX / 4).fill("Link")],
  ])("%s", (_, text, inside) => {
    expect(paragraphs(text)).toEqual([[text.length, inside]]);
  }, 60_000);

  it("a long paragraph of short lines ends at a line break, each part read", () => {
    const lines = Array(Math.ceil((INLINE_CHARS_MAX * 2.5) / line.length)).fill(line.trim());
    const found = paragraphs(lines.join("\n"));
    expect(found.length).toBe(3);
    for (const [length] of found) expect(length).toBeLessThanOrEqual(INLINE_CHARS_MAX);
    expect(found.flatMap(([, inside]) => inside.filter((c) => c === "Link")).length).toBe(lines.length);
  });
});
