// A trie of the runs of consecutive tokens of a text (or of their sound-alike
// keys), each node marking how many tokens make the runs that end on it. A
// dictionary word is then compared with every run by one walk of the trie that
// shares each prefix's edit distances among all the runs that start with it, and
// leaves a branch as soon as no run down it can be close enough.

/** Nodes kept between texts; a longer pad's trie is let go once used. */
const KEPT_NODES = 1 << 16;

export class RunTrie {
  private unit = new Uint16Array(0);
  private depthOf = new Int32Array(0);
  private firstChild = new Int32Array(0);
  private nextSibling = new Int32Array(0);
  private firstEnd = new Int32Array(0);
  /** The walk's nodes still to visit: at most every node once. */
  private stack = new Int32Array(0);
  private endTokens = new Int32Array(0);
  private nextEnd = new Int32Array(0);
  private nodes = 1;
  private ends = 0;
  /** The deepest node: the longest run kept. */
  private maxDepth = 0;

  constructor() {
    this.release();
  }

  /** Empties the trie, keeping its memory for the next text. */
  clear(): void {
    this.nodes = 1;
    this.ends = 0;
    this.maxDepth = 0;
    this.firstChild[0] = this.firstEnd[0] = -1;
  }

  /** Empties the trie and lets go of its memory if a long text grew it. */
  release(): void {
    if (this.unit.length === 0 || this.unit.length > KEPT_NODES) {
      this.allocate(1024);
      this.endTokens = new Int32Array(1024);
      this.nextEnd = new Int32Array(1024);
    }
    this.clear();
  }

  /** The child of `node` along code unit `u`, made if missing. */
  child(node: number, u: number): number {
    let c = this.firstChild[node];
    while (c !== -1) {
      if (this.unit[c] === u) return c;
      c = this.nextSibling[c];
    }
    if (this.nodes === this.unit.length) this.allocate(this.nodes * 2);
    c = this.nodes++;
    this.unit[c] = u;
    const depth = this.depthOf[node] + 1;
    this.depthOf[c] = depth;
    if (depth > this.maxDepth) this.maxDepth = depth;
    this.firstChild[c] = -1;
    this.firstEnd[c] = -1;
    this.nextSibling[c] = this.firstChild[node];
    this.firstChild[node] = c;
    return c;
  }

  /** Marks that a run of `tokens` tokens ends on `node`. */
  markEnd(node: number, tokens: number): void {
    for (let e = this.firstEnd[node]; e !== -1; e = this.nextEnd[e]) if (this.endTokens[e] === tokens) return;
    if (this.ends === this.endTokens.length) {
      this.endTokens = grown(this.endTokens, this.ends * 2);
      this.nextEnd = grown(this.nextEnd, this.ends * 2);
    }
    const e = this.ends++;
    this.endTokens[e] = tokens;
    this.nextEnd[e] = this.firstEnd[node];
    this.firstEnd[node] = e;
  }

  /** Whether a run of a token count that `wanted` flags ends on `node`. */
  private endsWith(node: number, wanted: Uint8Array): boolean {
    for (let e = this.firstEnd[node]; e !== -1; e = this.nextEnd[e]) {
      const m = this.endTokens[e];
      if (m < wanted.length && wanted[m] === 1) return true;
    }
    return false;
  }

  /**
   * Whether some run of a wanted token count has an edit distance to `word` (its
   * code units) of at most `within[its length]`; runs longer than `within` reaches
   * are not close. `within` never falls with length, so a branch is left once
   * every distance along it is past its last value: no longer run can come back
   * within it.
   */
  anyWithin(word: Uint16Array, wanted: Uint8Array, within: Int32Array): boolean {
    const deepest = Math.min(within.length - 1, this.maxDepth);
    const limit = within[within.length - 1];
    return word.length <= 32
      ? this.anyWithinBits(word, wanted, within, deepest, limit)
      : this.anyWithinRows(word, wanted, within, deepest, limit);
  }

  /**
   * The walk with the word's distances to a node's text held as bits, one per
   * letter of the word (Myers' bit-parallel edit distance, in Hyyrö's form for
   * whole strings): a node costs a few operations whatever the word's length.
   */
  private anyWithinBits(
    word: Uint16Array,
    wanted: Uint8Array,
    within: Int32Array,
    deepest: number,
    limit: number,
  ): boolean {
    const length = word.length;
    const all = (2 ** length - 1) | 0;
    const last = 1 << (length - 1);
    const matches = letterMasks(word);
    // Per depth along the current branch (a node is visited only after every
    // sibling branch before it has been left, so its parents' are in place): the
    // steps up (+1) and down (-1) from each letter's distance to the next, and
    // the distance to the whole word.
    const { ups, downs, distances } = scratchColumns(deepest + 1);
    ups[0] = all;
    downs[0] = 0;
    distances[0] = length;
    const stack = this.stack;
    let top = 0;
    for (let c = this.firstChild[0]; c !== -1; c = this.nextSibling[c]) stack[top++] = c;
    while (top > 0) {
      const node = stack[--top];
      const depth = this.depthOf[node];
      const u = this.unit[node];
      const up = ups[depth - 1];
      const down = downs[depth - 1];
      const x = (u < 128 ? matches.ascii[u] : (matches.other.get(u) ?? 0)) | down;
      const diagonal = ((((x & up) + up) ^ up) | x) & all;
      let across = (down | ~(diagonal | up)) & all;
      let back = up & diagonal;
      let distance = distances[depth - 1];
      if (across & last) distance++;
      else if (back & last) distance--;
      // The empty prefix of the word is one edit further at each depth.
      across = ((across << 1) | 1) & all;
      back = (back << 1) & all;
      ups[depth] = (back | ~(diagonal | across)) & all;
      const nextDown = across & diagonal;
      downs[depth] = nextDown;
      distances[depth] = distance;
      if (this.firstEnd[node] !== -1 && distance <= within[depth] && this.endsWith(node, wanted)) {
        clearLetterMasks(word);
        return true;
      }
      if (depth >= deepest) continue;
      // The least distance in the column is at least the depth less one per step down.
      let least = depth;
      for (let d = nextDown; d !== 0 && least > limit; d &= d - 1) least--;
      if (least <= limit) for (let c = this.firstChild[node]; c !== -1; c = this.nextSibling[c]) stack[top++] = c;
    }
    clearLetterMasks(word);
    return false;
  }

  /** The walk with a row of distances per node, for words longer than the bits hold. */
  private anyWithinRows(
    word: Uint16Array,
    wanted: Uint8Array,
    within: Int32Array,
    deepest: number,
    limit: number,
  ): boolean {
    const wordLength = word.length;
    const width = wordLength + 1;
    const rows = scratchRows((deepest + 1) * width);
    for (let j = 0; j <= wordLength; j++) rows[j] = j;
    const stack = this.stack;
    let top = 0;
    for (let c = this.firstChild[0]; c !== -1; c = this.nextSibling[c]) stack[top++] = c;
    while (top > 0) {
      const node = stack[--top];
      const depth = this.depthOf[node];
      const u = this.unit[node];
      // The rows of the node's parents are still in place: a node is visited
      // only after every sibling branch before it has been left.
      const prev = (depth - 1) * width;
      const cur = prev + width;
      rows[cur] = depth;
      let least = depth;
      for (let j = 1; j <= wordLength; j++) {
        let v = rows[prev + j - 1] + (word[j - 1] === u ? 0 : 1);
        const up = rows[prev + j] + 1;
        if (up < v) v = up;
        const left = rows[cur + j - 1] + 1;
        if (left < v) v = left;
        rows[cur + j] = v;
        if (v < least) least = v;
      }
      if (this.firstEnd[node] !== -1 && rows[cur + wordLength] <= within[depth] && this.endsWith(node, wanted))
        return true;
      if (least <= limit && depth < deepest)
        for (let c = this.firstChild[node]; c !== -1; c = this.nextSibling[c]) stack[top++] = c;
    }
    return false;
  }

  private allocate(n: number): void {
    this.unit = grown(this.unit, n);
    this.depthOf = grown(this.depthOf, n);
    this.firstChild = grown(this.firstChild, n);
    this.nextSibling = grown(this.nextSibling, n);
    this.firstEnd = grown(this.firstEnd, n);
    this.stack = new Int32Array(n);
  }
}

/** `a` in an array of length `n`, its start copied over as far as it fits. */
function grown<T extends Int32Array | Uint16Array>(a: T, n: number): T {
  const b = new (a.constructor as new (n: number) => T)(n);
  b.set(a.length <= n ? a : a.subarray(0, n));
  return b;
}

// One walk at a time on the page's thread: its scratch memory is reused.
let rowsBuffer = new Int32Array(1024);
let columns = { ups: new Int32Array(64), downs: new Int32Array(64), distances: new Int32Array(64) };
const masks = { ascii: new Int32Array(128), other: new Map<number, number>() };

/** For each code unit, the bits of the word's letters that are it. */
function letterMasks(word: Uint16Array): typeof masks {
  for (let i = 0; i < word.length; i++) {
    const u = word[i];
    if (u < 128) masks.ascii[u] |= 1 << i;
    else masks.other.set(u, (masks.other.get(u) ?? 0) | (1 << i));
  }
  return masks;
}

function clearLetterMasks(word: Uint16Array): void {
  for (let i = 0; i < word.length; i++) if (word[i] < 128) masks.ascii[word[i]] = 0;
  masks.other.clear();
}

function scratchColumns(n: number): typeof columns {
  if (columns.ups.length < n) {
    const size = Math.max(n, columns.ups.length * 2);
    columns = { ups: new Int32Array(size), downs: new Int32Array(size), distances: new Int32Array(size) };
  }
  return columns;
}

function scratchRows(n: number): Int32Array {
  if (rowsBuffer.length < n) rowsBuffer = new Int32Array(Math.max(n, rowsBuffer.length * 2));
  return rowsBuffer;
}
