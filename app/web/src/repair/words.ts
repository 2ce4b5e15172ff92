// The word-level ground of repair: tokens, their normal forms, the word
// alignment every comparison uses, and the word lists the classifier reads.

export interface Token {
  start: number;
  end: number;
  norm: string;
}

const words = (s: string) => new Set(s.split(" "));

export const HESITATIONS = words("um uh er erm ah umm uhh ahh uhm");
export const HEDGE_PHRASES = ["i think", "i guess", "i don't know", "i feel like", "maybe", "perhaps", "kind of", "sort of", "to be honest"].map((p) => p.split(" "));
export const CORRECTION_MARKERS = ["i mean", "sorry", "or rather", "no wait"].map((p) => p.split(" "));
const NEGATION_WORDS = words("not no never nothing nobody none neither nor cannot");
export const NUMBER_WORDS = words(
  "two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen seventeen eighteen nineteen twenty thirty forty fifty sixty seventy eighty ninety hundred thousand million billion half quarter",
);
export const FILLERS = words("like you know i mean basically actually literally hmm mm so okay well right yeah think guess maybe perhaps kind sort feel don't honest");
export const DO_WORDS = words("do does did");
export const FUNCTION_WORDS = words("a an the to of in on at for with is are was be it that this as and or but we i you they so if by from do does has have there");
export const OPENERS = words("so if or but do does");
export const CONTRACTIONS: Record<string, string> = {
  "it's": "it is",
  "that's": "that is",
  "i'm": "i am",
  "don't": "do not",
  "doesn't": "does not",
  "isn't": "is not",
  "i'd": "i would",
  "we're": "we are",
  "you're": "you are",
  "they're": "they are",
  "i'll": "i will",
  "we'll": "we will",
  "can't": "cannot",
  "won't": "will not",
  "there's": "there is",
  "what's": "what is",
  "i've": "i have",
};
export const QUESTION_STARTERS = words(
  "what who whom whose where when why how which is are was were do does did can could should would will shall may might must have has had am isn't aren't don't doesn't didn't can't won't shouldn't wouldn't couldn't",
);
export const WORD_FORM_ENDINGS = new Set(["", "s", "es", "'s", "d", "ed", "ing", "n", "en", "ly"]);
export const AFTER_BREAK_WORDS = words("is are was were be been to of");
export const EXTENDED_FUNCTION_WORDS = new Set([
  ...FUNCTION_WORDS,
  ...words("its it's would could should will can been being were am had what which who whom where when how than then these those one some any into about up out"),
]);
export const ACCEPTANCE_FILLERS = words("like basically actually literally hmm mm okay well right so yeah");

const PERSON_CLASSES: [string, Set<string>][] = [
  ["1s", words("i me my mine myself")],
  ["1p", words("we us our ours ourselves")],
  ["2", words("you your yours yourself yourselves")],
  ["3m", words("he him his himself")],
  ["3f", words("she her hers herself")],
  ["3p", words("they them their theirs themselves")],
];

export function isNegation(word: string): boolean {
  return NEGATION_WORDS.has(word) || word.endsWith("n't") || word.endsWith("n’t");
}

export function negationCount(list: readonly string[]): number {
  return list.filter(isNegation).length;
}

/** The sorted classes of the words that have one. */
export function personSignature(list: readonly string[]): string {
  const found: string[] = [];
  for (const w of list) for (const [name, set] of PERSON_CLASSES) if (set.has(w)) found.push(name);
  return found.sort().join(",");
}

export function isNumberWord(word: string): boolean {
  return /\p{N}/u.test(word) || NUMBER_WORDS.has(word);
}

/** Occurrences of phrases (word sequences) at every position of a word list. */
export function countPhrases(list: readonly string[], phrases: readonly string[][]): number {
  let n = 0;
  for (let i = 0; i < list.length; i++) {
    for (const p of phrases) {
      if (i + p.length > list.length) continue;
      let ok = true;
      for (let k = 0; k < p.length && ok; k++) ok = list[i + k] === p[k];
      if (ok) n++;
    }
  }
  return n;
}

const TOKEN_RUN = /[^\s\u2010\u2013\u2014-]+[\u2010\u2013\u2014-]*|[\u2010\u2013\u2014-]+/gu;

export function normalise(text: string): string {
  return text
    .toLowerCase()
    .replace(/[’‘]/g, "'")
    .replace(/[^\p{L}\p{N}']/gu, "")
    .replace(/^'+|'+$/g, "");
}

/** Runs of non-space text, a run that normalises to nothing joining the one before. */
export function tokenize(text: string): Token[] {
  const out: Token[] = [];
  for (const m of text.matchAll(TOKEN_RUN)) {
    const start = m.index!;
    const end = start + m[0].length;
    const norm = normalise(m[0]);
    if (norm === "" && out.length > 0) {
      out[out.length - 1].end = end;
      continue;
    }
    out.push({ start, end, norm });
  }
  return out;
}

/** Longest common subsequence of equal items, read from the start: the aligned index pairs. */
export function align(a: readonly string[], b: readonly string[]): [number, number][] {
  const n = a.length;
  const m = b.length;
  const width = m + 1;
  const table = new Uint32Array((n + 1) * width);
  for (let i = n - 1; i >= 0; i--) {
    for (let j = m - 1; j >= 0; j--) {
      table[i * width + j] = a[i] === b[j] ? table[(i + 1) * width + j + 1] + 1 : Math.max(table[(i + 1) * width + j], table[i * width + j + 1]);
    }
  }
  const pairs: [number, number][] = [];
  let i = 0;
  let j = 0;
  while (i < n && j < m) {
    if (a[i] === b[j]) {
      pairs.push([i, j]);
      i++;
      j++;
    } else if (table[(i + 1) * width + j] >= table[i * width + j + 1]) i++;
    else j++;
  }
  return pairs;
}

export function levenshtein(a: string, b: string): number {
  if (a === b) return 0;
  let prev = Array.from({ length: b.length + 1 }, (_, j) => j);
  for (let i = 1; i <= a.length; i++) {
    const cur = [i];
    for (let j = 1; j <= b.length; j++) cur[j] = Math.min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] === b[j - 1] ? 0 : 1));
    prev = cur;
  }
  return prev[b.length];
}

/** 1 minus the edit distance over the longer length, letters and digits only. */
export function similarity(a: string, b: string): number {
  const x = a.replace(/[^\p{L}\p{N}]/gu, "");
  const y = b.replace(/[^\p{L}\p{N}]/gu, "");
  if (x === "" || y === "") return 0;
  return 1 - levenshtein(x, y) / Math.max(x.length, y.length);
}

const NUMBER_TOKEN = /\p{Nd}+(?:[.,:/]\p{Nd}+)*(?:am|pm|st|nd|rd|th)?|(?<![\p{L}\p{N}])[-\u2212](?=\p{Nd})|[$€£¥₹¢%#@&+=°±\u2212×÷]|\p{Extended_Pictographic}/giu;

/** The number-like tokens of a text, lower-cased, as a sorted list (a multiset). */
export function numberTokens(text: string): string[] {
  return [...text.matchAll(NUMBER_TOKEN)].map((m) => m[0].toLowerCase().replace(/\u2212/g, "-")).sort();
}

export function sameMultiset(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((x, i) => x === b[i]);
}

/** Whether every item of `need` occurs in `have` at least as often. */
export function containsMultiset(have: readonly string[], need: readonly string[]): boolean {
  const counts = new Map<string, number>();
  for (const x of have) counts.set(x, (counts.get(x) ?? 0) + 1);
  for (const x of need) {
    const n = counts.get(x) ?? 0;
    if (n === 0) return false;
    counts.set(x, n - 1);
  }
  return true;
}

/** Words for reordering and negation tests: lower-cased, split at whitespace, trimmed of non-alphanumerics. */
export function plainWords(text: string): string[] {
  return text
    .toLowerCase()
    .split(/\s+/)
    .map((w) => w.replace(/^[^\p{L}\p{N}]+|[^\p{L}\p{N}]+$/gu, ""))
    .filter((w) => w !== "");
}

/** Same non-zero number of words, same multiset, different order. */
export function isPureReordering(a: string, b: string): boolean {
  const x = plainWords(a);
  const y = plainWords(b);
  if (x.length === 0 || x.length !== y.length) return false;
  if (x.every((w, i) => w === y[i])) return false;
  return sameMultiset([...x].sort(), [...y].sort());
}

const CLOSERS = `"'”’)\\]»`;
export const SENTENCE_END = new RegExp(`[.!?][${CLOSERS}]*$`);
