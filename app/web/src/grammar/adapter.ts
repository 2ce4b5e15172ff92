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
  let { start: from, end: to } = finding.span;
  if (to <= from) return null;
  if (text.slice(from, to) !== finding.problem && /[\u{10000}-\u{10FFFF}]/u.test(text)) {
    const a = utf16Offset(text, from);
    const b = utf16Offset(text, to);
    if (text.slice(a, b) === finding.problem) [from, to] = [a, b];
  }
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
  lint(text: string): Promise<GrammarIssue[]>;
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

export class GrammarAdapter implements Adapter {
  #checker: Promise<CheckerComponent | null> | null = null;
  #words: string[];
  #dialect: string;
  #disposed = false;
  #english = new Map<string, boolean>();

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

  async lint(text: string): Promise<GrammarIssue[]> {
    if (text.trim() === "") return [];
    const checker = await this.#build();
    if (!checker) return [];
    let findings: Finding[];
    try {
      findings = await checker.lint(text);
    } catch (error) {
      console.warn("could not check grammar", error);
      return [];
    }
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
    void this.#checker?.then((c) => c?.importWords([w]).catch((e: unknown) => console.warn("could not teach the grammar checker a word", e)));
  }

  forgetWord(word: string): void {
    const w = word.trim();
    if (!this.#words.some((x) => sameText(x, w))) return;
    this.#words = this.#words.filter((x) => !sameText(x, w));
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
