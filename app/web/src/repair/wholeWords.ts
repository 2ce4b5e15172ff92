// Whether a text says a dictionary word as a whole word, in any case, a word of
// several parts across any spacing. Asked for every dictionary word before each
// repair pass, so most answers (the word is not there) must come cheap.

const escapeRe = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const LETTER_OR_DIGIT = /[\p{L}\p{N}]/iu;
const ASCII = /^[\x00-\x7f]*$/;

/** A word made ready to look for, once for every text. */
export interface WordPattern {
  /** Its parts that are all ASCII, lowered: the lowered text must hold each. */
  asciiParts: readonly string[];
  /** The parts across any spacing, not followed by a letter or digit. */
  match: RegExp;
}

export function wordPattern(word: string): WordPattern {
  const parts = word.split(/\s+/);
  return {
    asciiParts: parts.filter((p) => ASCII.test(p)).map((p) => p.toLowerCase()),
    // The start's boundary is checked by hand: a lookbehind keeps the page's
    // engine off its compiled matcher, twenty times slower.
    match: new RegExp(`${parts.map(escapeRe).join("\\s+")}(?![\\p{L}\\p{N}])`, "giu"),
  };
}

export class WholeWords {
  /** The text lowered, which the tokens are also cut from. */
  readonly lowered: string;
  // The Kelvin sign and the long s are the only characters that the case-blind
  // match takes for an ASCII letter (k, s) and lowering does not make one.
  private readonly foldsToAscii: boolean;

  constructor(private readonly text: string) {
    this.lowered = text.toLowerCase();
    this.foldsToAscii = text.includes("\u212a") || text.includes("\u017f");
  }

  says(word: WordPattern): boolean {
    // An ASCII part the lowered text lacks rules the word out without a match.
    if (!this.foldsToAscii) for (const part of word.asciiParts) if (!this.lowered.includes(part)) return false;
    const { text } = this;
    const re = word.match;
    re.lastIndex = 0;
    for (let m = re.exec(text); m !== null; m = re.exec(text)) {
      if (!letterBefore(text, m.index)) return true;
      re.lastIndex = m.index + (text.codePointAt(m.index)! > 0xffff ? 2 : 1);
    }
    return false;
  }
}

/** Whether the code point that ends at `i` is a letter or digit, as the case-blind match sees it. */
function letterBefore(text: string, i: number): boolean {
  if (i === 0) return false;
  const low = text.charCodeAt(i - 1);
  const high = i >= 2 ? text.charCodeAt(i - 2) : 0;
  const pair = low >= 0xdc00 && low < 0xe000 && high >= 0xd800 && high < 0xdc00;
  return LETTER_OR_DIGIT.test(text.slice(pair ? i - 2 : i - 1, i));
}
