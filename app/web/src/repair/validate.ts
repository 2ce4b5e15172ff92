// The last gate of a repair pass: which proposed changes become edits, how
// they are adjusted at their edges, and the text repair must never touch.
import { KINDS, type Kind } from "./hunks";
import type { Tier } from "./prompts";
import { isPureReordering, plainWords } from "./words";

export interface ProposedChange {
  from: number;
  to: number;
  original: string;
  replacement: string;
  kind: string;
  why?: string;
}

export interface RepairEdit {
  from: number;
  to: number;
  replacement: string;
  kind: Kind;
  why: string;
}

export type RejectionReason =
  | "malformed"
  | "out-of-bounds"
  | "kind-unknown"
  | "unanchored"
  | "no-op"
  | "protected"
  | "reordering"
  | "negation"
  | "overlap"
  | "unpaired-quote"
  | "length";

export interface Rejection {
  change: ProposedChange;
  reason: RejectionReason;
}

export type ProtectedKind = "code" | "url" | "path" | "handle" | "markup" | "filename";
export interface ProtectedSpan {
  from: number;
  to: number;
  kind: ProtectedKind;
}

export interface Range {
  from: number;
  to: number;
}

const URL_TAIL = `[^\\s<>"')\\]]*`;
const PATTERNS: [ProtectedKind, RegExp][] = [
  ["code", /^[ \t]{0,3}(`{3,}|~{3,})[^\n]*(?:\n[\s\S]*?(?:\n[ \t]{0,3}\1[`~]*[ \t]*(?=\n|$))|[\s\S]*$)/gm],
  ["code", /`[^`\n]+`/g],
  ["url", new RegExp(`[a-z][a-z0-9+.-]*://${URL_TAIL}`, "gi")],
  ["url", new RegExp(`(?:[\\w-]+\\.)+(?:com|org|net|io|dev|app|ai|sh|co)\\b(?:/${URL_TAIL})?`, "gi")],
  ["path", new RegExp(`[a-z]:[\\\\/]${URL_TAIL}`, "gi")],
  ["path", /(?:^|(?<=[\s(]))(?:\.\/|\.\.\/|~\/|\/)[\w.@~-]+(?:\/[\w.@~-]+)+\/?/g],
  ["handle", /(?:^|(?<=[\s(]))@[\w.-]{2,}/g],
  ["markup", /^[ \t]*(?:[-*+]|\d{1,3}[.)])(?=[ \t])/gm],
  ["markup", /^[ \t]{0,3}(?:#{1,6}|>+)(?=[ \t])/gm],
  ["markup", /\*+|~~|(?<![\p{L}\p{N}])_+|_+(?![\p{L}\p{N}])/gu],
  ["markup", /[ \t]{2,}(?=\n)/g],
  [
    "filename",
    /(?:[\w.-]+\/)*[\w-]+(?:\.[\w-]+)*\.(?:ts|tsx|js|jsx|mjs|cjs|json|md|rs|toml|yml|yaml|html|css|svg|png|jpg|jpeg|gif|pdf|zip|exe|dll|deb|rpm|dmg|appimage|sh|ps1|py|go|java|kt|swift|c|h|cpp|sql|csv|txt|lock)\b/gi,
  ],
];

/** Spans of code, links, paths, handles, Markdown markup and file names, merged. */
export function protectedSpans(text: string): ProtectedSpan[] {
  const spans: ProtectedSpan[] = [];
  for (const [kind, re] of PATTERNS) {
    for (const m of text.matchAll(re)) {
      let from = m.index!;
      const to = from + m[0].length;
      if (kind !== "markup") while (from < to && /\s/.test(text[from])) from++;
      if (to > from) spans.push({ from, to, kind });
    }
  }
  spans.sort((a, b) => a.from - b.from || b.to - b.from - (a.to - a.from));
  const merged: ProtectedSpan[] = [];
  for (const s of spans) {
    const last = merged.at(-1);
    if (last && s.from <= last.to) last.to = Math.max(last.to, s.to);
    else merged.push({ ...s });
  }
  return merged;
}

export function applyEdits(text: string, edits: readonly { from: number; to: number; replacement: string }[]): string {
  let out = text;
  for (const e of [...edits].sort((a, b) => b.from - a.from)) out = out.slice(0, e.from) + e.replacement + out.slice(e.to);
  return out;
}

const NEGATIONS = new Set(["not", "no", "never", "nothing", "nobody", "none", "neither", "nor", "cannot"]);
const isNeg = (w: string) => NEGATIONS.has(w) || w.endsWith("n't") || w.endsWith("n’t");

function negationWords(text: string): string[] {
  const list = plainWords(text.replace(/[-\u2010\u2013\u2014]/g, " "));
  return list.filter((w, i) => !(isNeg(w) && i > 0 && list[i - 1] === w));
}

/** The change drops a negation whose following words it keeps side by side. */
export function dropsNegation(original: string, replacement: string): boolean {
  const a = negationWords(original);
  const b = negationWords(replacement);
  if (b.filter(isNeg).length >= a.filter(isNeg).length) return false;
  const joinedB = ` ${b.join(" ")} `;
  for (let i = 0; i < a.length; i++) {
    if (!isNeg(a[i])) continue;
    const next = a.slice(i + 1).filter((w) => !isNeg(w)).slice(0, 2);
    if (next.length > 0 && joinedB.includes(` ${next.join(" ")} `)) return true;
  }
  return false;
}

interface Working {
  change: ProposedChange;
  from: number;
  to: number;
  replacement: string;
  kind: Kind;
  why: string;
}

const MARKS = ".,;:!?";
const wordNorm = (w: string) => w.toLowerCase().replace(/[^\p{L}\p{N}']/gu, "");

function absorbEchoes(text: string, c: Working): void {
  const R = c.replacement.split(/\s+/).filter(Boolean);
  const O = text.slice(c.from, c.to).split(/\s+/).filter(Boolean);
  const following = [...text.slice(c.to).matchAll(/\S+/g)].slice(0, 6);
  for (let n = Math.min(following.length, R.length - 1); n >= 1; n--) {
    const tail = R.slice(-n).map(wordNorm);
    const next = following.slice(0, n).map((m) => wordNorm(m[0]));
    if (tail.some((w) => w === "") || tail.join(" ") !== next.join(" ")) continue;
    if (O.slice(-n).map(wordNorm).join(" ") === tail.join(" ")) continue;
    const last = following[n - 1];
    c.to = c.to + last.index! + last[0].length;
    break;
  }
  const before = [...text.slice(0, c.from).matchAll(/\S+/g)].slice(-6);
  for (let n = Math.min(before.length, R.length - 1); n >= 1; n--) {
    const head = R.slice(0, n).map(wordNorm);
    const prev = before.slice(-n).map((m) => wordNorm(m[0]));
    if (head.some((w) => w === "") || head.join(" ") !== prev.join(" ")) continue;
    if (O.slice(0, n).map(wordNorm).join(" ") === head.join(" ")) continue;
    c.from = before[before.length - n].index!;
    break;
  }
}

function joinPunctuation(text: string, c: Working): void {
  const last = c.replacement.at(-1) ?? "";
  const after = text[c.to] ?? "";
  if (MARKS.includes(last) && last !== "" && MARKS.includes(after) && after !== "") {
    if (c.replacement.endsWith("..")) {
      if (after === ".") c.to += 1;
    } else if (".!?".includes(last) && !".!?".includes(after)) c.to += 1;
    else c.replacement = c.replacement.slice(0, -1);
  }
  const first = c.replacement[0] ?? "";
  const before = text[c.from - 1] ?? "";
  if (first !== "" && before !== "" && MARKS.includes(first) && MARKS.includes(before) && !c.replacement.startsWith("..")) c.replacement = c.replacement.slice(1);
}

function cleanHesitation(text: string, c: Working, spans: ProtectedSpan[]): void {
  if (c.kind !== "disfluency" || c.replacement !== "") return;
  const comma = /^,\s*/.exec(text.slice(c.to));
  if (comma) c.to += comma[0].length;
  else if (text[c.from - 1] === " " && text[c.to] === " ") c.to += 1;
  const atSentenceStart = c.from === 0 || /[.!?]\s+$/.test(text.slice(0, c.from));
  const next = text[c.to] ?? "";
  if (atSentenceStart && next !== "" && next !== next.toUpperCase() && next === next.toLowerCase() && !spans.some((s) => c.to >= s.from && c.to < s.to)) {
    c.replacement = next.toUpperCase();
    c.to += 1;
  }
}

const paragraphRanges = (text: string): Range[] => {
  const out: Range[] = [];
  let start = 0;
  for (const m of text.matchAll(/\n[^\S\n]*\n\s*/g)) {
    out.push({ from: start, to: m.index! });
    start = m.index! + m[0].length;
  }
  out.push({ from: start, to: text.length });
  return out;
};
const quoteCount = (s: string) => (s.match(/["“”]/g) ?? []).length;
const perParagraphQuotes = (s: string) => s.split(/\n[^\S\n]*\n\s*/).map(quoteCount);

function balanceQuotes(text: string, kept: Working[], rejections: Rejection[]): Working[] {
  let live = kept;
  for (;;) {
    const applied = applyEdits(text, live);
    // New ranges of the changes in the result.
    let offset = 0;
    const placed = live.map((c) => {
      const from = c.from + offset;
      offset += c.replacement.length - (c.to - c.from);
      return { c, from, to: from + c.replacement.length };
    });
    const toOld = (pos: number, side: "start" | "end"): number => {
      let shift = 0;
      for (const p of placed) {
        if (pos < p.from) break;
        if (pos <= p.to) {
          if (pos === p.from) return p.c.from;
          if (pos === p.to) return p.c.to;
          const same = perParagraphQuotes(text.slice(p.c.from, p.c.to)).length === perParagraphQuotes(p.c.replacement).length;
          if (!same) return side === "start" ? p.c.from : p.c.to;
          const inner = pos - p.from;
          const newBounds = paragraphRanges(p.c.replacement);
          const oldBounds = paragraphRanges(text.slice(p.c.from, p.c.to));
          const k = newBounds.findIndex((r) => inner <= r.to);
          const r = oldBounds[Math.max(0, k)];
          return p.c.from + (side === "start" ? r.from : r.to);
        }
        shift = p.c.to - p.to;
      }
      return pos + shift;
    };
    const oldParas = paragraphRanges(text);
    const rejected = new Set<Working>();
    for (const para of paragraphRanges(applied)) {
      if (quoteCount(applied.slice(para.from, para.to)) % 2 === 0) continue;
      const from = toOld(para.from, "start");
      const to = toOld(para.to, "end");
      if (oldParas.some((o) => o.from <= to && o.to >= from && quoteCount(text.slice(o.from, o.to)) % 2 === 1)) continue;
      for (const p of placed) {
        if (p.to < para.from || p.from > para.to) continue;
        const a = perParagraphQuotes(text.slice(p.c.from, p.c.to));
        const b = perParagraphQuotes(p.c.replacement);
        if (a.length !== b.length || a.some((n, i) => n !== b[i])) rejected.add(p.c);
      }
    }
    if (rejected.size === 0) break;
    for (const c of rejected) rejections.push({ change: c.change, reason: "unpaired-quote" });
    live = live.filter((c) => !rejected.has(c));
  }
  for (const c of live) {
    const para = paragraphRanges(text).find((p) => c.from >= p.from && c.from <= p.to);
    const paraText = para ? text.slice(para.from, para.to) : "";
    if (!/[“”]/.test(paraText) || paraText.includes('"') || !c.replacement.includes('"')) continue;
    let out = "";
    for (const ch of c.replacement) {
      if (ch !== '"') {
        out += ch;
        continue;
      }
      const prev = out !== "" ? out.at(-1)! : text[c.from - 1];
      out += prev === undefined || /[\s([{\u2014\u2013-]/.test(prev) ? "“" : "”";
    }
    c.replacement = out;
  }
  return live;
}

function isKind(k: string): k is Kind {
  return (KINDS as readonly string[]).includes(k);
}

export function validate(
  text: string,
  changes: readonly ProposedChange[],
  _tier: Tier,
  spans: ProtectedSpan[],
  approved: Range[],
): { edits: RepairEdit[]; rejections: Rejection[] } {
  const rejections: Rejection[] = [];
  const reject = (change: ProposedChange, reason: RejectionReason) => rejections.push({ change, reason });
  const accepted: Working[] = [];
  for (const change of changes) {
    const { from, to } = change;
    if (!Number.isInteger(from) || !Number.isInteger(to) || typeof change.replacement !== "string" || typeof change.original !== "string" || to < from) {
      reject(change, "malformed");
      continue;
    }
    if (from < 0 || to > text.length) {
      reject(change, "out-of-bounds");
      continue;
    }
    if (!isKind(change.kind)) {
      reject(change, "kind-unknown");
      continue;
    }
    const slice = text.slice(from, to);
    if (slice !== change.original) {
      reject(change, "unanchored");
      continue;
    }
    if (change.replacement === slice) {
      reject(change, "no-op");
      continue;
    }
    if (change.kind === "disfluency") {
      let a = from;
      let b = to;
      while (a > 0 && /[\p{L}\p{N}'’-]/u.test(text[a - 1])) a--;
      while (b < text.length && /[\p{L}\p{N}'’-]/u.test(text[b])) b++;
      if (["uh-huh", "uh-uh", "hmm", "mm"].includes(text.slice(a, b).toLowerCase())) {
        reject(change, "protected");
        continue;
      }
    }
    if (isPureReordering(slice, change.replacement) && !approved.some((r) => from >= r.from && to <= r.to)) {
      reject(change, "reordering");
      continue;
    }
    if (dropsNegation(slice, change.replacement)) {
      reject(change, "negation");
      continue;
    }
    accepted.push({ change, from, to, replacement: change.replacement, kind: change.kind, why: change.why ?? "" });
  }
  const adjusted: Working[] = [];
  for (const c of accepted) {
    absorbEchoes(text, c);
    joinPunctuation(text, c);
    if (c.replacement.endsWith("\n")) {
      const ws = /^[ \t]*/.exec(text.slice(c.to))![0];
      c.to += ws.length;
    }
    cleanHesitation(text, c, spans);
    if (c.replacement === text.slice(c.from, c.to)) {
      reject(c.change, "no-op");
      continue;
    }
    if (spans.some((s) => c.from < s.to && s.from < c.to)) {
      reject(c.change, "protected");
      continue;
    }
    adjusted.push(c);
  }
  const byLength = [...adjusted].sort((a, b) => a.to - a.from - (b.to - b.from) || a.from - b.from);
  const kept: Working[] = [];
  for (const c of byLength) {
    // Two insertions at one point, or ranges that share text, overlap.
    if (kept.some((k) => c.from < k.to && k.from < c.to || (c.from === k.from && (c.from === c.to || k.from === k.to)))) reject(c.change, "overlap");
    else kept.push(c);
  }
  kept.sort((a, b) => a.from - b.from);
  const balanced = balanceQuotes(text, kept, rejections);
  const newLength = applyEdits(text, balanced).length;
  const growth = text.length === 0 ? 0 : (newLength - text.length) / text.length;
  if (growth > 0.15 || growth < -0.5) {
    for (const c of balanced) reject(c.change, "length");
    return { edits: [], rejections };
  }
  return { edits: balanced.map((c) => ({ from: c.from, to: c.to, replacement: c.replacement, kind: c.kind, why: c.why })), rejections };
}
