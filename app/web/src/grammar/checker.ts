// The grammar checker the frame holds for the pad: checks 400 ms after the
// last change (a long pad piece by piece, giving way to newer edits), keeps
// the result only for the text it was made for, and hides what the user
// accepted (dictionary words) or ignored. It also holds the page's copy of
// the user dictionary.
import { logToProgram } from "../bridge/programLog";
import type { TimerApi } from "../feedback/toasts";
import { GrammarAdapter, inertAdapter, straighten, type Adapter, type CheckerFactory, type GrammarIssue } from "./adapter";

export const CHECK_DELAY_MS = 400;
const NONE: never[] = [];

/** A text read out as a string only when a check runs (the pad hands over its document). */
export type CheckedText = string | { readonly length: number; toString(): string };

export interface GrammarInputs {
  text: CheckedText;
  enabled: boolean;
  dialect: string;
  language: string;
  padId: string;
}

export interface GrammarSnapshot {
  issues: GrammarIssue[];
  issuesFor: string;
  dictionary: string[];
}

interface Result {
  padId: string | null;
  dialect: string;
  text: string;
  issues: GrammarIssue[];
}

export interface GrammarDeps {
  invoke: (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;
  factory: CheckerFactory | null;
  timers?: TimerApi;
  /** Builds the adapter (tests give their own). */
  adapter?: (factory: CheckerFactory | null, dialect: string, words: readonly string[]) => Adapter;
}

const realTimers: TimerApi = { set: (fn, ms) => setTimeout(fn, ms), clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>) };

export const isSpellingWord = (issue: GrammarIssue) => issue.rule === "Spelling" && /^[\p{L}\p{M}'’-]+$/u.test(issue.text);

/** What identifies an ignored issue when it comes back: its rule, text and neighbours. */
export function ignoreKey(issue: GrammarIssue, text: string): string {
  const before = /\S+(?=\s*$)/.exec(text.slice(Math.max(0, issue.from - 40), issue.from))?.[0] ?? "";
  const after = /\S+/.exec(text.slice(issue.to, issue.to + 40))?.[0] ?? "";
  return [issue.rule, issue.text, before, after].map(straighten).join("\u0000");
}

function wordList(value: unknown): string[] | null {
  return Array.isArray(value) ? value.filter((w): w is string => typeof w === "string") : null;
}

export class GrammarChecker {
  #inputs: GrammarInputs = { text: "", enabled: false, dialect: "american", language: "en", padId: "" };
  #result: Result;
  #dictionary: string[] | null = null;
  #accepted = new Set<string>();
  #ignored = new Set<string>();
  #adapter: Adapter | null = null;
  #timer: unknown = null;
  #lastSent: string | null = null;
  /** The check now with the worker, if any. */
  #running: object | null = null;
  /** The inputs changed while it was. */
  #recheck = false;
  #disposed = false;
  #snapshot: GrammarSnapshot = { issues: NONE, issuesFor: "", dictionary: NONE };
  #listeners = new Set<() => void>();
  readonly #timers: TimerApi;

  constructor(private readonly deps: GrammarDeps) {
    this.#timers = deps.timers ?? realTimers;
    this.#result = { padId: null, dialect: "american", text: "", issues: [] };
  }

  start(): void {
    this.#disposed = false;
    this.deps.invoke("read_dictionary").then(
      (answer) => this.#dictionaryArrived(wordList(answer) ?? []),
      (error: unknown) => {
        logToProgram("warn", "could not read the dictionary", error);
        this.#dictionaryArrived([]);
      },
    );
  }

  dispose(): void {
    this.#disposed = true;
    this.#cancelPlan();
    this.#adapter?.dispose();
    this.#adapter = null;
  }

  get snapshot(): GrammarSnapshot {
    return this.#snapshot;
  }

  get dictionaryKnown(): boolean {
    return this.#dictionary !== null;
  }

  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  setInputs(inputs: GrammarInputs): void {
    const was = this.#inputs;
    this.#inputs = inputs;
    if (was.text === inputs.text && was.enabled === inputs.enabled && was.dialect === inputs.dialect && was.language === inputs.language && was.padId === inputs.padId) return;
    this.#changed();
  }

  #active(): boolean {
    return this.#inputs.enabled && this.#inputs.language === "en";
  }

  #dictionaryArrived(words: string[]): void {
    if (this.#disposed) return;
    this.#dictionary = words;
    for (const w of words) this.#accepted.add(straighten(w));
    this.#changed();
  }

  #changed(): void {
    if (this.#disposed) return;
    this.#syncAdapter();
    if (this.#inputs.text.length === 0) this.#ignored.clear();
    this.#publish();
    this.#cancelPlan();
    if (!this.#active() || this.#dictionary === null) return;
    this.#timer = this.#timers.set(() => {
      this.#timer = null;
      this.#checkLatest();
    }, CHECK_DELAY_MS);
  }

  /**
   * Checks the text as it is now. While a check runs, a later pause only marks
   * the text to be checked when it answers: a long pad is read out and sent to
   * the worker once per check the worker can take, not once per pause.
   */
  #checkLatest(): void {
    if (this.#running !== null) {
      this.#recheck = true;
      return;
    }
    if (!this.#active() || this.#dictionary === null) return;
    // Read out once the typing has paused, never on each key.
    const text = this.#inputs.text.toString();
    if (text !== this.#snapshot.issuesFor) this.#check(text);
  }

  #syncAdapter(): void {
    const wanted = this.#active() && this.#dictionary !== null;
    if (wanted && !this.#adapter) {
      const make = this.deps.adapter ?? ((f, d, w) => new GrammarAdapter(f, d, w));
      this.#adapter = make(this.deps.factory, this.#inputs.dialect, this.#dictionary ?? []);
    } else if (!wanted && this.#adapter) {
      this.#adapter.dispose();
      this.#adapter = null;
      this.#lastSent = null;
      // A check of the adapter let go may never answer.
      this.#running = null;
      this.#recheck = false;
    } else if (this.#adapter) this.#adapter.setDialect(this.#inputs.dialect);
  }

  /**
   * The running checker was taught the word with the dictionary: it forgets it
   * and the pad is checked again, so a removed word is underlined at once rather
   * than after a restart.
   */
  #relearn(word: string): void {
    if (this.#disposed) return;
    this.#adapter?.forgetWord(word);
    this.#publish();
    this.#cancelPlan();
    if (!this.#active() || !this.#adapter) return;
    // A check already with the worker may still know the word: its answer is let go.
    this.#running = null;
    this.#recheck = false;
    this.#check(this.#inputs.text.toString());
  }

  #check(text: string): void {
    const adapter = this.#adapter ?? inertAdapter;
    const { padId, dialect } = this.#inputs;
    this.#lastSent = text;
    const check = {};
    this.#running = check;
    // A long text is checked in pieces; once the pad has changed, the rest waits for the next pause.
    const source = this.#inputs.text;
    const stale = () => this.#running !== check || this.#inputs.text !== source || this.#inputs.dialect !== dialect || this.#inputs.padId !== padId;
    void adapter.lint(text, stale).then((issues) => {
      if (this.#running !== check) return;
      this.#running = null;
      if (this.#disposed) return;
      if (issues === null) {
        // Given way to a newer text: checked now if its pause has come, else when it comes.
        if (this.#recheck) {
          this.#recheck = false;
          this.#checkLatest();
        }
        return;
      }
      // A change waited for this answer: unless it came back to what was checked, the newer inputs are checked instead.
      if (this.#recheck) {
        this.#recheck = false;
        const { dialect: nowDialect, padId: nowPad } = this.#inputs;
        if (nowDialect !== dialect || nowPad !== padId || this.#inputs.text.toString() !== text) return this.#checkLatest();
      }
      if (this.#lastSent !== text) return;
      this.#result = { padId, dialect, text, issues: issues.filter((i) => !this.#hidden(i, text)) };
      this.#publish();
    });
  }

  #hidden(issue: GrammarIssue, text: string): boolean {
    if (isSpellingWord(issue) && this.#accepted.has(straighten(issue.text))) return true;
    return this.#ignored.has(ignoreKey(issue, text));
  }

  #cancelPlan(): void {
    if (this.#timer !== null) this.#timers.clear(this.#timer);
    this.#timer = null;
  }

  #publish(): void {
    const r = this.#result;
    const shown = this.#active() && r.padId === this.#inputs.padId && r.dialect === this.#inputs.dialect;
    const next: GrammarSnapshot = { issues: shown ? r.issues : NONE, issuesFor: shown ? r.text : "", dictionary: this.#dictionary ?? NONE };
    const s = this.#snapshot;
    if (s.issues === next.issues && s.issuesFor === next.issuesFor && s.dictionary === next.dictionary) return;
    this.#snapshot = next;
    for (const l of [...this.#listeners]) l();
  }

  ignore(issue: GrammarIssue): void {
    this.#ignored.add(ignoreKey(issue, this.#result.text));
    this.#result = { ...this.#result, issues: this.#result.issues.filter((i) => i.id !== issue.id) };
    this.#publish();
  }

  /** Resolves true when the program stored the word. */
  async addToDictionary(word: string): Promise<boolean> {
    const w = word.trim();
    if (w === "") return false;
    this.#accepted.add(straighten(w));
    this.#adapter?.learnWord(w);
    this.#result = { ...this.#result, issues: this.#result.issues.filter((i) => straighten(i.text) !== straighten(w)) };
    this.#publish();
    try {
      const list = wordList(await this.deps.invoke("add_word", { word: w }));
      if (list && list.length > 0) {
        this.#dictionary = list;
        this.#publish();
      }
      return true;
    } catch (error) {
      console.warn("could not add a word to the dictionary", error);
      return false;
    }
  }

  /** Resolves true when the program removed the word. */
  async forget(word: string): Promise<boolean> {
    this.#accepted.delete(straighten(word));
    try {
      const list = wordList(await this.deps.invoke("remove_word", { word }));
      if (list) {
        this.#dictionary = list;
        this.#relearn(word);
      }
      return true;
    } catch (error) {
      console.warn("could not remove a word from the dictionary", error);
      return false;
    }
  }
}
