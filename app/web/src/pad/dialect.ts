// The pad's Markdown: CommonMark plus strikethrough, task items and bare
// addresses, without indented code or underlined headings, so indented lines
// stay ordinary text. The editor and the plain-text helpers parse alike.
import { Autolink, parser as commonmark, Strikethrough, TaskList, type InlineParser, type MarkdownConfig } from "@lezer/markdown";

const autolink = (Autolink.parseInline as InlineParser[])[0];
const isAsciiAlnum = (code: number) => (code >= 48 && code <= 57) || (code >= 65 && code <= 90) || (code >= 97 && code <= 122);
// ASCII letters, digits and "_" (a word character of a regular expression).
const isWordCode = (code: number) => isAsciiAlnum(code) || code === 95;

/**
 * Bare addresses, tried only where one can start: the parser offers every
 * inline parser every character, and the stock one tests each with a regular
 * expression first, which is most of a key's parse in a long paragraph.
 */
const quickAutolink: MarkdownConfig = {
  parseInline: [
    {
      name: autolink.name,
      parse(cx, next, pos) {
        // Every bare address starts with a word character, ".", "+" or "-", and not inside a word.
        const canStart = isWordCode(next) || next === 46 || next === 43 || next === 45;
        if (!canStart || isWordCode(cx.char(pos - 1))) return -1;
        return autolink.parse(cx, next, pos);
      },
    },
  ],
};

/**
 * Steps over the rest of a word of ASCII letters and digits in one go. No
 * inline parser of this dialect starts inside such a word (a bare address
 * starts only after a non-word character), so the tree is the same; a long
 * paragraph, which is parsed whole again on each key, costs a third of the
 * calls.
 */
const wordInterior: MarkdownConfig = {
  parseInline: [
    {
      name: "WordInterior",
      before: "Escape",
      parse(cx, next, pos) {
        if (!isAsciiAlnum(next) || !isWordCode(cx.char(pos - 1))) return -1;
        let end = pos + 1;
        while (isAsciiAlnum(cx.char(end))) end += 1;
        return end;
      },
    },
  ],
};

export const PAD_EXTENSIONS: MarkdownConfig[] = [Strikethrough, TaskList, quickAutolink, wordInterior, { remove: ["IndentedCode", "SetextHeading"] }];

export const padParser = commonmark.configure(PAD_EXTENSIONS);
