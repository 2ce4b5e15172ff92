// Vocabulary selection: the user's own words that the text says, or nearly says.
// It runs on the page's thread before every repair pass, so a 3,000-word pad with
// 60 dictionary words has to take milliseconds, not the seconds that comparing
// each word with every run of tokens took.
import { RunTrie } from "./runTrie";
import { SoundKeyStream, soundKey } from "./soundKey";
import { WholeWords } from "./wholeWords";

/** How many edits a text of this length may be from the word and still be it, misheard. */
function allowance(longer: number): number {
  if (longer <= 5) return 1;
  if (longer <= 8) return 2;
  return Math.floor(longer * 0.3);
}

const textWithin = (wordLength: number, runLength: number) => allowance(Math.max(wordLength, runLength));
// Keys differ by one edit only where either has four letters; shorter ones must be equal.
const keyWithin = (keyLength: number, runKeyLength: number) => (keyLength >= 4 || runKeyLength >= 4 ? 1 : 0);

/** A dictionary word as the near check needs it. */
interface NearWord {
  letters: Uint16Array;
  key: Uint16Array;
  /** wanted[m] is 1 for the token counts of the runs it is compared with. */
  wanted: Uint8Array;
  /** The longest run text that can be within the allowance. */
  longestText: number;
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
  let longestText = w.length;
  while (longestText + 1 - allowance(longestText + 1) <= w.length) longestText++;
  return { letters: codeUnits(w), key: codeUnits(soundKey(w)), wanted, longestText };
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
      text[m] = Math.max(text[m], w.longestText);
      key[m] = Math.max(key[m], w.key.length + 1);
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

function numbered(text: readonly string[]): Tokens {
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

/** Where the key of a run stands after a token: its node, length and stream. */
interface KeyAfter {
  node: number;
  length: number;
  stream: SoundKeyStream;
}

/**
 * Feeds `token` to the key of a run standing at `at`, adding what comes out to
 * the trie; false once the key is longer than `limit` (it only grows).
 */
function feedKey(trie: RunTrie, at: KeyAfter, token: string, limit: number): boolean {
  const stream = at.stream;
  for (let i = 0; i < token.length; i++) {
    let cp = token.charCodeAt(i);
    if (cp >= 0xd800 && cp < 0xdc00 && i + 1 < token.length) {
      const low = token.charCodeAt(i + 1);
      if (low >= 0xdc00 && low < 0xe000) {
        cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
        i++;
      }
    }
    stream.push(cp);
    at.length += stream.outLength;
    if (at.length > limit) return false;
    for (let j = 0; j < stream.outLength; j++) at.node = trie.child(at.node, stream.out[j]);
  }
  return true;
}

const ending = new SoundKeyStream();

/** Marks the run standing at `at`, of `m` tokens, with what its key's end lets out, if within `limit`. */
function markKey(trie: RunTrie, at: KeyAfter, m: number, limit: number): void {
  ending.copyFrom(at.stream);
  ending.end();
  if (at.length + ending.outLength > limit) return;
  let end = at.node;
  for (let j = 0; j < ending.outLength; j++) end = trie.child(end, ending.out[j]);
  trie.markEnd(end, m);
}

/**
 * The sound-alike keys of the runs of tokens that any of `words` could be close
 * to. The key is streamed from each start, all the runs from it sharing the work;
 * the first token is streamed once per spelling.
 */
function keyTrie(tokens: Tokens, words: readonly NearWord[]): RunTrie {
  const limits = runLimits(words).key;
  const wanted = wantedCounts(words, limits.length);
  const trie = keyRuns;
  trie.clear();
  // Per spelling: where a run stands after it as the first token, or null when already too long.
  const afterFirst: (KeyAfter | null | undefined)[] = new Array(tokens.distinct);
  const at: KeyAfter = { node: 0, length: 0, stream: new SoundKeyStream() };
  const { text } = tokens;
  for (let start = 0; start < text.length; start++) {
    const id = tokens.ids[start];
    let first = afterFirst[id];
    if (first === undefined) {
      first = { node: 0, length: 0, stream: new SoundKeyStream() };
      if (feedKey(trie, first, text[start], limits[1])) {
        if (wanted[1]) markKey(trie, first, 1, limits[1]);
      } else first = null;
      afterFirst[id] = first;
    }
    if (first === null) continue;
    at.node = first.node;
    at.length = first.length;
    at.stream.copyFrom(first.stream);
    for (let m = 2; start + m <= text.length && at.length <= limits[m]; m++) {
      if (!feedKey(trie, at, text[start + m - 1], limits[m])) break;
      if (wanted[m]) markKey(trie, at, m, limits[m]);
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
  if (tries.texts.anyWithin(w.letters, w.wanted, w.longestText, allowance(w.longestText), textWithin)) return true;
  return tries.keys.anyWithin(w.key, w.wanted, w.key.length + 1, 1, keyWithin);
}

const NOT_LETTER_OR_DIGIT = /[^\p{L}\p{N}]+/u;

/** The runs of letters and digits of a lowered text. */
const tokensOf = (lowered: string) => lowered.split(NOT_LETTER_OR_DIGIT).filter((t) => t !== "");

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
  lastSelection = { text, words: joined, cap, chosen };
  return [...chosen];
}

function chooseVocabulary(text: string, words: readonly string[], cap: number): string[] {
  if (text.trim() === "" || words.length === 0 || cap <= 0) return [];
  const whole = new WholeWords(text);
  const exact: string[] = [];
  const rest: string[] = [];
  for (const raw of words) {
    const word = raw.trim();
    if (word === "") continue;
    if (whole.says(word)) exact.push(word);
    else rest.push(word);
  }
  if (exact.length >= cap) return exact.slice(0, cap);
  const candidates = rest.flatMap((word) => {
    const near = nearWord(word);
    return near ? [{ word, near }] : [];
  });
  if (candidates.length === 0) return exact;
  const tokens = numbered(tokensOf(whole.lowered));
  const nearWords = candidates.map((c) => c.near);
  const tries = { texts: textTrie(tokens, nearWords), keys: keyTrie(tokens, nearWords) };
  const near: string[] = [];
  for (const c of candidates) {
    if (soundsAlike(c.near, tries)) near.push(c.word);
    if (exact.length + near.length >= cap) break;
  }
  tries.texts.release();
  tries.keys.release();
  return [...exact, ...near];
}
