// A model's reply is never taken as it stands: it is aligned word by word with
// the window, cut into hunks, each hunk named by kind, and the hunks that
// change what was said are refused. A refused hunk keeps the speaker's words
// through its salvage, taking over only punctuation, capitals and dropped
// hesitations.
import { translate } from "../i18n/current";
import {
  ACCEPTANCE_FILLERS,
  AFTER_BREAK_WORDS,
  align,
  containsMultiset,
  CONTRACTIONS,
  CORRECTION_MARKERS,
  countPhrases,
  DO_WORDS,
  EXTENDED_FUNCTION_WORDS,
  FILLERS,
  FUNCTION_WORDS,
  HEDGE_PHRASES,
  HESITATIONS,
  isNegation,
  isNumberWord,
  isPureReordering,
  negationCount,
  numberTokens,
  OPENERS,
  personSignature,
  QUESTION_STARTERS,
  sameMultiset,
  SENTENCE_END,
  similarity,
  tokenize,
  WORD_FORM_ENDINGS,
  type Token,
} from "./words";

export const KINDS = [
  "punctuation",
  "capitalisation",
  "paragraph",
  "stutter",
  "disfluency",
  "misheard",
  "hyphenation",
  "numeral",
  "grammar",
  "selfCorrection",
  "contraction",
  "polish",
] as const;
export type Kind = (typeof KINDS)[number];

export type Refusal =
  | "negation"
  | "person"
  | "hedge"
  | "correction"
  | "unlike"
  | "insertion"
  | "word-form"
  | "emphasis"
  | "number"
  | "name"
  | "answer"
  | "deletion"
  | "question"
  | "moved";

export interface RepairHunk {
  from: number;
  to: number;
  original: string;
  replacement: string;
  kind: Kind;
  why: string;
  refusal: Refusal | null;
  /** Index of the first window token of the gap (or of the right anchor when the gap has none). */
  firstToken: number;
  deleted: string[];
  inserted: string[];
  /** Window tokens [w0, w1) and reply tokens [p0, p1) of the hunk. */
  span: { w0: number; w1: number; p0: number; p1: number };
  salvage?: boolean;
}

export interface SecondLookCandidate {
  from: number;
  to: number;
  original: string;
  proposed: string;
  hunks: RepairHunk[];
  salvage: RepairHunk[];
}

const why = (kind: Kind) => translate(`repair:why.${kind}`);

const CLOSING = `"'”’)\\]»`;
const ENDS_SENTENCE = SENTENCE_END;
const ENDS_CLAUSE = new RegExp(`[.!?:][${CLOSING}]*$`);
const isUpper = (c: string) => c !== c.toLowerCase() && c === c.toUpperCase();
const isLower = (c: string) => c !== c.toUpperCase() && c === c.toLowerCase();
const firstLetter = (s: string) => /\p{L}/u.exec(s)?.[0] ?? "";

function capitalisedMidSentence(text: string, tokens: Token[], i: number): boolean {
  if (i === 0) return false;
  const t = text.slice(tokens[i].start, tokens[i].end);
  if (/^["'“‘(]/.test(t)) return false;
  const c = t[0] ?? "";
  if (!isUpper(c) || !/\p{L}/u.test(c)) return false;
  if (t === "I" || /^I['’]/.test(t)) return false;
  const prev = text.slice(tokens[i - 1].start, tokens[i - 1].end);
  return !ENDS_CLAUSE.test(prev);
}

/** Norms that occur at least twice capitalised mid-sentence and never in lower case. */
function namesOf(text: string, tokens: Token[]): Set<string> {
  const capital = new Map<string, number>();
  const lower = new Set<string>();
  tokens.forEach((tok, i) => {
    const t = text.slice(tok.start, tok.end);
    if (isLower(firstLetter(t))) lower.add(tok.norm);
    if (capitalisedMidSentence(text, tokens, i)) capital.set(tok.norm, (capital.get(tok.norm) ?? 0) + 1);
  });
  const names = new Set<string>();
  for (const [norm, n] of capital) if (n >= 2 && !lower.has(norm) && norm !== "") names.add(norm);
  return names;
}

interface Sentence {
  first: number;
  last: number;
  question: boolean;
}

function sentencesOf(text: string, tokens: Token[]): { list: Sentence[]; of: number[] } {
  const list: Sentence[] = [];
  const of: number[] = [];
  let first = 0;
  tokens.forEach((tok, i) => {
    of.push(list.length);
    const t = text.slice(tok.start, tok.end);
    const next = i + 1 < tokens.length ? tokens[i + 1].start : text.length;
    const ends = i === tokens.length - 1 || ENDS_SENTENCE.test(t) || text.slice(tok.end, next).includes("\n");
    if (ends) {
      list.push({ first, last: i, question: new RegExp(`\\?[${CLOSING}]*$`).test(t) });
      first = i + 1;
    }
  });
  return { list, of };
}

function hasBlankLine(s: string): boolean {
  return /\n[^\S\n]*\n/.test(s);
}

function separator(reply: string, window: string): string {
  if (hasBlankLine(reply)) return "\n\n";
  if (reply === "") return "";
  if (reply.includes("\n") && window.includes("\n")) return "\n";
  return " ";
}

function sharedStem(a: string, b: string): boolean {
  if (a.length === b.length) return false;
  const p = commonPrefix(a, b);
  return p >= 3 && p >= Math.min(a.length, b.length) - 2;
}

function commonPrefix(a: string, b: string): number {
  let p = 0;
  while (p < a.length && p < b.length && a[p] === b[p]) p++;
  return p;
}

function isFormOf(a: string, b: string): boolean {
  const p = commonPrefix(a, b);
  const rest = (s: string) => {
    const r = s.slice(p);
    return r.length > 1 && r[0] === "e" ? r.slice(1) : r;
  };
  return WORD_FORM_ENDINGS.has(rest(a)) && WORD_FORM_ENDINGS.has(rest(b));
}

interface Classified {
  kind: Kind;
  refusal: Refusal | null;
  deleted: string[];
  inserted: string[];
  kept: number[];
  content: string[];
  R: Set<string>;
}

function recheck(c: Classified): Classified {
  if (c.refusal !== "unlike" && c.refusal !== "insertion") return c;
  if (negationCount(c.deleted) !== negationCount(c.inserted)) return { ...c, refusal: "negation" };
  if (personSignature(c.deleted) !== personSignature(c.inserted)) return { ...c, refusal: "person" };
  return c;
}

/** The kind of a gap and its first refusal. */
export function classify(D: string[], I: string[], windowText: string, replacement: string, B: string[], A: string[], refined: boolean): Classified {
  const base = { deleted: [] as string[], inserted: [] as string[], kept: [] as number[], content: [] as string[], R: new Set<string>() };
  if (D.join("") === I.join("")) {
    let kind: Kind;
    if (D.length !== I.length) kind = "hyphenation";
    else if (replacement.includes("\n") && !windowText.includes("\n")) kind = "paragraph";
    else if (/\p{L}-\s*\p{L}/u.test(replacement) && !/\p{L}-\s*\p{L}/u.test(windowText)) kind = "hyphenation";
    else if (windowText.toLowerCase() === replacement.toLowerCase()) kind = "capitalisation";
    else kind = "punctuation";
    return { ...base, kind, refusal: null };
  }
  const pairs = align(D, I);
  const keptD = new Set(pairs.map((p) => p[0]));
  const keptI = new Set(pairs.map((p) => p[1]));
  const deleted = D.filter((_, i) => !keptD.has(i));
  const inserted = I.filter((_, i) => !keptI.has(i));
  const kept = [...keptD];
  const R = new Set([...B, ...A, ...D.filter((_, i) => keptD.has(i))]);
  const out = (kind: Kind, refusal: Refusal | null, content: string[] = []): Classified => recheck({ kind, refusal, deleted, inserted, kept, content, R });

  const withD = [...B, ...D, ...A];
  const withI = [...B, ...I, ...A];
  if (countPhrases(withD, HEDGE_PHRASES) > countPhrases(withI, HEDGE_PHRASES) && countPhrases([...B.slice(-2), ...I, ...A.slice(0, 2)], HEDGE_PHRASES) === 0) {
    return out("stutter", "hedge");
  }
  const E = countPhrases(withD, CORRECTION_MARKERS) - countPhrases(withI, CORRECTION_MARKERS);
  const deletedPlain = deleted.filter((w) => !HESITATIONS.has(w));
  if (E > 0 && inserted.length === 0 && countPhrases(withI, CORRECTION_MARKERS) === 0) {
    const joined = deletedPlain.join(" ");
    const marker = CORRECTION_MARKERS.find((m) => m.join(" ") === joined);
    if (marker) return refined && joined === "i mean" ? out("polish", null) : out("selfCorrection", "hedge");
  }
  if (inserted.length === 0) {
    if (deleted.every((w) => HESITATIONS.has(w))) return out("disfluency", null);
    if (E > 0) {
      return out("selfCorrection", refined && correctionCheck(B, D, keptD, R) ? "correction" : null);
    }
    if (deleted.filter((w) => R.has(w) || HESITATIONS.has(w)).length >= 0.6 * deleted.length) return out("stutter", null);
    if (deleted.some(isNegation)) return out("polish", "negation");
    if (refined && deleted.some((w) => isNumberWord(w) && !R.has(w))) return out("polish", "number");
    if (refined && deleted.every((w) => DO_WORDS.has(w))) return out("polish", "emphasis");
    const content = deleted.filter((w) => !FUNCTION_WORDS.has(w) && !HESITATIONS.has(w) && !FILLERS.has(w) && !R.has(w));
    return out("polish", null, content);
  }
  if (inserted.some((w) => /\p{N}/u.test(w)) && !deleted.some((w) => /\p{N}/u.test(w))) return out("numeral", null);
  if (inserted.length === 1 && CONTRACTIONS[inserted[0]] === deleted.join(" ")) return out("contraction", null);
  const Dp = deletedPlain;
  const Ip = inserted.filter((w) => !FUNCTION_WORDS.has(w));
  const T = Dp.filter((w) => !FUNCTION_WORDS.has(w));
  if (Ip.length === 0) {
    if (inserted.length > 2 || (Dp.length === 0 && inserted.some((w) => OPENERS.has(w)))) return out("grammar", "insertion");
    if (T.length === 0) return out("grammar", Dp.length > 0 && similarity(Dp.join(" "), inserted.join(" ")) < 0.5 ? "unlike" : null);
    return out("grammar", "unlike");
  }
  if (Dp.length === 0) return out("grammar", "insertion");
  if (Dp.length > 3 || inserted.length > 3) return out("misheard", "unlike");
  const M = T.join(" ");
  const N = Ip.join(" ");
  if (T.length === 1 && Ip.length === 1 && sharedStem(T[0], Ip[0])) {
    return out("grammar", isFormOf(T[0], Ip[0]) ? null : "word-form");
  }
  if (Ip.length === 1 && T.some((w) => sharedStem(w, Ip[0]) && isFormOf(w, Ip[0]))) {
    return out("grammar", refined && Dp.some((w) => DO_WORDS.has(w)) ? "emphasis" : null);
  }
  return out("misheard", similarity(M !== "" ? M : Dp.join(" "), N) < 0.5 ? "unlike" : null);
}

/** A substantive word deleted after the last correction marker that ends inside D. */
function correctionCheck(B: string[], D: string[], keptD: Set<number>, R: Set<string>): boolean {
  const seq = [...B.slice(-1), ...D];
  const offset = seq.length - D.length;
  let position = -1;
  for (let i = 0; i < seq.length; i++) {
    for (const m of CORRECTION_MARKERS) {
      const end = i + m.length;
      if (end > seq.length) continue;
      if (!m.every((w, k) => seq[i + k] === w)) continue;
      if (end - 1 >= offset) position = Math.max(position, end - offset);
    }
  }
  if (position < 0) return false;
  for (let k = position; k < D.length; k++) {
    const w = D[k];
    if (!keptD.has(k) && !HESITATIONS.has(w) && !FUNCTION_WORDS.has(w) && !R.has(w) && !FILLERS.has(w)) return true;
  }
  return false;
}

const ANSWER = /(?<![\p{L}\p{N}])uh-(?:huh|uh)(?![\p{L}\p{N}])/giu;
const answers = (s: string) => (s.match(ANSWER) ?? []).length;

interface Context {
  W: string;
  P: string;
  wt: Token[];
  pt: Token[];
  refined: boolean;
  vocabulary: Set<string>;
}

/** The hunks of one window (window text W, processed reply P). */
export function computeHunks(W: string, P: string, refined: boolean, vocabulary: Set<string>): RepairHunk[] {
  const wt = tokenize(W);
  const pt = tokenize(P);
  const ctx: Context = { W, P, wt, pt, refined, vocabulary };
  const pairs = align(
    wt.map((t) => t.norm),
    pt.map((t) => t.norm),
  );
  const anchors = pairs.filter(([i, j]) => W.slice(wt[i].start, wt[i].end) === P.slice(pt[j].start, pt[j].end));
  const names = namesOf(W, wt);
  const sentences = sentencesOf(W, wt);
  const windowNorms = new Set(wt.map((t) => t.norm));
  const hunks: RepairHunk[] = [];
  const bounds: ([number, number] | null)[] = [null, ...anchors, null];
  for (let g = 0; g + 1 < bounds.length; g++) {
    const left = bounds[g];
    const right = bounds[g + 1];
    const w0 = left ? left[0] + 1 : 0;
    const w1 = right ? right[0] : wt.length;
    const p0 = left ? left[1] + 1 : 0;
    const p1 = right ? right[1] : pt.length;
    const wFrom = left ? wt[left[0]].end : 0;
    const wTo = right ? wt[right[0]].start : W.length;
    const pFrom = left ? pt[left[1]].end : 0;
    const pTo = right ? pt[right[1]].start : P.length;
    const wText = W.slice(wFrom, wTo);
    const pText = P.slice(pFrom, pTo);
    if (wText === pText) continue;
    const atStart = wFrom === 0;
    const atEnd = wTo === W.length;
    if (w0 === w1 && p0 === p1) {
      if (hasBlankLine(pText) && !wText.includes("\n")) {
        hunks.push({
          from: wFrom,
          to: wTo,
          original: wText,
          replacement: "\n\n",
          kind: "paragraph",
          why: why("paragraph"),
          refusal: null,
          firstToken: w0,
          deleted: [],
          inserted: [],
          span: { w0, w1, p0, p1 },
        });
      }
      continue;
    }
    const replacement = gapReplacement(wText, pText, atStart, atEnd);
    const D = wt.slice(w0, w1).map((t) => t.norm);
    const I = pt.slice(p0, p1).map((t) => t.norm);
    const B = wt.slice(Math.max(0, w0 - 5), w0).map((t) => t.norm);
    const A = wt.slice(w1, w1 + 5).map((t) => t.norm);
    const c = classify(D, I, wText, replacement, B, A, refined);
    let refusal = c.refusal;
    if (!refusal) refusal = furtherRefusal(ctx, c, { w0, w1, p0, p1, wTo }, wText, replacement, windowNorms, names, sentences);
    let from = wFrom;
    let original = wText;
    let repl = replacement;
    while (original.length > 1 && repl.length > 0 && original[0] === repl[0] && /\s/.test(original[0])) {
      original = original.slice(1);
      repl = repl.slice(1);
      from++;
    }
    while (original.length > 1 && repl.length > 0 && original.at(-1) === repl.at(-1) && /\s/.test(original.at(-1)!)) {
      original = original.slice(0, -1);
      repl = repl.slice(0, -1);
    }
    hunks.push({
      from,
      to: from + original.length,
      original,
      replacement: repl,
      kind: c.kind,
      why: why(c.kind),
      refusal,
      firstToken: w0,
      deleted: c.deleted,
      inserted: c.inserted,
      span: { w0, w1, p0, p1 },
    });
  }
  // Words dropped in one place and added in another close by were moved.
  for (const a of hunks) {
    for (const b of hunks) {
      if (a === b || Math.abs(a.firstToken - b.firstToken) > 12) continue;
      const moved = a.deleted.some((w) => !FUNCTION_WORDS.has(w) && !HESITATIONS.has(w) && b.inserted.includes(w));
      if (moved) {
        a.refusal = "moved";
        b.refusal = "moved";
      }
    }
  }
  const salvaged: RepairHunk[] = [];
  for (const h of hunks) {
    if (!h.refusal) continue;
    const strict = refined || h.refusal === "deletion" || h.refusal === "question" || h.refusal === "number";
    const s = salvage(ctx, h.span, strict);
    if (s === null) continue;
    const from = wt[h.span.w0].start;
    const to = wt[h.span.w1 - 1].end;
    const original = W.slice(from, to);
    if (s === original) continue;
    const kind: Kind = tokenize(s).length < h.span.w1 - h.span.w0 ? "disfluency" : s.toLowerCase() === original.toLowerCase() ? "capitalisation" : "punctuation";
    salvaged.push({ from, to, original, replacement: s, kind, why: why(kind), refusal: null, firstToken: h.span.w0, deleted: [], inserted: [], span: h.span, salvage: true });
  }
  return [...hunks, ...salvaged];
}

function gapReplacement(wText: string, pText: string, atStart: boolean, atEnd: boolean): string {
  let inner = pText.trim();
  if (!/[ \t]\n/.test(wText)) inner = inner.replace(/[ \t]+\n/g, "\n");
  if (inner === "") {
    if (atStart || atEnd) return "";
    if (hasBlankLine(pText) && !wText.includes("\n")) return "\n\n";
    if (pText.includes("\n") && wText.includes("\n")) return "\n";
    return " ";
  }
  const lead = (s: string) => /^\s*/.exec(s)![0];
  const trail = (s: string) => /\s*$/.exec(s)![0];
  const before = atStart ? "" : separator(lead(pText), lead(wText));
  const after = atEnd ? "" : separator(trail(pText), trail(wText));
  return before + inner + after;
}

function furtherRefusal(
  ctx: Context,
  c: Classified,
  g: { w0: number; w1: number; p0: number; p1: number; wTo: number },
  wText: string,
  replacement: string,
  windowNorms: Set<string>,
  names: Set<string>,
  sentences: { list: Sentence[]; of: number[] },
): Refusal | null {
  const { W, P, wt, pt, refined, vocabulary } = ctx;
  if (c.kind === "misheard") {
    for (let j = g.p0; j < g.p1; j++) {
      const n = pt[j].norm;
      if (!windowNorms.has(n) && !vocabulary.has(n) && capitalisedMidSentence(P, pt, j)) return "name";
    }
  }
  const gapWindow = wt.slice(g.w0, g.w1);
  const keptLocal = new Set(c.kept);
  const deletedTokens = gapWindow.filter((_, k) => !keptLocal.has(k));
  if (refined && c.kind === "polish") {
    for (const t of deletedTokens) {
      if (!FILLERS.has(t.norm) && !FUNCTION_WORDS.has(t.norm) && (vocabulary.has(t.norm) || names.has(t.norm))) return "name";
    }
  }
  if (answers(replacement) < answers(wText)) return "answer";
  if (c.kind === "polish") {
    const deletedIdx = new Set(gapWindow.map((_, k) => g.w0 + k).filter((_, k) => !keptLocal.has(k)));
    const isContent = (n: string) => c.content.includes(n);
    for (const s of sentences.list) {
      if (s.first < g.w0 || s.last >= g.w1) continue;
      let all = true;
      let content = false;
      for (let i = s.first; i <= s.last; i++) {
        if (!deletedIdx.has(i)) all = false;
        if (isContent(wt[i].norm)) content = true;
      }
      if (all && content) return "deletion";
    }
    if (!refined && c.content.length > 2) return "deletion";
    for (const i of deletedIdx) {
      const s = sentences.list[sentences.of[i]];
      if (s.first === i && s.question && QUESTION_STARTERS.has(wt[i].norm)) return "question";
    }
  }
  // Numbers, compared with what follows up to the next anchor's token.
  const nextEnd = g.w1 < wt.length ? wt[g.w1].end : W.length;
  const F = W.slice(g.wTo, nextEnd);
  const before = numberTokens(wText + F);
  const after = numberTokens(replacement + F);
  let ok: boolean;
  if (c.kind === "numeral") ok = containsMultiset(after, before);
  else if (c.kind === "stutter" || c.kind === "selfCorrection") ok = containsMultiset(before, after);
  else ok = sameMultiset(before, after);
  return ok ? null : "number";
}

const isHesitationToken = (text: string, norm: string) => HESITATIONS.has(norm) && /^\p{L}+,?$/u.test(text);

function startsSentence(W: string, wt: Token[], i: number): boolean {
  if (i === 0) return true;
  return new RegExp(`[.!?][${CLOSING}\\s]*$`).test(W.slice(0, wt[i].start));
}

function upperFirst(s: string, lettersOnly: boolean): string {
  const m = lettersOnly ? /\p{L}/u.exec(s) : { index: 0, 0: s[0] ?? "" };
  if (!m || m[0] === "") return s;
  return s.slice(0, m.index) + m[0].toUpperCase() + s.slice(m.index + m[0].length);
}

/** The speaker's words of a refused hunk with the reply's punctuation, capitals and dropped hesitations. */
function salvage(ctx: Context, span: RepairHunk["span"], strict: boolean): string | null {
  const { W, P, wt, pt } = ctx;
  if (span.w1 <= span.w0) return null;
  const local = align(
    wt.slice(span.w0, span.w1).map((t) => t.norm),
    pt.slice(span.p0, span.p1).map((t) => t.norm),
  );
  const replyOf = new Map<number, number>();
  for (const [a, b] of local) replyOf.set(span.w0 + a, span.p0 + b);
  const dropped = new Set<number>();
  for (let i = span.w0; i < span.w1; i++) {
    if (!replyOf.has(i) && isHesitationToken(W.slice(wt[i].start, wt[i].end), wt[i].norm)) dropped.add(i);
  }
  let out = "";
  let capitalise = false;
  let pending: string | null = null;
  for (let i = span.w0; i < span.w1; i++) {
    const wTok = W.slice(wt[i].start, wt[i].end);
    const j = replyOf.get(i);
    const aligned = j !== undefined;
    let C = aligned ? P.slice(pt[j].start, pt[j].end) : wTok;
    if (aligned) {
      const trailing = /[-\u2010\u2013\u2014/'’]+$/.exec(C);
      if (trailing && !/[-\u2010\u2013\u2014/'’]$/.test(wTok)) C = C.slice(0, trailing.index);
      if (strict) {
        const parts = /^([^\p{L}\p{N}]*)(.*?)([^\p{L}\p{N}]*)$/su.exec(C)!;
        let [lead, core, trail] = [parts[1], parts[2], parts[3]];
        const next = i + 1;
        if (next < span.w1 && !replyOf.has(next) && !dropped.has(next)) {
          const nextAligned = [...replyOf.entries()].find(([w]) => w > i)?.[1] ?? span.p1;
          const wTrail = /[^\p{L}\p{N}]*$/u.exec(wTok)![0];
          if (nextAligned - j > 1 && AFTER_BREAK_WORDS.has(wt[next].norm) && !/[.!?]/.test(wTrail)) trail = trail.replace(/[.!?]/g, "");
        }
        const prev = i - 1;
        if (prev >= span.w0 && !replyOf.has(prev) && !dropped.has(prev) && !/["'“”‘’]/.test(lead) && !["i", "i'm", "i've", "i'd", "i'll"].includes(wt[i].norm)) {
          const wCore = /^[^\p{L}\p{N}]*(.*?)[^\p{L}\p{N}]*$/su.exec(wTok)![1];
          if (isUpper(core[0] ?? "") && isLower(wCore[0] ?? "")) core = wCore;
        }
        C = lead + core + trail;
      }
      const nextEnd = i + 1 < wt.length ? wt[i + 1].end : W.length;
      const rest = W.slice(wt[i].end, nextEnd);
      if (!sameMultiset(numberTokens(wTok + rest), numberTokens(C + rest)) || (wTok.includes("?") && !C.includes("?"))) C = wTok;
      const atStart = out === "" ? startsSentence(W, wt, i) : capitalise;
      if (atStart && isUpper(firstLetter(wTok)) && isLower(firstLetter(C))) C = upperFirst(C, true);
    } else if (dropped.has(i)) {
      if (out === "") capitalise = startsSentence(W, wt, i);
      const ws = W.slice(i > 0 ? wt[i - 1].end : 0, wt[i].start);
      if (ws.includes("\n")) pending = ws;
      continue;
    }
    if (capitalise) {
      if (!aligned) C = upperFirst(C, false);
      else if (isLower(C[0] ?? "")) C = upperFirst(C, true);
    }
    if (out !== "") {
      const ws = W.slice(wt[i - 1].end, wt[i].start);
      out += pending !== null && !ws.includes("\n") ? pending : ws;
    }
    pending = null;
    out += C;
    capitalise = ENDS_SENTENCE.test(C);
  }
  return out === "" ? null : out;
}

// Second look: sentences whose only trouble is a refused reordering.

function lookWords(text: string): string[] {
  return text
    .toLowerCase()
    .replace(/[’‘]/g, "'")
    .split(/\s+/)
    .map((w) => w.replace(/[^\p{L}\p{N}']/gu, ""))
    .filter((w) => w !== "");
}

function keepsWords(sentence: string, proposal: string): boolean {
  const a = lookWords(sentence);
  const b = lookWords(proposal);
  if (negationCount(a) !== negationCount(b) || personSignature(a) !== personSignature(b)) return false;
  const count = (list: string[]) => {
    const m = new Map<string, number>();
    for (const w of list) m.set(w, (m.get(w) ?? 0) + 1);
    return m;
  };
  const ca = count(a);
  const cb = count(b);
  for (const [w, n] of cb) if (n > (ca.get(w) ?? 0) && !(EXTENDED_FUNCTION_WORDS.has(w) && !OPENERS.has(w))) return false;
  for (const [w, n] of ca) {
    if (n > (cb.get(w) ?? 0) && !(EXTENDED_FUNCTION_WORDS.has(w) || ACCEPTANCE_FILLERS.has(w) || HESITATIONS.has(w) || w === "mean" || w === "know")) return false;
  }
  return true;
}

function breaksRepeatedPair(sentence: string, proposal: string, rest: string): boolean {
  const a = lookWords(sentence);
  const b = lookWords(proposal);
  const pairsOf = (list: string[]) => new Set(list.slice(1).map((w, i) => `${list[i]} ${w}`));
  const kept = pairsOf(b);
  const around = pairsOf(lookWords(rest));
  for (let i = 0; i + 1 < a.length; i++) {
    const pair = `${a[i]} ${a[i + 1]}`;
    if (kept.has(pair)) continue;
    if (EXTENDED_FUNCTION_WORDS.has(a[i]) && EXTENDED_FUNCTION_WORDS.has(a[i + 1])) continue;
    if (around.has(pair)) return true;
  }
  return false;
}

export function secondLookCandidates(W: string, hunks: RepairHunk[]): SecondLookCandidate[] {
  const refused = hunks.filter((h) => h.refusal);
  const salvageHunks = new Set(hunks.filter((h) => !h.refusal && refused.some((r) => h.from < r.to && r.from < h.to)));
  const candidates: SecondLookCandidate[] = [];
  for (const m of W.matchAll(new RegExp(`[^.!?\\n]*(?:[.!?]+[${CLOSING}]*|\\n|$)`, "g"))) {
    if (m[0].trim() === "") continue;
    const lead = /^\s*/.exec(m[0])![0].length;
    const from = m.index! + lead;
    const to = from + m[0].trim().length;
    const sentence = W.slice(from, to);
    const inside = hunks.filter((h) => h.from >= from && h.to <= to);
    if (inside.length === 0) continue;
    if (hunks.some((h) => h.from < to && h.to > from && !(h.from >= from && h.to <= to))) continue;
    if (sentence.split(/\s+/).filter(Boolean).length > 30) continue;
    const rest = inside.filter((h) => !salvageHunks.has(h));
    const eligible = rest.some((h) => h.refusal === "moved" || h.refusal === "unlike" || (!h.refusal && isPureReordering(h.original, h.replacement)));
    if (!eligible || rest.some((h) => h.refusal && h.refusal !== "moved" && h.refusal !== "unlike")) continue;
    let proposed = sentence;
    for (const h of [...rest].sort((a, b) => b.from - a.from)) proposed = proposed.slice(0, h.from - from) + h.replacement + proposed.slice(h.to - from);
    proposed = proposed.trim();
    if (!keepsWords(sentence, proposed)) continue;
    if (breaksRepeatedPair(sentence, proposed, W.slice(0, from) + " " + W.slice(to))) continue;
    candidates.push({ from, to, original: sentence, proposed, hunks: rest, salvage: inside.filter((h) => salvageHunks.has(h)) });
  }
  return candidates;
}
