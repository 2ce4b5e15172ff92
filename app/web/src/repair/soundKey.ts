// A rough "sounds like" key for matching a misheard word with a dictionary word:
// ph, ck, qu, wh, x, c, z and y respelled (in that order, each over the whole
// text), repeated letters collapsed, then the first letter and the consonants
// after it, collapsed again. "Philippe" and "felipe" both become "flp".
//
// It is computed as a stream, one code point at a time, because the vocabulary
// selection keys every run of up to nine tokens starting at every token of a
// pad: streaming lets all the runs from one start share the work, each run's key
// being what has come out so far plus what its end would let out.

const A = 0x61, C = 0x63, E = 0x65, F = 0x66, H = 0x68, I = 0x69, K = 0x6b, O = 0x6f, P = 0x70, Q = 0x71;
const S = 0x73, U = 0x75, W = 0x77, X = 0x78, Y = 0x79, Z = 0x7a;

/** The letters a respelling of two letters may hold back, as bits of `Respeller.held`. */
const HELD_P = 1, HELD_C = 2, HELD_Q = 4, HELD_W = 8;

/**
 * The respellings as a stream. Each respelling of two letters holds its first
 * letter back until the next one shows whether it matches, so the stream is the
 * same as doing the passes one after another over the whole text. What it holds
 * is all it remembers: the same held letters and the same input give the same
 * output.
 */
export class Respeller {
  held = 0;

  /** Feeds one code point, adding what it lets out to `out`. */
  push(cp: number, out: number[]): void {
    this.ph(cp, out);
  }

  /** Ends the text, adding what was held back to `out`. */
  end(out: number[]): void {
    if (this.held & HELD_P) {
      this.held &= ~HELD_P;
      this.ck(P, out);
    }
    if (this.held & HELD_C) {
      this.held &= ~HELD_C;
      this.qu(C, out);
    }
    if (this.held & HELD_Q) {
      this.held &= ~HELD_Q;
      this.wh(Q, out);
    }
    if (this.held & HELD_W) {
      this.held &= ~HELD_W;
      single(W, out);
    }
  }

  private ph(c: number, out: number[]): void {
    if (this.held & HELD_P) {
      this.held &= ~HELD_P;
      if (c === H) return this.ck(F, out);
      this.ck(P, out);
    }
    if (c === P) this.held |= HELD_P;
    else this.ck(c, out);
  }

  private ck(c: number, out: number[]): void {
    if (this.held & HELD_C) {
      this.held &= ~HELD_C;
      if (c === K) return this.qu(K, out);
      this.qu(C, out);
    }
    if (c === C) this.held |= HELD_C;
    else this.qu(c, out);
  }

  private qu(c: number, out: number[]): void {
    if (this.held & HELD_Q) {
      this.held &= ~HELD_Q;
      if (c === U) {
        this.wh(K, out);
        return this.wh(W, out);
      }
      this.wh(Q, out);
    }
    if (c === Q) this.held |= HELD_Q;
    else this.wh(c, out);
  }

  private wh(c: number, out: number[]): void {
    if (this.held & HELD_W) {
      this.held &= ~HELD_W;
      single(W, out);
      if (c === H) return;
    }
    if (c === W) this.held |= HELD_W;
    else single(c, out);
  }
}

/** x, c, z and y, each one letter and none making another's. */
function single(c: number, out: number[]): void {
  if (c === X) out.push(K, S);
  else if (c === C) out.push(K);
  else if (c === Z) out.push(S);
  else if (c === Y) out.push(I);
  else out.push(c);
}

/**
 * What the key keeps of the respelled letters, as a stream: repeats collapsed,
 * the first letter and the consonants after it, repeats collapsed again.
 */
export class KeyLetters {
  private lastSpelled = -1;
  private started = false;
  private lastKept = -1;

  reset(): void {
    this.lastSpelled = this.lastKept = -1;
    this.started = false;
  }

  copyFrom(other: KeyLetters): void {
    this.lastSpelled = other.lastSpelled;
    this.started = other.started;
    this.lastKept = other.lastKept;
  }

  /** The code point the key gains for the next respelled one, or -1 for none. */
  take(c: number): number {
    if (c === this.lastSpelled) return -1;
    this.lastSpelled = c;
    if (!this.started) this.started = true;
    else if (c === A || c === E || c === I || c === O || c === U) return -1;
    if (c === this.lastKept) return -1;
    this.lastKept = c;
    return c;
  }
}

export function soundKey(s: string): string {
  const respelled: number[] = [];
  const respeller = new Respeller();
  for (const ch of s) respeller.push(ch.codePointAt(0)!, respelled);
  respeller.end(respelled);
  const letters = new KeyLetters();
  let key = "";
  for (const c of respelled) {
    const kept = letters.take(c);
    if (kept >= 0) key += String.fromCodePoint(kept);
  }
  return key;
}
