import { describe, expect, it } from "vitest";
import { Autolink, parser as commonmark, Strikethrough, TaskList } from "@lezer/markdown";
import { padParser } from "./dialect";

// The dialect with the stock bare-address parser, which the pad's must match.
const stock = commonmark.configure([Strikethrough, TaskList, Autolink, { remove: ["IndentedCode", "SetextHeading"] }]);

describe("the pad's Markdown finds bare addresses as the stock parser does", () => {
  it.each([
    "see www.example.com and https://example.org/a?b=c.",
    "mail me@example.com, mailto:x@y.org or xmpp:a@b.org/res",
    "inside a word: xhttps://no.example and awww.no.example",
    "after marks: (https://a.example) *www.b.example* _c@d.example_",
    "after letters not ASCII: éwww.e.example ü@f.example",
    "dots and signs: .a@b.example +c@d.example -e@f.example",
    "- [ ] task with [a link](https://g.example) and ~~www.h.example~~",
    "[text www.i.example](https://j.example) `https://k.example`",
  ])("%s", (text) => {
    expect(padParser.parse(text).toString()).toBe(stock.parse(text).toString());
  });
});
