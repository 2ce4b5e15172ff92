// Pure helpers that turn pad text into what other views show, so that a text
// is previewed, counted and named the same way everywhere.
import type { CSSProperties } from "react";
import type { SyntaxNode } from "@lezer/common";
import { currentDirection } from "../i18n/current";
import { formatClock } from "../i18n/format";
import { padParser } from "./dialect";
import { cutPoints, lineBody, linesOf, mayHoldMarkdown, plainStart } from "./plain";

export { countWords, isBlank, isWhiteSpace, normalizeLineEndings, trimWhiteSpace } from "./plain";

export function countChars(text: string): number {
  let n = 0;
  for (const _ of text) n += 1;
  return n;
}

export function formatDuration(ms: number): string {
  return formatClock(Math.round(ms / 1000) || 0);
}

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
  if (!mayHoldMarkdown(text)) return text;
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

/** The first non-empty line as plain text, at most `limit` code points. */
export function previewText(text: string, limit = 80): string {
  return previewLines(linesOf(text), limit);
}

/** previewText of a text given line by line (the editor's document hands out its lines). */
export function previewLines(lines: Iterable<string>, limit = 80): string {
  // A line whose Markdown marks leave nothing (a lone "**") is no preview: the next one may be.
  for (const line of lines) {
    const points = plainStart(line, limit, (part) => toPlainText(lineBody(part)));
    if (points.length === 0) continue;
    return cutPoints(points, limit);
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
