// The pad's Markdown: CommonMark plus strikethrough, task items and bare
// addresses, without indented code or underlined headings, so indented lines
// stay ordinary text. The editor and the plain-text helpers parse alike.
import { Autolink, parser as commonmark, Strikethrough, TaskList, type BlockContext, type InlineContext, type InlineParser, type LeafBlock, type MarkdownConfig } from "@lezer/markdown";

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

// The parser reads a paragraph's inline Markdown in one go that cannot pause,
// and some texts make that go far beyond the text's length (nested brackets
// and runs of emphasis marks grow with the square of their count), so a
// stretch is read only when it is small enough for a frame: a paragraph
// longer than this ends at a line break, and a paragraph still longer (one
// long line), or holding more marks than this, shows as plain text.
export const INLINE_CHARS_MAX = 20_000;
export const INLINE_MARKS_MAX = 1_000;
// "!", "&", "(", ")", "*", "<", "@", "[", "\\", "]", "_", "`", "~": where inline Markdown starts or ends.
const MARK_CODES = new Set([33, 38, 40, 41, 42, 60, 64, 91, 92, 93, 95, 96, 126]);

/** A stretch whose inline Markdown is not read: too long, or too many marks. */
export function tooCostlyToRead(text: string): boolean {
  if (text.length > INLINE_CHARS_MAX) return true;
  let marks = 0;
  for (let i = 0; i < text.length; i++) if (MARK_CODES.has(text.charCodeAt(i)) && ++marks > INLINE_MARKS_MAX) return true;
  return false;
}

const boundedParagraphs: MarkdownConfig = {
  parseBlock: [
    {
      name: "BoundedParagraph",
      // A long paragraph ends before the line that would take it past the bound.
      endLeaf: (_cx: BlockContext, line, leaf: LeafBlock) => leaf.content.length + line.text.length - line.pos > INLINE_CHARS_MAX,
      leaf: () => ({
        nextLine: () => false,
        finish(cx: BlockContext, leaf: LeafBlock) {
          if (!tooCostlyToRead(leaf.content)) return false;
          // The block marks inside the paragraph (a lazy line's quote mark) stay in the tree, as the parser's own paragraphs keep them.
          const { marks } = leaf as unknown as { marks: ReturnType<BlockContext["elt"]>[] };
          cx.addLeafElement(leaf, cx.elt("Paragraph", leaf.start, leaf.start + leaf.content.length, marks));
          return true;
        },
      }),
    },
  ],
};

export const PAD_EXTENSIONS: MarkdownConfig[] = [
  Strikethrough,
  TaskList,
  quickAutolink,
  wordInterior,
  boundedParagraphs,
  { remove: ["IndentedCode", "SetextHeading"] },
];

export const padParser = commonmark.configure(PAD_EXTENSIONS);
