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

const isVowel = (c: number) => c === A || c === E || c === I || c === O || c === U;

/**
 * The key as a stream. Each respelling of two letters holds its first letter
 * back until the next one shows whether it matches, so the stream is the same
 * as doing the passes one after another over the whole text.
 */
export class SoundKeyStream {
  private heldP = false;
  private heldC = false;
  private heldQ = false;
  private heldW = false;
  private lastSpelled = -1;
  private started = false;
  private lastKept = -1;
  /** The UTF-16 code units let out by the last `push` or `end`. */
  readonly out = new Uint16Array(8);
  outLength = 0;

  reset(): void {
    this.heldP = this.heldC = this.heldQ = this.heldW = false;
    this.lastSpelled = this.lastKept = -1;
    this.started = false;
    this.outLength = 0;
  }

  copyFrom(other: SoundKeyStream): void {
    this.heldP = other.heldP;
    this.heldC = other.heldC;
    this.heldQ = other.heldQ;
    this.heldW = other.heldW;
    this.lastSpelled = other.lastSpelled;
    this.started = other.started;
    this.lastKept = other.lastKept;
    this.outLength = 0;
  }

  /** Feeds one code point; `out` then holds what came out of the key for it. */
  push(cp: number): void {
    this.outLength = 0;
    // Most letters pass every respelling untouched: straight to the collapsing.
    if (this.heldP || this.heldC || this.heldQ || this.heldW || cp === P || cp === C || cp === Q || cp === W || cp === X || cp === Z || cp === Y)
      this.ph(cp);
    else this.collapse(cp);
  }

  /** Ends the text: lets out what was held back. The stream is spent after it. */
  end(): void {
    this.outLength = 0;
    if (this.heldP) {
      this.heldP = false;
      this.ck(P);
    }
    if (this.heldC) {
      this.heldC = false;
      this.qu(C);
    }
    if (this.heldQ) {
      this.heldQ = false;
      this.wh(Q);
    }
    if (this.heldW) {
      this.heldW = false;
      this.single(W);
    }
  }

  private ph(c: number): void {
    if (this.heldP) {
      this.heldP = false;
      if (c === H) return this.ck(F);
      this.ck(P);
    }
    if (c === P) this.heldP = true;
    else this.ck(c);
  }

  private ck(c: number): void {
    if (this.heldC) {
      this.heldC = false;
      if (c === K) return this.qu(K);
      this.qu(C);
    }
    if (c === C) this.heldC = true;
    else this.qu(c);
  }

  private qu(c: number): void {
    if (this.heldQ) {
      this.heldQ = false;
      if (c === U) {
        this.wh(K);
        return this.wh(W);
      }
      this.wh(Q);
    }
    if (c === Q) this.heldQ = true;
    else this.wh(c);
  }

  private wh(c: number): void {
    if (this.heldW) {
      this.heldW = false;
      if (c === H) return this.single(W);
      this.single(W);
    }
    if (c === W) this.heldW = true;
    else this.single(c);
  }

  /** x, c, z and y, each one letter and none making another's. */
  private single(c: number): void {
    if (c === X) {
      this.collapse(K);
      this.collapse(S);
    } else if (c === C) this.collapse(K);
    else if (c === Z) this.collapse(S);
    else if (c === Y) this.collapse(I);
    else this.collapse(c);
  }

  private collapse(c: number): void {
    if (c === this.lastSpelled) return;
    this.lastSpelled = c;
    if (!this.started) this.started = true;
    else if (isVowel(c)) return;
    if (c === this.lastKept) return;
    this.lastKept = c;
    if (c > 0xffff) {
      this.out[this.outLength++] = 0xd800 + ((c - 0x10000) >> 10);
      this.out[this.outLength++] = 0xdc00 + ((c - 0x10000) & 0x3ff);
    } else this.out[this.outLength++] = c;
  }
}

export function soundKey(s: string): string {
  const stream = new SoundKeyStream();
  let key = "";
  const take = () => {
    for (let i = 0; i < stream.outLength; i++) key += String.fromCharCode(stream.out[i]);
  };
  for (const ch of s) {
    stream.push(ch.codePointAt(0)!);
    take();
  }
  stream.end();
  take();
  return key;
}
