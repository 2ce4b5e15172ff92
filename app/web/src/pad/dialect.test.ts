import { describe, expect, it } from "vitest";
import { Autolink, parser as commonmark, Strikethrough, TaskList } from "@lezer/markdown";
import { padParser } from "./dialect";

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
