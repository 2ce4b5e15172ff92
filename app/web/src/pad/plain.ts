// The parts of reading pad text that need no Markdown parser: white space,
// word counts, lines and the preview's cut. The pill's start script uses them
// before the parser has loaded; pad/text.ts builds the rest on them.

// Tab, LF, VT, FF, CR, space, no-break space, ogham space, the typographic
// spaces, line and paragraph separators, narrow and medium spaces, ideographic
// space and the byte order mark.
export const WS = "\\t\\n\\v\\f\\r \\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000\\ufeff";
const WS_RUN = new RegExp(`[${WS}]+`, "u");
const TRIM = new RegExp(`^[${WS}]+|[${WS}]+$`, "gu");
const TRAILING_WS = new RegExp(`[${WS}]+$`, "u");
const WS_CHAR = new RegExp(`^[${WS}]$`, "u");
const NEXT_WS = new RegExp(`[${WS}]`, "gu");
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

export function countWords(text: string): number {
  const trimmed = trimWhiteSpace(text);
  return trimmed === "" ? 0 : trimmed.split(WS_RUN).length;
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
    if (trimWhiteSpace(body) !== "") return body;
  }
  return null;
}

// How much of a long line the preview reads at first: a pad written as one
// line of megabytes is previewed from its start, not parsed whole on each key.
// What is read ends at white space, so no address or word is cut; only an
// emphasis whose closing mark lies beyond it can show differently.
const PREVIEW_WINDOW = 4096;

/** The end of the first `length` characters of a line, moved on to white space. */
function readTo(line: string, length: number): number {
  if (length >= line.length) return line.length;
  NEXT_WS.lastIndex = length;
  return NEXT_WS.exec(line)?.index ?? line.length;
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
