// Word and character counts of the pad that cost no more per key than the
// edit itself: the editor's document is a tree of immutable pieces shared
// between versions, so the counts of each piece are kept and only the pieces
// an edit made new are counted. They equal countWords and countChars of the
// whole text. Within a long line (one piece of many megabytes) the counts of
// each version are carried from the version before through the edit instead.
import type { ChangeDesc, Text } from "@codemirror/state";
import { countWords } from "./text";

export interface TextCounts {
  words: number;
  chars: number;
}

interface PieceCounts {
  words: number;
  pairs: number; // surrogate pairs: two code units, one character
}

const pieces = new WeakMap<Text, PieceCounts>();

function countPairs(s: string): number {
  let pairs = 0;
  for (let i = 0; i + 1 < s.length; i++) {
    const c = s.charCodeAt(i);
    if (c >= 0xd800 && c <= 0xdbff) {
      const d = s.charCodeAt(i + 1);
      if (d >= 0xdc00 && d <= 0xdfff) {
        pairs += 1;
        i += 1;
      }
    }
  }
  return pairs;
}

function countPiece(doc: Text): PieceCounts {
  const known = pieces.get(doc);
  if (known) return known;
  let counts: PieceCounts;
  if (doc.children) {
    // Pieces hold whole lines and meet at line breaks, so no word and no
    // surrogate pair spans two of them.
    counts = { words: 0, pairs: 0 };
    for (const child of doc.children) {
      const c = countPiece(child);
      counts.words += c.words;
      counts.pairs += c.pairs;
    }
  } else {
    const s = doc.sliceString(0);
    counts = { words: countWords(s), pairs: countPairs(s) };
  }
  pieces.set(doc, counts);
  return counts;
}

export function countDoc(doc: Text): TextCounts {
  const c = countPiece(doc);
  return { words: c.words, chars: doc.length - c.pairs };
}

// An edit longer than this is counted again piece by piece: reading it costs
// about as much as the pieces would.
const CARRY_LIMIT = 1 << 16;

interface Region {
  fromA: number;
  toA: number;
  fromB: number;
  toB: number;
}

/**
 * Keeps the counts of `after`, which `changes` made of `before`: each changed
 * range, with one character on either side, is counted before and after the
 * edit. A word starts at a character that follows white space, and a pair is
 * two neighbouring units, so only the starts and pairs that touch a change can
 * differ; the character before a range counts alike in both versions (its own
 * neighbour is outside), and the one after sees the changed neighbour. No scan
 * reaches out to the words around an edit: in a line of megabytes without
 * white space that was the whole line on every key.
 */
export function carryCounts(before: Text, changes: ChangeDesc, after: Text): void {
  if (pieces.has(after)) return;
  // Counted once in full if nothing asked before; each version after follows from it.
  const known = countPiece(before);
  const regions: Region[] = [];
  let span = 0;
  changes.iterChangedRanges((fromA, toA, fromB, toB) => {
    if (span > CARRY_LIMIT) return;
    const start = Math.max(0, fromA - 1);
    const end = Math.min(before.length, toA + 1);
    const region = { fromA: start, toA: end, fromB: fromB - (fromA - start), toB: toB + (end - toA) };
    const last = regions[regions.length - 1];
    // Regions that meet are one: their words may be the same words.
    if (last && region.fromA <= last.toA) {
      span -= last.toA - last.fromA + last.toB - last.fromB;
      last.toA = region.toA;
      last.toB = region.toB;
    } else regions.push(region);
    const merged = regions[regions.length - 1];
    span += merged.toA - merged.fromA + merged.toB - merged.fromB;
  });
  if (span > CARRY_LIMIT) return;
  const counts = { ...known };
  for (const r of regions) {
    const old = before.sliceString(r.fromA, r.toA);
    const now = after.sliceString(r.fromB, r.toB);
    counts.words += countWords(now) - countWords(old);
    counts.pairs += countPairs(now) - countPairs(old);
  }
  pieces.set(after, counts);
}
