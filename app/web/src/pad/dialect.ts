// The pad's Markdown: CommonMark plus strikethrough, task items and bare
// addresses, without indented code or underlined headings, so indented lines
// stay ordinary text. The editor and the plain-text helpers parse alike.
import { Autolink, parser as commonmark, Strikethrough, TaskList, type InlineContext, type InlineParser, type MarkdownConfig } from "@lezer/markdown";

const autolink = (Autolink.parseInline as InlineParser[])[0];
const isAsciiAlnum = (code: number) => (code >= 48 && code <= 57) || (code >= 65 && code <= 90) || (code >= 97 && code <= 122);
// ASCII letters, digits and "_" (a word character of a regular expression).
const isWordCode = (code: number) => isAsciiAlnum(code) || code === 95;

// A character of the name before the "@" of a bare e-mail address: a word character, ".", "+" or "-".
const isMailNameCode = (code: number) => isWordCode(code) || code === 46 || code === 43 || code === 45;
// "w", "h", "m" and "x": the first letters of "www.", "http", "mailto:" and "xmpp:".
const PREFIX_STARTS = new Set([119, 104, 109, 120]);

/** Whether 1 to 100 name characters from `pos` run up to an "@". */
function mailNameAt(cx: InlineContext, pos: number): boolean {
  let end = pos;
  while (end - pos < 100 && isMailNameCode(cx.char(end))) end += 1;
  return end > pos && cx.char(end) === 64;
}

/**
 * Bare addresses, tried only where one can start: the parser offers every
 * inline parser every character, and the stock one tests each with regular
 * expressions first, which is most of a key's parse in a long paragraph.
 */
const quickAutolink: MarkdownConfig = {
  parseInline: [
    {
      name: autolink.name,
      parse(cx, next, pos) {
        // Never inside a word; then a prefix the stock parser knows, or a mail name up to its "@".
        if (isWordCode(cx.char(pos - 1))) return -1;
        if (!PREFIX_STARTS.has(next) && !mailNameAt(cx, pos)) return -1;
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
