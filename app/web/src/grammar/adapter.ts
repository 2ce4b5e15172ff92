// The page's side of the grammar checker: which rules and kinds of finding it
// uses, how findings become issues with suggestions and a confidence, and
// paragraphs that are not English left alone. The checker itself runs as
// WebAssembly in a worker (see harper.ts); tests give a fake one.

export interface GrammarIssue {
  id: string;
  from: number;
  to: number;
  text: string;
  replacement: string;
  suggestions: string[];
  rule: string;
  message: string;
  confidence: number;
}

/** How sure a fix must be to be applied with the others at once. */
export const SAFE_CONFIDENCE = 0.9;
export const isSafeFix = (issue: GrammarIssue) => issue.confidence >= SAFE_CONFIDENCE;

export type Dialect = "american" | "british" | "australian" | "canadian" | "indian";
export const DIALECT_NUMBERS: Record<string, number> = { american: 0, british: 1, australian: 2, canadian: 3, indian: 4 };

/** 0 replace, 1 remove, 2 insert after. */
export interface FindingSuggestion {
  kind: number;
  text: string;
}

export interface Finding {
  kind: string;
  /** Unicode code points. */
  span: { start: number; end: number };
  problem: string;
  message: string;
  suggestions: FindingSuggestion[];
}

export interface CheckerComponent {
  setup(): Promise<void>;
  setLintConfig(config: Record<string, boolean | null>): Promise<void>;
  importWords(words: string[]): Promise<void>;
  /** Forgets every word given with `importWords`. */
  clearWords(): Promise<void>;
  setDialect(dialect: number): Promise<void>;
  lint(text: string): Promise<Finding[]>;
  isLikelyEnglish(text: string): Promise<boolean>;
  dispose(): Promise<void>;
}

export type CheckerFactory = (dialect: number) => Promise<CheckerComponent>;

export const RULES_OFF = ["SpelledNumbers", "AvoidContractions", "BoringWords", "MoreAdjective", "PossessiveNoun", "AnalogAcousticBike", "AnotherThinkComing", "UseTitleCase"];
export const RULE_SETTINGS: Record<string, boolean | null> = Object.fromEntries(RULES_OFF.map((r) => [r, false]));
const DROPPED = new Set(["Enhancement", "Readability", "Redundancy", "Regionalism", "Style", "Usage"]);
const CERTAIN = new Set(["Spelling", "Formatting", "Punctuation", "Repetition", "Typo"]);
const LANGUAGE_CACHE_MAX = 2000;

export const straighten = (s: string) => s.replace(/’/g, "'");
const sameText = (a: string, b: string) => straighten(a) === straighten(b);

/** Code-point offset → UTF-16 offset. */
function utf16Offset(text: string, codePoints: number): number {
  let offset = 0;
  let n = 0;
  for (const ch of text) {
    if (n === codePoints) return offset;
    offset += ch.length;
    n++;
  }
  return offset;
}

function apostropheStyle(problem: string, text: string): "'" | "’" {
  if (problem.includes("’")) return "’";
  if (problem.includes("'")) return "'";
  const curly = (text.match(/’/g) ?? []).length;
  const straight = (text.match(/'/g) ?? []).length;
  return curly > straight ? "’" : "'";
}

export function convertFinding(finding: Finding, text: string, taken: number): GrammarIssue | null {
  if (DROPPED.has(finding.kind)) return null;
  if (finding.span.end <= finding.span.start) return null;
  const { start: from, end: to } = inUtf16(finding, text).span;
  const problem = finding.problem;
  const suggestions: string[] = [];
  for (const s of finding.suggestions) {
    let t: string;
    if (s.kind === 0) t = s.text;
    else if (s.kind === 1) t = "";
    else if (s.kind === 2) t = problem + s.text;
    else continue;
    if (/['’]/.test(t)) {
      const style = apostropheStyle(problem, text);
      t = t.replace(/['’]/g, style);
    }
    if (suggestions.some((x) => sameText(x, t))) continue;
    suggestions.push(t);
  }
  if (suggestions.length > 0 && suggestions.every((s) => sameText(s, problem))) return null;
  let confidence = 0.5;
  if (suggestions.length === 1) {
    if (suggestions[0] === "" && /\w/u.test(problem)) confidence = 0.5;
    else if (CERTAIN.has(finding.kind)) confidence = 1;
  }
  return {
    id: `${finding.kind}:${from}-${to}:${taken}`,
    from,
    to,
    text: problem,
    replacement: suggestions[0] ?? problem,
    suggestions,
    rule: finding.kind,
    message: finding.message,
    confidence,
  };
}

/** A finding with its span in UTF-16 offsets of `text` (the checker counts code points). */
function inUtf16(finding: Finding, text: string): Finding {
  const { start, end } = finding.span;
  if (text.slice(start, end) === finding.problem || !/[\u{10000}-\u{10FFFF}]/u.test(text)) return finding;
  const a = utf16Offset(text, start);
  const b = utf16Offset(text, end);
  return text.slice(a, b) === finding.problem ? { ...finding, span: { start: a, end: b } } : finding;
}

/** Texts up to this length are checked whole; longer ones in pieces of about this length. */
export const PIECE_CHARS = 8_000;
/** The longest the page works on a check before letting other work (a key) in. */
const SLICE_MS = 6;

/** The code fences of a text, found as far as a piece's search has gone: a piece never starts or ends inside one. */
class Fences {
  #closed: { from: number; to: number }[] = [];
  #open: { at: number; mark: string } | null = null;
  #scanned = 0;

  constructor(private readonly text: string) {}

  /** Finds the fences up to the line holding `pos`. */
  scanTo(pos: number): void {
    if (pos <= this.#scanned || this.#scanned >= this.text.length) return;
    const lineEnd = this.text.indexOf("\n", pos);
    const end = lineEnd < 0 ? this.text.length : lineEnd + 1;
    for (const m of this.text.slice(this.#scanned, end).matchAll(/^ {0,3}(`{3,}|~{3,})/gm)) {
      const at = this.#scanned + m.index!;
      if (!this.#open) this.#open = { at, mark: m[1] };
      else if (m[1][0] === this.#open.mark[0] && m[1].length >= this.#open.mark.length) {
        this.#closed.push({ from: this.#open.at, to: at + m[0].length });
        this.#open = null;
      }
    }
    this.#scanned = end;
  }

  /** Inside a fence (`pos` no further than scanned). */
  has(pos: number): boolean {
    if (this.#open && this.#open.at < pos) return true;
    const list = this.#closed;
    let low = 0;
    let high = list.length;
    while (low < high) {
      const mid = (low + high) >> 1;
      if (list[mid].to <= pos) low = mid + 1;
      else high = mid;
    }
    return low < list.length && list[low].from < pos;
  }
}

// Ends of paragraphs, lines that end a sentence, sentences inside a line.
const CUTS = [/\n[ \t]*\n\s*/g, /[.!?]\n/g, /[.!?] +(?=\S)/g];

export interface Piece {
  from: number;
  to: number;
  /** Where the text given to the checker with this piece starts (at or before `from`). */
  lead: number;
}

/**
 * The text cut into pieces the checker can take one at a time with the same
 * findings: at the end of a paragraph, else at a line ending a sentence, else
 * after a sentence's end inside a line, the last such place in the piece's
 * reach (else the first one after it); never inside a code fence. A text of up
 * to `size` characters stays whole. Found one piece at a time, so the page
 * never spends long on a long text at once.
 */
export function* pieces(text: string, size = PIECE_CHARS): Generator<Piece> {
  if (text.length <= size) {
    yield { from: 0, to: text.length, lead: 0 };
    return;
  }
  const fences = new Fences(text);
  const find = (pattern: RegExp, from: number, to: number, first: boolean) => {
    let found = -1;
    for (const m of text.slice(from, to).matchAll(pattern)) {
      const at = from + m.index! + m[0].length;
      if (at >= text.length || fences.has(at)) continue;
      found = at;
      if (first) break;
    }
    return found;
  };
  let start = 0;
  while (text.length - start > size) {
    fences.scanTo(start + 4 * size);
    let cut = -1;
    for (const pattern of CUTS) if (cut < 0) cut = find(pattern, start + (size >> 2), start + size, false);
    for (const pattern of CUTS) if (cut < 0) cut = find(pattern, start + size, start + 4 * size, true);
    if (cut < 0) {
      // None near (a long code fence, say): the first place after it.
      fences.scanTo(text.length);
      for (const pattern of CUTS) {
        const at = find(pattern, start + size, text.length, true);
        if (at > 0 && (cut < 0 || at < cut)) cut = at;
      }
    }
    // No place to cut at all: the rest goes as one piece.
    if (cut <= start) break;
    yield { from: start, to: cut, lead: leadOf(text, start) };
    start = cut;
  }
  yield { from: start, to: text.length, lead: leadOf(text, start) };
}

export const piecesOf = (text: string, size = PIECE_CHARS): Piece[] => [...pieces(text, size)];

/**
 * Where the text handed to the checker with a piece starts: up to two words
 * before it, so the checker reads the piece's first sentence as following
 * another, as it does in the whole text (a lowercase start is a finding only
 * there). Words that would open a block or a code span are left out.
 */
function leadOf(text: string, from: number): number {
  if (from === 0) return 0;
  const before = text.slice(Math.max(0, from - 80), from);
  for (const words of [/\S+\s+\S+\s+$/, /\S+\s+$/]) {
    const m = words.exec(before);
    if (m && !/[`~]/.test(m[0]) && !/^(?:[#>*+-]|\d+[.)]\s)/.test(m[0])) return from - m[0].length;
  }
  return from;
}

/** Paragraphs, each with the separator that ends it. */
export function paragraphsOf(text: string): { from: number; to: number }[] {
  const out: { from: number; to: number }[] = [];
  let start = 0;
  for (const m of text.matchAll(/\n[ \t]*\n\s*/g)) {
    const end = m.index! + m[0].length;
    out.push({ from: start, to: end });
    start = end;
  }
  if (start < text.length || out.length === 0) out.push({ from: start, to: text.length });
  return out;
}

const wordCount = (s: string) => (s.match(/\p{L}[\p{L}\p{M}'’-]*/gu) ?? []).length;

export interface Adapter {
  /** Null when `stale` answered true before the whole text was checked. */
  lint(text: string, stale?: () => boolean): Promise<GrammarIssue[] | null>;
  learnWord(word: string): void;
  /** The next check no longer takes the word as the user's. */
  forgetWord(word: string): void;
  setDialect(dialect: string): void;
  dispose(): void;
}

export const inertAdapter: Adapter = {
  lint: async () => [],
  learnWord: () => {},
  forgetWord: () => {},
  setDialect: () => {},
  dispose: () => {},
};

/** A piece as the checker was given it (`lead` characters before the piece itself) and its findings, in UTF-16 offsets within it. */
interface CheckedPiece {
  lead: number;
  found: Finding[];
}

export class GrammarAdapter implements Adapter {
  #checker: Promise<CheckerComponent | null> | null = null;
  #words: string[];
  #dialect: string;
  #disposed = false;
  #english = new Map<string, boolean>();
  /** What was found in each piece of the text last checked. */
  #pieces = new Map<string, CheckedPiece>();

  constructor(
    private readonly factory: CheckerFactory | null,
    dialect: string,
    words: readonly string[],
  ) {
    this.#dialect = dialect;
    this.#words = [...words];
  }

  #build(): Promise<CheckerComponent | null> {
    if (this.#checker) return this.#checker;
    this.#checker = (async () => {
      if (this.#disposed) return null;
      try {
        if (!this.factory) throw new Error("no Worker in this environment");
        const checker = await this.factory(DIALECT_NUMBERS[this.#dialect] ?? 0);
        await checker.setup();
        await checker.setLintConfig(RULE_SETTINGS);
        if (this.#words.length > 0) await checker.importWords(this.#words);
        if (this.#disposed) {
          void checker.dispose();
          return null;
        }
        return checker;
      } catch (error) {
        console.warn("could not start the grammar checker", error);
        return null;
      }
    })();
    return this.#checker;
  }

  async lint(text: string, stale: () => boolean = () => false): Promise<GrammarIssue[] | null> {
    if (text.trim() === "") return [];
    const checker = await this.#build();
    if (!checker) return [];
    // A long text goes to the checker piece by piece, and a piece it has seen
    // before is not sent again: after an edit only the piece around it is
    // checked, and the worker never holds a core for minutes while keys wait.
    const seen = this.#pieces;
    const kept = new Map<string, CheckedPiece>();
    const findings: Finding[] = [];
    const givesWay = () => {
      if (!stale()) return false;
      for (const [k, v] of kept) seen.set(k, v);
      return true;
    };
    let busySince = performance.now();
    for (const { from, to, lead } of pieces(text)) {
      // The page's own share (cutting, looking pieces up) goes in short turns, so a key never waits on it.
      if (performance.now() - busySince > SLICE_MS) {
        await new Promise((resolve) => setTimeout(resolve, 0));
        if (givesWay()) return null;
        busySince = performance.now();
      }
      const piece = text.slice(lead, to);
      const known = seen.get(piece);
      let found = known?.lead === from - lead ? known.found : undefined;
      if (found === undefined) {
        // Between pieces, a check the user has typed past gives way; what it did so far is kept.
        if (givesWay()) return null;
        try {
          // Findings in the words before the piece belong to the piece before.
          found = (await checker.lint(piece)).map((f) => inUtf16(f, piece)).filter((f) => f.span.start >= from - lead);
        } catch (error) {
          console.warn("could not check grammar", error);
          return [];
        }
        busySince = performance.now();
        // Held apart from the text it was cut from, so the cache never keeps old versions of a long pad alive.
        kept.set(text.length > PIECE_CHARS ? structuredClone(piece) : piece, { lead: from - lead, found });
      } else kept.set(piece, known!);
      for (const f of found) findings.push(lead === 0 ? f : { ...f, span: { start: f.span.start + lead, end: f.span.end + lead } });
    }
    this.#pieces = kept;
    const issues: GrammarIssue[] = [];
    for (const f of findings) {
      const issue = convertFinding(f, text, issues.length);
      if (issue) issues.push(issue);
    }
    return this.#englishOnly(checker, text, issues);
  }

  async #englishOnly(checker: CheckerComponent, text: string, issues: GrammarIssue[]): Promise<GrammarIssue[]> {
    const paragraphs = paragraphsOf(text);
    // The paragraphs are in order: a binary search, as a long pad may have thousands of both.
    const owner = (issue: GrammarIssue) => {
      let low = 0;
      let high = paragraphs.length - 1;
      while (low < high) {
        const mid = (low + high) >> 1;
        if (paragraphs[mid].to > issue.from) high = mid;
        else low = mid + 1;
      }
      return low;
    };
    const counts = new Map<number, number>();
    for (const issue of issues) counts.set(owner(issue), (counts.get(owner(issue)) ?? 0) + 1);
    const foreign = new Set<number>();
    for (const [index, count] of counts) {
      const p = text.slice(paragraphs[index].from, paragraphs[index].to);
      if (count * 2 < wordCount(p)) continue;
      let english = this.#english.get(p);
      if (english === undefined) {
        try {
          english = await checker.isLikelyEnglish(p);
        } catch (error) {
          console.warn("could not ask whether a paragraph is English", error);
          english = true;
        }
        if (this.#english.size >= LANGUAGE_CACHE_MAX) this.#english.clear();
        this.#english.set(p, english);
      }
      if (!english) foreign.add(index);
    }
    return foreign.size === 0 ? issues : issues.filter((i) => !foreign.has(owner(i)));
  }

  learnWord(word: string): void {
    const w = word.trim();
    if (w === "" || this.#words.some((x) => sameText(x, w))) return;
    this.#words.push(w);
    this.#pieces.clear();
    void this.#checker?.then((c) => c?.importWords([w]).catch((e: unknown) => console.warn("could not teach the grammar checker a word", e)));
  }

  forgetWord(word: string): void {
    const w = word.trim();
    if (!this.#words.some((x) => sameText(x, w))) return;
    this.#words = this.#words.filter((x) => !sameText(x, w));
    this.#pieces.clear();
    const words = [...this.#words];
    // The checker can only drop all taught words at once: it is taught the rest again.
    // Checks wait on this, so none runs with the word still taught.
    if (this.#checker)
      this.#checker = this.#checker.then(async (c) => {
        if (!c) return c;
        try {
          await c.clearWords();
          if (words.length > 0) await c.importWords(words);
        } catch (error) {
          console.warn("could not make the grammar checker forget a word", error);
        }
        return c;
      });
  }

  setDialect(dialect: string): void {
    if (dialect === this.#dialect) return;
    this.#dialect = dialect;
    this.#pieces.clear();
    void this.#checker?.then(async (c) => {
      if (!c) return;
      try {
        await c.setDialect(DIALECT_NUMBERS[dialect] ?? 0);
        await c.setLintConfig(RULE_SETTINGS);
        if (this.#words.length > 0) await c.importWords(this.#words);
      } catch (error) {
        console.warn("could not change the grammar checker's dialect", error);
      }
    });
  }

  dispose(): void {
    if (this.#disposed) return;
    this.#disposed = true;
    void this.#checker?.then((c) => c?.dispose());
  }
}
