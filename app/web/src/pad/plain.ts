// The parts of reading pad text that need no Markdown parser: white space,
// word counts, lines and the preview's cut. The pill's start script uses them
// before the parser has loaded; pad/text.ts builds the rest on them.

// Tab, LF, VT, FF, CR, space, no-break space, ogham space, the typographic
// spaces, line and paragraph separators, narrow and medium spaces, ideographic
// space and the byte order mark.
export const WS = "\\t\\n\\v\\f\\r \\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000\\ufeff";
const TRIM = new RegExp(`^[${WS}]+|[${WS}]+$`, "gu");
const TRAILING_WS = new RegExp(`[${WS}]+$`, "u");
const WS_CHAR = new RegExp(`^[${WS}]$`, "u");
const MARKDOWN_HINT = /[#*_`~>[\]\\<!|-]/;
const NUMBERED_LINE = /^[ \t]*\d+[.)]/m;
const LINE_MARKER = new RegExp(`^[${WS}]*(?:#{1,6}[${WS}]+|[-*+][${WS}]+(?:\\[[ xX]\\][${WS}]*)?|>\\s?)`, "u");

/** One UTF-16 unit that ends a word (every white space character is one unit). */
export function isWhiteSpace(unit: string): boolean {
  return WS_CHAR.test(unit);
}

export function trimWhiteSpace(text: string): string {
  return text.replace(TRIM, "");
}

export function normalizeLineEndings(text: string): string {
  return text.replace(/\r\n?/g, "\n");
}

/** Whether a UTF-16 unit is one of the white space characters above. */
function isWhiteSpaceCode(c: number): boolean {
  if (c <= 32) return c === 32 || (c >= 9 && c <= 13);
  if (c < 0xa0) return false;
  return c === 0xa0 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) || c === 0x2028 || c === 0x2029 || c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff;
}

/** Nothing but white space (or nothing), read only up to the first character that is not. */
export function isBlank(text: string): boolean {
  for (let i = 0; i < text.length; i++) if (!isWhiteSpaceCode(text.charCodeAt(i))) return false;
  return true;
}

/** The runs of characters between white space, counted in one pass that makes no strings (a pad may be megabytes long). */
export function countWords(text: string): number {
  let words = 0;
  let inWord = false;
  for (let i = 0; i < text.length; i++) {
    const space = isWhiteSpaceCode(text.charCodeAt(i));
    if (!space && !inWord) words += 1;
    inWord = !space;
  }
  return words;
}

/** Whether a text may hold Markdown marks (else it reads the same as plain text). */
export function mayHoldMarkdown(text: string): boolean {
  return MARKDOWN_HINT.test(text) || NUMBERED_LINE.test(text);
}

/** Lines from the start, read only as far as they are asked for: a long pad costs no more than its first lines. */
export function* linesOf(text: string): Generator<string> {
  for (let start = 0; start <= text.length; ) {
    let end = text.indexOf("\n", start);
    if (end < 0) end = text.length;
    // "\r\n" and a lone "\r" end lines too; the empty piece they leave is skipped like an empty line.
    yield* text.slice(start, end).split("\r");
    start = end + 1;
  }
}

/** A line without its heading, list or quote marker. */
export function lineBody(line: string): string {
  return line.replace(LINE_MARKER, "");
}

/** The first line with words, its line marker gone, or null when no line has any. */
export function firstWordedLine(lines: Iterable<string>): string | null {
  for (const line of lines) {
    const body = lineBody(line);
    if (!isBlank(body)) return body;
  }
  return null;
}

// How much of a long line the preview reads at first: a pad written as one
// line of megabytes is previewed from its start, not parsed whole on each key.
// What is read ends at white space, so no address or word is cut; only an
// emphasis whose closing mark lies beyond it can show differently.
const PREVIEW_WINDOW = 4096;

// How far past the window the read looks for white space to end at (a long
// address stays whole); a line with none there (megabytes of brackets,
// minified data) is cut at the window.
const WORD_REACH = 1 << 14;

/** The end of the first `length` characters of a line, moved on to white space when there is some near. */
function readTo(line: string, length: number): number {
  if (length >= line.length) return line.length;
  for (let i = length; i < line.length && i < length + WORD_REACH; i++) if (isWhiteSpaceCode(line.charCodeAt(i))) return i;
  if (length + WORD_REACH >= line.length) return line.length;
  // Not between the two halves of a surrogate pair.
  const c = line.charCodeAt(length);
  return c >= 0xdc00 && c <= 0xdfff ? length + 1 : length;
}

/**
 * A line as plain text (`toPlain` of what is read), read from its start until
 * `limit` code points show or the line ends.
 */
export function plainStart(line: string, limit: number, toPlain: (part: string) => string): string[] {
  for (let window = Math.max(PREVIEW_WINDOW, limit * 8); ; window *= 2) {
    const end = readTo(line, window);
    const whole = end === line.length;
    const points = [...trimWhiteSpace(toPlain(whole ? line : line.slice(0, end)))];
    // The line's marks took most of what was read: read on.
    if (whole || points.length > limit) return points;
  }
}

/** A preview's code points cut at `limit`. */
export function cutPoints(points: string[], limit: number): string {
  if (points.length <= limit) return points.join("");
  return points.slice(0, limit).join("").replace(TRAILING_WS, "");
}
