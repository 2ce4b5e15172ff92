// Vocabulary selection: the user's own words that the text says, or nearly says.
// It runs on the page's thread before every repair pass, so a 3,000-word pad with
// 60 dictionary words has to take milliseconds, not the seconds that comparing
// each word with every run of tokens took.
import { RunTrie } from "./runTrie";
import { KeyLetters, Respeller, soundKey } from "./soundKey";
import { WholeWords, WordPattern } from "./wholeWords";

/** How many edits a text of this length may be from the word and still be it, misheard. */
function allowance(longer: number): number {
  if (longer <= 5) return 1;
  if (longer <= 8) return 2;
  return Math.floor(longer * 0.3);
}

/** A dictionary word as the near check needs it. */
interface NearWord {
  letters: Uint16Array;
  key: Uint16Array;
  /** wanted[m] is 1 for the token counts of the runs it is compared with. */
  wanted: Uint8Array;
  /** By a run's length: how many edits its text may be from the word's letters. */
  textWithin: Int32Array;
  /** By a run's key length: how many edits its key may be from the word's. */
  keyWithin: Int32Array;
}

function codeUnits(s: string): Uint16Array {
  const units = new Uint16Array(s.length);
  for (let i = 0; i < s.length; i++) units[i] = s.charCodeAt(i);
  return units;
}

function nearWord(word: string): NearWord | undefined {
  const w = word.toLowerCase().replace(/[^\p{L}\p{N}]/gu, "");
  if (w.length < 4) return undefined;
  const k = word.split(/\s+/).filter(Boolean).length;
  const counts = [k - 1, k, k + 1].filter((m) => m >= 1);
  if (w.length <= 8) for (let m = 1; m <= w.length + 1; m++) counts.push(m);
  const wanted = new Uint8Array(Math.max(...counts) + 1);
  for (const m of counts) wanted[m] = 1;
  // Runs longer than the last length whose allowance still covers the difference cannot be close.
  let longest = w.length;
  while (longest + 1 - allowance(longest + 1) <= w.length) longest++;
  const textWithin = Int32Array.from({ length: longest + 1 }, (_, n) => allowance(Math.max(w.length, n)));
  // Keys may differ by one edit only where either has four letters or more; shorter ones must be equal.
  const key = soundKey(w);
  const keyWithin = Int32Array.from({ length: key.length + 2 }, (_, n) => (key.length >= 4 || n >= 4 ? 1 : 0));
  return { letters: codeUnits(w), key: codeUnits(key), wanted, textWithin, keyWithin };
}

/** A dictionary word made ready for any text. */
interface Prepared {
  pattern: WordPattern;
  near: NearWord | undefined;
}

// The dictionary is the same from pass to pass: each word is made ready once.
const preparedWords = new Map<string, Prepared>();

function prepared(word: string): Prepared {
  let p = preparedWords.get(word);
  if (!p) preparedWords.set(word, (p = { pattern: new WordPattern(word), near: nearWord(word) }));
  return p;
}

/** Keeps only the words of the dictionary last asked about. */
function forgetOtherWords(words: readonly string[]): void {
  if (preparedWords.size <= words.length) return;
  const kept = new Set(words.map((w) => w.trim()));
  for (const word of preparedWords.keys()) if (!kept.has(word)) preparedWords.delete(word);
}

/**
 * For each token count m, the longest text and key any word compares a run of m
 * or more tokens with: a run from one start that is past both can stop growing.
 */
function runLimits(words: readonly NearWord[]): { text: Int32Array; key: Int32Array } {
  let most = 0;
  for (const w of words) most = Math.max(most, w.wanted.length - 1);
  const text = new Int32Array(most + 2).fill(-1);
  const key = new Int32Array(most + 2).fill(-1);
  for (const w of words) {
    for (let m = 1; m < w.wanted.length; m++) {
      text[m] = Math.max(text[m], w.textWithin.length - 1);
      key[m] = Math.max(key[m], w.keyWithin.length - 1);
    }
  }
  return { text, key };
}

/** Which token counts any of the words compares runs of. */
function wantedCounts(words: readonly NearWord[], size: number): Uint8Array {
  const wanted = new Uint8Array(size);
  for (const w of words) for (let m = 1; m < w.wanted.length; m++) wanted[m] |= w.wanted[m];
  return wanted;
}

/** The tokens of a text, each also as the number of its spelling among the distinct ones. */
interface Tokens {
  text: readonly string[];
  ids: Int32Array;
  distinct: number;
}

const NOT_LETTER_OR_DIGIT = /[^\p{L}\p{N}]+/u;

/** The runs of letters and digits of a lowered text. */
function tokensOf(lowered: string): Tokens {
  const text = lowered.split(NOT_LETTER_OR_DIGIT);
  if (text.length > 0 && text[0] === "") text.shift();
  if (text.length > 0 && text[text.length - 1] === "") text.pop();
  const numbers = new Map<string, number>();
  const ids = new Int32Array(text.length);
  for (let i = 0; i < text.length; i++) {
    let id = numbers.get(text[i]);
    if (id === undefined) numbers.set(text[i], (id = numbers.size));
    ids[i] = id;
  }
  return { text, ids, distinct: numbers.size };
}

// Kept between passes: their memory is reused for the next text (up to a size).
const textRuns = new RunTrie();
const keyRuns = new RunTrie();

/**
 * The texts of the runs of tokens that any of `words` could be close to. The
 * first token of a run is walked once per spelling, not once per start.
 */
function textTrie(tokens: Tokens, words: readonly NearWord[]): RunTrie {
  const limits = runLimits(words).text;
  const wanted = wantedCounts(words, limits.length);
  const trie = textRuns;
  trie.clear();
  const afterFirst = new Int32Array(tokens.distinct).fill(-1);
  const { text } = tokens;
  for (let start = 0; start < text.length; start++) {
    const first = text[start];
    if (first.length > limits[1]) continue;
    let node = afterFirst[tokens.ids[start]];
    if (node === -1) {
      node = 0;
      for (let i = 0; i < first.length; i++) node = trie.child(node, first.charCodeAt(i));
      if (wanted[1]) trie.markEnd(node, 1);
      afterFirst[tokens.ids[start]] = node;
    }
    let length = first.length;
    if (length > limits[2]) continue;
    for (let m = 2; start + m <= text.length && limits[m] >= 0; m++) {
      const token = text[start + m - 1];
      if (length + token.length > limits[m]) break;
      for (let i = 0; i < token.length; i++) node = trie.child(node, token.charCodeAt(i));
      length += token.length;
      if (wanted[m]) trie.markEnd(node, m);
      if (length > limits[m + 1]) break;
    }
  }
  return trie;
}

/** A token respelled after the given held letters, and what it leaves held. */
interface Respelled {
  letters: Int32Array;
  held: number;
}

// Tokens respelled in earlier passes: a pad keeps most of its words from one
// pass to the next. Let go of whole once it holds this many spellings.
const respelledTokens = new Map<string, (Respelled | undefined)[]>();
const KEPT_SPELLINGS = 50_000;

/**
 * Each distinct token respelled once for each set of held letters it meets: the
 * respelling remembers nothing else, so this is what streaming it would give.
 */
class Respellings {
  private readonly known: (Respelled | undefined)[][];
  private readonly respeller = new Respeller();
  private readonly made: number[] = [];
  /** For each set of held letters, what ending the text lets out. */
  readonly endings: (readonly number[])[] = [];

  constructor(private readonly tokens: Tokens) {
    if (respelledTokens.size > KEPT_SPELLINGS) respelledTokens.clear();
    this.known = new Array(tokens.distinct);
    for (let held = 0; held < 16; held++) {
      const letters: number[] = [];
      this.respeller.held = held;
      this.respeller.end(letters);
      this.endings.push(letters);
    }
  }

  of(index: number, held: number): Respelled {
    const id = this.tokens.ids[index];
    const token = this.tokens.text[index];
    let forToken: (Respelled | undefined)[] | undefined = this.known[id];
    if (forToken === undefined) {
      forToken = respelledTokens.get(token);
      if (forToken === undefined) respelledTokens.set(token, (forToken = new Array(16)));
      this.known[id] = forToken;
    }
    let r = forToken[held];
    if (r === undefined) {
      const made = this.made;
      made.length = 0;
      this.respeller.held = held;
      for (let i = 0; i < token.length; i++) {
        const cp = token.codePointAt(i)!;
        if (cp > 0xffff) i++;
        this.respeller.push(cp, made);
      }
      forToken[held] = r = { letters: Int32Array.from(made), held: this.respeller.held };
    }
    return r;
  }
}

/** Where the key of a run stands: its node in the trie, its length, and the stream. */
class KeyAt {
  node = 0;
  length = 0;
  held = 0;
  readonly letters = new KeyLetters();

  copyFrom(other: KeyAt): void {
    this.node = other.node;
    this.length = other.length;
    this.held = other.held;
    this.letters.copyFrom(other.letters);
  }

  /** Adds a respelled token to the key in the trie; false once past `limit` (it only grows). */
  feed(trie: RunTrie, r: Respelled, limit: number): boolean {
    const { letters } = r;
    for (let i = 0; i < letters.length; i++) {
      const kept = this.letters.take(letters[i]);
      if (kept < 0) continue;
      if (kept <= 0xffff) {
        if (++this.length > limit) return false;
        this.node = trie.child(this.node, kept);
      } else {
        this.length += 2;
        if (this.length > limit) return false;
        this.node = addCodePoint(trie, this.node, kept);
      }
    }
    this.held = r.held;
    return true;
  }
}

function addCodePoint(trie: RunTrie, node: number, cp: number): number {
  if (cp <= 0xffff) return trie.child(node, cp);
  return trie.child(trie.child(node, 0xd800 + ((cp - 0x10000) >> 10)), 0xdc00 + ((cp - 0x10000) & 0x3ff));
}

const ending = new KeyLetters();

/** Marks the run of `m` tokens whose key stands at `at`, with what the key's end lets out, if within `limit`. */
function markKey(trie: RunTrie, at: KeyAt, endings: Respellings["endings"], m: number, limit: number): void {
  ending.copyFrom(at.letters);
  let node = at.node;
  let length = at.length;
  const letters = endings[at.held];
  for (let i = 0; i < letters.length; i++) {
    const kept = ending.take(letters[i]);
    if (kept < 0) continue;
    length += kept > 0xffff ? 2 : 1;
    if (length > limit) return;
    node = addCodePoint(trie, node, kept);
  }
  trie.markEnd(node, m);
}

/**
 * The sound-alike keys of the runs of tokens that any of `words` could be close
 * to. The key is streamed from each start, all the runs from it sharing the work;
 * the first token of a run is done once per spelling.
 */
function keyTrie(tokens: Tokens, words: readonly NearWord[]): RunTrie {
  const limits = runLimits(words).key;
  const wanted = wantedCounts(words, limits.length);
  const trie = keyRuns;
  trie.clear();
  const respellings = new Respellings(tokens);
  // Per spelling: where a run stands after it as the first token, or null when already too long.
  const afterFirst: (KeyAt | null | undefined)[] = new Array(tokens.distinct);
  const at = new KeyAt();
  const { text } = tokens;
  for (let start = 0; start < text.length; start++) {
    const id = tokens.ids[start];
    let first = afterFirst[id];
    if (first === undefined) {
      first = new KeyAt();
      if (first.feed(trie, respellings.of(start, 0), limits[1])) {
        if (wanted[1]) markKey(trie, first, respellings.endings, 1, limits[1]);
      } else first = null;
      afterFirst[id] = first;
    }
    if (first === null) continue;
    at.copyFrom(first);
    for (let m = 2; start + m <= text.length && at.length <= limits[m]; m++) {
      if (!at.feed(trie, respellings.of(start + m - 1, at.held), limits[m])) break;
      if (wanted[m]) markKey(trie, at, respellings.endings, m, limits[m]);
    }
  }
  return trie;
}

/**
 * Whether some run of tokens sounds like the word: its text within the word's
 * edit allowance, or its sound-alike key equal to the word's or, where either key
 * has four letters, one edit from it.
 */
function soundsAlike(w: NearWord, tries: { texts: RunTrie; keys: RunTrie }): boolean {
  return tries.texts.anyWithin(w.letters, w.wanted, w.textWithin) || tries.keys.anyWithin(w.key, w.wanted, w.keyWithin);
}

// A pass asks twice for the same text (its prompt and its cache key): the
// second answer is the first one's.
let lastSelection: { text: string; words: string; cap: number; chosen: string[] } | undefined;

/**
 * Up to `cap` of the user's dictionary words for a repair pass over `text`: first
 * those the text says (whole words, any case, multi-word ones across any
 * spacing), then those it nearly says, each group in the dictionary's order.
 */
export function selectVocabulary(text: string, words: readonly string[], cap = 12): string[] {
  const joined = words.join("\u0000");
  if (lastSelection && lastSelection.text === text && lastSelection.words === joined && lastSelection.cap === cap)
    return [...lastSelection.chosen];
  const chosen = chooseVocabulary(text, words, cap);
  forgetOtherWords(words);
  lastSelection = { text, words: joined, cap, chosen };
  return [...chosen];
}

function chooseVocabulary(text: string, words: readonly string[], cap: number): string[] {
  if (text.trim() === "" || words.length === 0 || cap <= 0) return [];
  const whole = new WholeWords(text);
  const exact: string[] = [];
  const rest: { word: string; near: NearWord }[] = [];
  for (const raw of words) {
    const word = raw.trim();
    if (word === "") continue;
    const p = prepared(word);
    if (whole.says(p.pattern)) exact.push(word);
    else if (p.near) rest.push({ word, near: p.near });
  }
  if (exact.length >= cap) return exact.slice(0, cap);
  if (rest.length === 0) return exact;
  const tokens = tokensOf(whole.lowered);
  const nearWords = rest.map((r) => r.near);
  const tries = { texts: textTrie(tokens, nearWords), keys: keyTrie(tokens, nearWords) };
  const near: string[] = [];
  for (const r of rest) {
    if (soundsAlike(r.near, tries)) near.push(r.word);
    if (exact.length + near.length >= cap) break;
  }
  tries.texts.release();
  tries.keys.release();
  return [...exact, ...near];
}
