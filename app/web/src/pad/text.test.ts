import { describe, expect, it } from "vitest";
import { countChars, countWords, exportFileName, fadeMask, formatDuration, normalizeLineEndings, previewText, textDirection, toPlainText } from "./text";

describe("counts and line endings", () => {
  it.each([
    ["  one\ttwo\nthree  ", 3],
    ["     ", 0],
    ["", 0],
    ["a\u00a0b\u3000c\ufeff", 3],
    ["**bold** _x_", 2],
    ["a\u2000b\u200ac\u2028d\u2029e\u202ff\u205fg\u1680h\vi\fj\rk", 11],
    // Not white space: a zero-width space, a next-line control, a character just past the typographic spaces.
    ["a\u200bb\u0085c\u200bd", 1],
  ])("countWords(%j) = %i", (text, n) => expect(countWords(text)).toBe(n));

  it.each([
    ["abc", 3],
    ["😀", 1],
    ["e\u0301", 2],
  ])("countChars(%j) = %i", (text, n) => expect(countChars(text)).toBe(n));

  it("normalises every line ending to one line feed", () => {
    expect(normalizeLineEndings("a\r\nb\rc\n\r\n")).toBe("a\nb\nc\n\n");
  });
});

describe("formatDuration", () => {
  it.each([
    [59_499, "0:59"],
    [59_500, "1:00"],
    [3_600_000, "60:00"],
    [-5, "0:00"],
    [Number.NaN, "0:00"],
  ])("%d ms → %s", (ms, text) => expect(formatDuration(ms)).toBe(text));
});

describe("toPlainText", () => {
  it.each([
    ["plain words", "plain words"],
    ["- [x] done item", "☑ done item"],
    ["- [ ] open item", "☐ open item"],
    ["* star item", "• star item"],
    ["1. first", "1. first"],
    ["[](https://example.com)", "https://example.com"],
    ["see [the site](https://example.com) now", "see the site now"],
    ["## Heading ##", "Heading"],
    ["> quoted **bold** and `code`", "quoted bold and code"],
    ["~~gone~~ _it_", "gone it"],
    ["```js\nlet a = 1;\n```", "let a = 1;"],
    ["a\n\n---\n\nb", "a\n\n\n\nb"],
    ["<https://x.org>", "https://x.org"],
    ["\\*not emphasis\\*", "*not emphasis*"],
    ["    indented stays", "    indented stays"],
  ])("%j → %j", (text, plain) => expect(toPlainText(text)).toBe(plain));
});

describe("previewText", () => {
  it.each([
    ["#   \n> quote **bold** plain", 80, "quote bold plain"],
    ["# Title\nbody", 80, "Title"],
    ["\n\n  - [ ] task  \n", 80, "task"],
    ["", 80, ""],
    ["x".repeat(79) + " y", 80, "x".repeat(79)],
    ["word ".repeat(30), 12, "word word wo"],
    ["\r\n  \r# Title\r\nbody", 80, "Title"],
    [" \r\rone\rtwo", 80, "one"],
  ])("%j (limit %i)", (text, limit, preview) => expect(previewText(text, limit)).toBe(preview));

  // A pad written as one line of megabytes is previewed from its start.
  it.each([
    ["marks near the start", "# **Big** pad " + "word ".repeat(1_000_000), "Big pad word word"],
    ["20,000 spaces first", " ".repeat(20_000) + "then *words* " + "word ".repeat(100_000), "then words word w"],
    ["a link whose address runs 10,000 characters", "[the link](https://x.example/" + "a".repeat(10_000) + ") and " + "word ".repeat(100_000), "the link and word"],
    // Lines without white space: read from their start too, never whole.
    ["two megabytes of nested brackets", "[".repeat(1 << 20) + "]".repeat(1 << 20), "[".repeat(17)],
    ["minified data", '[{"id":1,"tags":["a",{"b":[2]}]},'.repeat(40_000), '[{"id":1,"tags":['],
  ])("of one long line: %s", (_, text, preview) => expect(previewText(text, 17)).toBe(preview), 60_000);
});

describe("exportFileName", () => {
  it.each([
    ["Meeting notes: Q3/plan!", "2025-03-07T10:00:00Z", "md", "2025-03-07-Meeting-notes-Q3-plan.md"],
    ["", "yesterday", "md", "murrelet.md"],
    ["Привет мир", "", "txt", "Привет-мир.txt"],
    ["a".repeat(59) + " b", "", "md", "a".repeat(59) + ".md"],
  ])("%j %j %j", (label, date, ext, name) => expect(exportFileName(label, date, ext)).toBe(name));
});

describe("textDirection and fadeMask", () => {
  it.each([
    ["123 שלום", "rtl"],
    ["123", "ltr"],
    ["مرحبا hello", "rtl"],
    ["hello مرحبا", "ltr"],
    ["ߊ", "rtl"],
  ])("%j is %s", (text, dir) => expect(textDirection(text)).toBe(dir));

  it("fades toward the start side only when the directions differ", () => {
    expect(fadeMask("rtl", false, "ltr")).toEqual({ textAlign: "left" });
    const against = fadeMask("rtl", undefined, "ltr");
    expect(against.textAlign).toBe("left");
    expect(against.maskImage).toContain("to left");
    expect(against.WebkitMaskImage).toBe(against.maskImage);
    const same = fadeMask("ltr", false, "ltr");
    expect(same.textAlign).toBeUndefined();
    expect(same.maskImage).toContain("to right");
  });
});
