// Whether a text says a dictionary word as a whole word, in any case, a word of
// several parts across any spacing. Asked for every dictionary word before each
// repair pass, so most answers (the word is not there) must come cheap.

const escapeRe = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const LETTER_OR_DIGIT = /[\p{L}\p{N}]/iu;
const ASCII = /^[\x00-\x7f]*$/;

/** A word made ready to look for, once for every text. */
export class WordPattern {
  /** Its parts that are all ASCII, lowered: the lowered text must hold each. */
  readonly asciiParts: readonly string[];
  private readonly parts: readonly string[];
  private compiled: RegExp | undefined;

  constructor(word: string) {
    this.parts = word.split(/\s+/);
    this.asciiParts = this.parts.filter((p) => ASCII.test(p)).map((p) => p.toLowerCase());
  }

  /**
   * The parts across any spacing, in any case. Both boundaries are checked by
   * hand: a lookbehind keeps the page's engine off its compiled matcher, twenty
   * times slower, and a class of all letters in each of sixty expressions held
   * the first pass some twenty milliseconds to build them. Made when first
   * needed: most words never get past the ASCII parts.
   */
  get match(): RegExp {
    return (this.compiled ??= new RegExp(this.parts.map(escapeRe).join("\\s+"), "giu"));
  }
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
    // A match's end is fixed by its start (no part holds spacing), so a start
    // whose match has a letter or digit on either side has no other match.
    for (let m = re.exec(text); m !== null; m = re.exec(text)) {
      if (!letterBefore(text, m.index) && !letterAt(text, m.index + m[0].length)) return true;
      re.lastIndex = m.index + (text.codePointAt(m.index)! > 0xffff ? 2 : 1);
    }
    return false;
  }
}

/** Whether the code point that starts at `i` is a letter or digit, as the case-blind match sees it. */
function letterAt(text: string, i: number): boolean {
  if (i >= text.length) return false;
  return LETTER_OR_DIGIT.test(String.fromCodePoint(text.codePointAt(i)!));
}

/** Whether the code point that ends at `i` is a letter or digit, as the case-blind match sees it. */
function letterBefore(text: string, i: number): boolean {
  if (i === 0) return false;
  const low = text.charCodeAt(i - 1);
  const high = i >= 2 ? text.charCodeAt(i - 2) : 0;
  const pair = low >= 0xdc00 && low < 0xe000 && high >= 0xd800 && high < 0xdc00;
  return LETTER_OR_DIGIT.test(text.slice(pair ? i - 2 : i - 1, i));
}
