// Word and character counts of the pad that cost no more per key than the
// edit itself: the editor's document is a tree of immutable pieces shared
// between versions, so the counts of each piece are kept and only the pieces
// an edit made new are counted. They equal countWords and countChars of the
// whole text.
import type { Text } from "@codemirror/state";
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
