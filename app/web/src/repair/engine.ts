// The page's repair pass: the text is cut into overlapping windows, each
// window is repaired through the caller's completion function, and only the
// changes every gate lets through come back as edits. It changes nothing by
// itself; the session applies the result.
import { translate } from "../i18n/current";
import { computeHunks, secondLookCandidates, type RepairHunk } from "./hunks";
import {
  ACCEPTANCE_MIN,
  acceptanceScore,
  cleanReply,
  readApprovals,
  restoreDashes,
  SECOND_LOOK_PROMPT,
  secondLookUserText,
  selectVocabulary,
  systemPrompt,
  type Punctuation,
  type Tier,
} from "./prompts";
import { applyEdits, protectedSpans, validate, type Range, type RepairEdit } from "./validate";

export const WINDOW_WORDS = 220;
export const CONTEXT_WORDS = 40;
export const MAX_WORKERS = 4;
export const SECOND_LOOK_MS = 10_000;
export const SECOND_LOOK_MAX = 12;
export const LOCAL_TOKEN_LIMIT = 1200;

export interface PassRequest {
  text: string;
  tier: Tier;
  vocabulary: string[];
  dialect?: string;
  language?: string;
  pass: string;
  punctuation?: Punctuation;
  local?: boolean;
}

export interface ProviderError {
  kind: string;
  detail?: string;
  status?: number;
}

export type Complete = (system: string, user: string, pass: string) => Promise<string>;

export interface RepairWindow {
  from: number;
  to: number;
  coreFrom: number;
  coreTo: number;
}

export interface RepairIssue {
  id: string;
  from: number;
  to: number;
  text: string;
  replacement: string;
  suggestions: string[];
  rule: string;
  message: string;
  confidence: number;
}

export type SkipReason = "language" | "tooLong";

export interface RepairResult {
  text: string;
  edits: RepairEdit[];
  issues: RepairIssue[];
  /**
   * `repliesRefused`: some window's reply was refused (empty, or not a repair of its
   * text) and no window's reply could be used, so the text is unchanged for want of
   * help, not because it was fine.
   */
  diagnostics: { skipped: SkipReason[]; repliesRefused?: boolean };
  complete: boolean;
}

export function isProviderError(e: unknown): e is ProviderError {
  return typeof e === "object" && e !== null && typeof (e as { kind?: unknown }).kind === "string";
}

/** Windows of 220 core words with up to 40 words of context on each side; the cores tile the text. */
export function windowsOf(text: string): RepairWindow[] {
  const words = [...text.matchAll(/\S+/g)].map((m) => ({ start: m.index!, end: m.index! + m[0].length }));
  if (words.length <= WINDOW_WORDS) return [{ from: 0, to: text.length, coreFrom: 0, coreTo: text.length }];
  const out: RepairWindow[] = [];
  for (let s = 0; s < words.length; s += WINDOW_WORDS) {
    const e = Math.min(s + WINDOW_WORDS, words.length);
    const first = Math.max(0, s - CONTEXT_WORDS);
    const last = Math.min(words.length, e + CONTEXT_WORDS) - 1;
    out.push({
      from: words[first].start,
      to: words[last].end,
      coreFrom: s === 0 ? 0 : words[s].start,
      coreTo: e === words.length ? text.length : words[e].start,
    });
  }
  return out;
}

/** Rough token count for the on-device model's context. */
export function tokenEstimate(text: string): number {
  let total = 0;
  for (const word of text.split(/\s+/).filter(Boolean)) {
    const n = [...word].filter((c) => /\p{L}/u.test(c) && !/\p{Script=Latin}/u.test(c)).length;
    const d = word.length > 12 ? 1.5 : 3;
    total += n + Math.ceil((word.length - n) / d);
  }
  return total;
}

const FOREIGN = new Set(
  "le la les des du une est et je tu il elle nous vous ils pas que qui dans pour avec sur cette mais ne sont très el los las del y es una pero por para con como muy está esto eso yo hasta también der die das und ist ich nicht wir ein eine zu mit auf für auch sind den dem sie lo gli della è che non sono il os um não é são mas het een ik niet wij zijn van se ho ka ki ko hai nahi bhi aur kya".split(" "),
);
const ENGLISH = new Set(
  "the a an to and of is it i you that in we this for on with be are was have has not but so what can do if as at they there he she my me your our just like or no from by will would about".split(" "),
);

export function looksNotEnglish(text: string): boolean {
  const words = text.toLowerCase().match(/[\p{L}']+/gu) ?? [];
  let F = 0;
  let E = 0;
  for (const w of words) {
    if (FOREIGN.has(w)) F++;
    if (ENGLISH.has(w.split("'")[0])) E++;
  }
  return F >= 2 && F > E;
}

/** Why a window cannot go to the on-device model, or null when it can. */
export function localSkipReason(text: string, language: string | undefined): SkipReason | null {
  if (language && language !== "en") return "language";
  if (tokenEstimate(text) > LOCAL_TOKEN_LIMIT) return "tooLong";
  const letters = [...text].filter((c) => /\p{L}/u.test(c));
  if (letters.length > 0 && letters.filter((c) => /\p{Script=Latin}/u.test(c)).length < 0.8 * letters.length) return "language";
  if (looksNotEnglish(text)) return "language";
  return null;
}

type Outcome = { reply: string } | { skipped: SkipReason } | { failure: unknown };

function unchanged(text: string, complete: boolean, skipped: SkipReason[] = [], repliesRefused = false): RepairResult {
  return { text, edits: [], issues: [], diagnostics: repliesRefused ? { skipped, repliesRefused } : { skipped }, complete };
}

export function issuesOf(text: string, edits: RepairEdit[]): RepairIssue[] {
  return edits.map((e, i) => ({
    id: `repair:${i}:${e.from}:${e.to}`,
    from: e.from,
    to: e.to,
    text: text.slice(e.from, e.to),
    replacement: e.replacement,
    suggestions: [e.replacement],
    rule: translate(`repair:kind.${e.kind}`),
    message: e.why,
    confidence: 1,
  }));
}

/** Called with the windows answered (or skipped) so far, out of all the pass's windows. */
export type PassProgress = (done: number, total: number) => void;

export async function runRepair(request: PassRequest, complete: Complete, onProgress?: PassProgress): Promise<RepairResult> {
  const { text, tier, pass } = request;
  if (text.trim() === "") return unchanged(text, true);
  const vocabulary = selectVocabulary(text, request.vocabulary, 12);
  const system = systemPrompt(tier, { vocabulary, dialect: request.dialect, language: request.language, punctuation: request.punctuation, local: request.local });
  const windows = windowsOf(text);
  const outcomes: Outcome[] = new Array(windows.length);
  let next = 0;
  let done = 0;
  const answered = () => onProgress?.(++done, windows.length);
  onProgress?.(0, windows.length);
  const worker = async () => {
    while (next < windows.length) {
      const index = next++;
      const w = windows[index];
      const windowText = text.slice(w.from, w.to);
      if (request.local) {
        const reason = localSkipReason(windowText, request.language);
        if (reason) {
          outcomes[index] = { skipped: reason };
          answered();
          continue;
        }
      }
      try {
        outcomes[index] = { reply: await complete(system, windowText, pass) };
      } catch (failure) {
        outcomes[index] = isProviderError(failure) && failure.kind === "tooLong" ? { skipped: "tooLong" } : { failure };
      }
      answered();
    }
  };
  await Promise.all(Array.from({ length: Math.min(MAX_WORKERS, windows.length) }, worker));
  if (outcomes.length > 0 && outcomes.every((o) => "failure" in o)) throw (outcomes[0] as { failure: unknown }).failure;

  let incomplete = false;
  let refused = 0;
  const skipped: SkipReason[] = [];
  const refined = tier === "refined";
  const vocabularySet = new Set(vocabulary.flatMap((w) => w.toLowerCase().split(/[\s-]+/)).filter(Boolean));
  const windowHunks: (RepairHunk[] | null)[] = [];
  for (let i = 0; i < windows.length; i++) {
    const o = outcomes[i];
    const w = windows[i];
    if ("failure" in o) {
      incomplete = true;
      windowHunks.push(null);
      continue;
    }
    if ("skipped" in o) {
      skipped.push(o.skipped);
      incomplete = true;
      windowHunks.push(null);
      continue;
    }
    const windowText = text.slice(w.from, w.to);
    const processed = restoreDashes(windowText, cleanReply(o.reply, windowText));
    if (processed.trim() === "" || acceptanceScore(windowText, processed) < ACCEPTANCE_MIN) {
      incomplete = true;
      refused++;
      if (windows.length === 1) return unchanged(text, false, skipped, true);
      windowHunks.push(null);
      continue;
    }
    windowHunks.push(computeHunks(windowText, processed, refined, vocabularySet));
  }

  const approvedHunks = new Set<RepairHunk>();
  const setAside = new Set<RepairHunk>();
  const approvedRanges: Range[] = [];
  if (refined && !request.local) {
    const kept: { window: RepairWindow; candidate: ReturnType<typeof secondLookCandidates>[number] }[] = [];
    windows.forEach((w, i) => {
      const hunks = windowHunks[i];
      if (!hunks) return;
      for (const c of secondLookCandidates(text.slice(w.from, w.to), hunks)) {
        if (kept.length >= SECOND_LOOK_MAX) break;
        if (c.from + w.from >= w.coreFrom && c.to + w.from <= w.coreTo) kept.push({ window: w, candidate: c });
      }
    });
    if (kept.length > 0) {
      let timer: ReturnType<typeof setTimeout> | undefined;
      try {
        const timeout = new Promise<never>((_, reject) => {
          timer = setTimeout(() => reject(new Error("second look timed out")), SECOND_LOOK_MS);
        });
        const reply = await Promise.race([complete(SECOND_LOOK_PROMPT, secondLookUserText(kept.map((k) => k.candidate)), pass), timeout]);
        for (const index of readApprovals(reply, kept.length)) {
          const { window, candidate } = kept[index];
          for (const h of candidate.hunks) approvedHunks.add(h);
          for (const h of candidate.salvage) setAside.add(h);
          approvedRanges.push({ from: candidate.from + window.from, to: candidate.to + window.from });
        }
      } catch {
        incomplete = true;
      } finally {
        clearTimeout(timer);
      }
    }
  }

  const proposed: (RepairHunk & { from: number; to: number })[] = [];
  windows.forEach((w, i) => {
    for (const h of windowHunks[i] ?? []) {
      if (setAside.has(h)) continue;
      if (h.refusal && !approvedHunks.has(h)) continue;
      const moved = { ...h, from: h.from + w.from, to: h.to + w.from };
      if (moved.from >= w.coreFrom && moved.to <= w.coreTo) proposed.push(moved);
    }
  });
  const { edits } = validate(text, proposed, tier, protectedSpans(text), approvedRanges);
  const repliesRefused = refused > 0 && windowHunks.every((h) => h === null);
  if (edits.length === 0) return unchanged(text, !incomplete, skipped, repliesRefused);
  return { text: applyEdits(text, edits), edits, issues: issuesOf(text, edits), diagnostics: { skipped }, complete: !incomplete };
}
