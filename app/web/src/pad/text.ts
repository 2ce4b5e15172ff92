// Pure helpers that turn pad text into what other views show, so that a text
// is previewed, counted and named the same way everywhere.
import type { CSSProperties } from "react";
import type { SyntaxNode } from "@lezer/common";
import { currentDirection } from "../i18n/current";
import { formatClock } from "../i18n/format";
import { padParser } from "./dialect";

// Tab, LF, VT, FF, CR, space, no-break space, ogham space, the typographic
// spaces, line and paragraph separators, narrow and medium spaces, ideographic
// space and the byte order mark.
const WS = "\\t\\n\\v\\f\\r \\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000\\ufeff";
const WS_RUN = new RegExp(`[${WS}]+`, "u");
const TRIM = new RegExp(`^[${WS}]+|[${WS}]+$`, "gu");
const TRAILING_WS = new RegExp(`[${WS}]+$`, "u");
const WS_CHAR = new RegExp(`^[${WS}]$`, "u");
const NEXT_WS = new RegExp(`[${WS}]`, "gu");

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

export function countChars(text: string): number {
  let n = 0;
  for (const _ of text) n += 1;
  return n;
}

export function formatDuration(ms: number): string {
  return formatClock(Math.round(ms / 1000) || 0);
}

const MARKDOWN_HINT = /[#*_`~>[\]\\<!|-]/;
const NUMBERED_LINE = /^[ \t]*\d+[.)]/m;

interface Edit {
  from: number;
  to: number;
  insert: string;
}

function childrenOf(node: SyntaxNode, name: string): SyntaxNode[] {
  const found: SyntaxNode[] = [];
  for (let c = node.firstChild; c; c = c.nextSibling) if (c.name === name) found.push(c);
  return found;
}

/** Display text without Markdown marks. */
export function toPlainText(text: string): string {
  if (!MARKDOWN_HINT.test(text) && !NUMBERED_LINE.test(text)) return text;
  const tree = padParser.parse(text);
  const edits: Edit[] = [];
  const spacesAfter = (pos: number) => {
    let end = pos;
    while (end < text.length && (text[end] === " " || text[end] === "\t")) end += 1;
    return end;
  };
  tree.iterate({
    enter: (ref) => {
      const node = ref.node;
      switch (ref.name) {
        case "HeaderMark":
          if (node.parent && /^ATXHeading/.test(node.parent.name)) {
            // A closing run of hashes goes with the spaces before it.
            if (node.from > node.parent.from && node.to === node.parent.to) {
              let start = node.from;
              while (start > node.parent.from && (text[start - 1] === " " || text[start - 1] === "\t")) start -= 1;
              edits.push({ from: start, to: node.to, insert: "" });
            } else edits.push({ from: node.from, to: spacesAfter(node.to), insert: "" });
          }
          return;
        case "QuoteMark":
          edits.push({ from: node.from, to: spacesAfter(node.to), insert: "" });
          return;
        case "EmphasisMark":
        case "StrikethroughMark":
          edits.push({ from: node.from, to: node.to, insert: "" });
          return;
        case "InlineCode":
          for (const mark of childrenOf(node, "CodeMark")) edits.push({ from: mark.from, to: mark.to, insert: "" });
          return false;
        case "FencedCode": {
          const marks = childrenOf(node, "CodeMark");
          const open = marks[0];
          if (open) {
            const eol = text.indexOf("\n", open.from);
            edits.push({ from: open.from, to: eol < 0 || eol >= node.to ? node.to : eol + 1, insert: "" });
          }
          const close = marks.length > 1 ? marks[marks.length - 1] : null;
          if (close) edits.push({ from: text[close.from - 1] === "\n" ? close.from - 1 : close.from, to: close.to, insert: "" });
          return false;
        }
        case "Link":
        case "Image": {
          const marks = childrenOf(node, "LinkMark");
          if (marks.length < 2) return;
          const inner = text.slice(marks[0].to, marks[1].from);
          if (inner.trim() === "") {
            const url = childrenOf(node, "URL")[0];
            edits.push({ from: node.from, to: node.to, insert: url ? text.slice(url.from, url.to) : "" });
            return false;
          }
          edits.push({ from: marks[0].from, to: marks[0].to, insert: "" });
          edits.push({ from: marks[1].from, to: node.to, insert: "" });
          return;
        }
        case "Autolink":
          for (const mark of childrenOf(node, "LinkMark")) edits.push({ from: mark.from, to: mark.to, insert: "" });
          return false;
        case "ListMark": {
          const item = node.parent;
          const task = item?.getChild("Task");
          if (task && item) {
            edits.push({ from: node.from, to: spacesAfter(node.to), insert: "" });
          } else if (item?.parent?.name === "BulletList") {
            edits.push({ from: node.from, to: node.to, insert: "•" });
          }
          return;
        }
        case "TaskMarker": {
          const box = text.slice(node.from, node.to);
          edits.push({ from: node.from, to: node.to, insert: /x/i.test(box) ? "☑" : "☐" });
          return;
        }
        case "HorizontalRule":
          edits.push({ from: node.from, to: node.to, insert: "" });
          return;
        case "Escape":
          edits.push({ from: node.from, to: node.from + 1, insert: "" });
          return;
      }
      return;
    },
  });
  if (edits.length === 0) return text;
  edits.sort((a, b) => a.from - b.from || a.to - b.to);
  let out = "";
  let pos = 0;
  let appliedEnd = -1;
  for (const edit of edits) {
    if (edit.from < appliedEnd) continue;
    if (edit.from < pos) continue;
    out += text.slice(pos, edit.from) + edit.insert;
    pos = Math.max(pos, edit.to);
    appliedEnd = edit.to;
  }
  return out + text.slice(pos);
}

const LINE_MARKER = new RegExp(`^[${WS}]*(?:#{1,6}[${WS}]+|[-*+][${WS}]+(?:\\[[ xX]\\][${WS}]*)?|>\\s?)`, "u");

/** The first non-empty line as plain text, at most `limit` code points. */
export function previewText(text: string, limit = 80): string {
  return previewLines(linesOf(text), limit);
}

/** Lines from the start, read only as far as they are asked for: a long pad costs no more than its first lines. */
function* linesOf(text: string): Generator<string> {
  for (let start = 0; start <= text.length; ) {
    let end = text.indexOf("\n", start);
    if (end < 0) end = text.length;
    // "\r\n" and a lone "\r" end lines too; the empty piece they leave is skipped like an empty line.
    yield* text.slice(start, end).split("\r");
    start = end + 1;
  }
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

/** A line as plain text, read from its start until `limit` code points show (or all of it). */
function plainStart(line: string, limit: number): string[] {
  for (let window = Math.max(PREVIEW_WINDOW, limit * 8); ; window *= 2) {
    const end = readTo(line, window);
    const whole = end === line.length;
    const plain = trimWhiteSpace(toPlainText((whole ? line : line.slice(0, end)).replace(LINE_MARKER, "")));
    const points = [...plain];
    // The line's marks took most of what was read: read on.
    if (whole || points.length > limit) return points;
  }
}

/** previewText of a text given line by line (the editor's document hands out its lines). */
export function previewLines(lines: Iterable<string>, limit = 80): string {
  for (const line of lines) {
    const points = plainStart(line, limit);
    if (points.length === 0) continue;
    if (points.length <= limit) return points.join("");
    return points.slice(0, limit).join("").replace(TRAILING_WS, "");
  }
  return "";
}

/** Default file name for an exported text: date, label, or "murrelet". */
export function exportFileName(label: string, dateTime: string, extension: string): string {
  const date = /^\d{4}-\d{2}-\d{2}/.test(dateTime) ? dateTime.slice(0, 10) : "";
  let name = label.replace(/[^\p{L}\p{N}]+/gu, "-").replace(/^-+|-+$/g, "");
  name = name.slice(0, 60).replace(/-+$/, "");
  const parts = [date, name].filter((p) => p !== "");
  return `${parts.length > 0 ? parts.join("-") : "murrelet"}.${extension}`;
}

const RTL_LETTER = /[\p{Script=Arabic}\p{Script=Hebrew}\p{Script=Syriac}\p{Script=Thaana}\p{Script=Nko}\p{Script=Adlam}]/u;

export function textDirection(text: string): "rtl" | "ltr" {
  const first = /\p{L}/u.exec(text);
  return first && RTL_LETTER.test(first[0]) ? "rtl" : "ltr";
}

const FADE_PX = 14;

/** Style for a one-line label cut at its end, fading toward the edge where its text runs out. */
export function fadeMask(
  labelDirection: "rtl" | "ltr",
  overflowing: boolean | undefined,
  uiDirection: "rtl" | "ltr" = currentDirection(),
): CSSProperties {
  const start = uiDirection === "rtl" ? "right" : "left";
  const end = uiDirection === "rtl" ? "left" : "right";
  const mask = (towards: string) => `linear-gradient(to ${towards}, #000 calc(100% - ${FADE_PX}px), transparent)`;
  if (labelDirection !== uiDirection) {
    const style: CSSProperties = { textAlign: start };
    if (overflowing === false) return style;
    const image = mask(start);
    return { ...style, maskImage: image, WebkitMaskImage: image };
  }
  const image = mask(end);
  return { maskImage: image, WebkitMaskImage: image };
}
