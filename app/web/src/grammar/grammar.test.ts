import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { convertFinding, GrammarAdapter, PIECE_CHARS, piecesOf, RULE_SETTINGS, type CheckerComponent, type Finding } from "./adapter";
import { CHECK_DELAY_MS, GrammarChecker, ignoreKey } from "./checker";

/** A checker that flags given words as spelling mistakes (code-point spans, like the real one). */
function fakeChecker(flagged: Record<string, string[]>, options: { english?: (t: string) => boolean } = {}) {
  const log: string[] = [];
  const component: CheckerComponent = {
    setup: async () => void log.push("setup"),
    setLintConfig: async (c) => void log.push(`config ${Object.keys(c).length}`),
    importWords: async (w) => void log.push(`words ${w.join(",")}`),
    clearWords: async () => void log.push("clear words"),
    setDialect: async (d) => void log.push(`dialect ${d}`),
    lint: async (text) => {
      log.push(`lint ${text}`);
      const out: Finding[] = [];
      const points = [...text];
      for (const [word, suggestions] of Object.entries(flagged)) {
        let at = text.indexOf(word);
        while (at >= 0) {
          const start = [...text.slice(0, at)].length;
          out.push({ kind: "Spelling", span: { start, end: start + [...word].length }, problem: word, message: `\`${word}\` is unknown`, suggestions: suggestions.map((s) => ({ kind: 0, text: s })) });
          at = text.indexOf(word, at + 1);
        }
      }
      void points;
      return out;
    },
    isLikelyEnglish: async (t) => {
      log.push(`english? ${t.trim()}`);
      return options.english ? options.english(t) : true;
    },
    dispose: async () => void log.push("dispose"),
  };
  return { component, log, factory: async () => component };
}

const finding = (over: Partial<Finding>): Finding => ({ kind: "Spelling", span: { start: 0, end: 4 }, problem: "dont", message: "m", suggestions: [], ...over });

describe("converting findings", () => {
  it.each([
    ["a kind that is dropped", finding({ kind: "Style", suggestions: [{ kind: 0, text: "x" }] }), "dont", null],
    ["an empty span", finding({ span: { start: 2, end: 2 } }), "dont", null],
    ["a suggestion equal to its own text", finding({ suggestions: [{ kind: 0, text: "dont" }] }), "dont", null],
  ])("skips %s", (_n, f, text, expected) => {
    expect(convertFinding(f, text, 0)).toBe(expected);
  });

  it("takes the apostrophe style of the text and drops duplicate suggestions", () => {
    const f = finding({ span: { start: 4, end: 8 }, suggestions: [{ kind: 0, text: "don't" }, { kind: 0, text: "don’t" }, { kind: 1, text: "" }, { kind: 2, text: "!" }] });
    const issue = convertFinding(f, "I’m dont know", 3)!;
    expect(issue.suggestions).toEqual(["don’t", "", "dont!"]);
    expect(issue.id).toBe("Spelling:4-8:3");
    expect(issue.confidence).toBe(0.5);
    expect(convertFinding(f, "I'm dont know", 0)!.replacement).toBe("don't");
  });

  it("maps code points to UTF-16 offsets after an emoji", () => {
    const text = "🙂 teh cat";
    const issue = convertFinding(finding({ span: { start: 2, end: 5 }, problem: "teh", suggestions: [{ kind: 0, text: "the" }] }), text, 0)!;
    expect(text.slice(issue.from, issue.to)).toBe("teh");
    expect(issue.confidence).toBe(1);
  });

  it.each([
    [["the"], "Spelling", "teh", 1],
    [["the"], "Grammar", "teh", 0.5],
    [[""], "Repetition", "the", 0.5],
    [[""], "Formatting", "  ", 1],
    [["a", "b"], "Spelling", "teh", 0.5],
  ])("confidence of %j (%s)", (suggestions, kind, problem, confidence) => {
    const f = finding({ kind, problem, span: { start: 0, end: problem.length }, suggestions: suggestions.map((text) => ({ kind: text === "" ? 1 : 0, text })) });
    expect(convertFinding(f, problem + " x", 0)!.confidence).toBe(confidence);
  });
});

describe("the adapter", () => {
  it("builds once with the rule settings and the dictionary, and leaves paragraphs that are not English", async () => {
    const fake = fakeChecker({ le: ["the"], chat: ["cat"], est: ["east"], noir: ["nor"], teh: ["the"] }, { english: (t) => !t.includes("chat") });
    const adapter = new GrammarAdapter(fake.factory, "british", ["Kubernetes"]);
    const text = "le chat est noir\n\nteh dog runs far away from here";
    const issues = (await adapter.lint(text))!;
    expect(issues.map((i) => i.text)).toEqual(["teh"]);
    expect(fake.log.slice(0, 3)).toEqual(["setup", `config ${Object.keys(RULE_SETTINGS).length}`, "words Kubernetes"]);
    // The English paragraph has few findings and is never asked about.
    expect(fake.log.filter((l) => l.startsWith("english?"))).toEqual(["english? le chat est noir"]);
    await adapter.lint(text);
    expect(fake.log.filter((l) => l.startsWith("english?"))).toHaveLength(1);
  });

  it("answers nothing when the checker cannot be built", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(await new GrammarAdapter(null, "american", []).lint("teh")).toEqual([]);
    expect(warn.mock.calls[0][0]).toMatch(/^could not/);
    warn.mockRestore();
  });
});

describe("a long text in pieces", () => {
  const sentence = (i: number) => `Sentence ${i} has teh word. `;
  const oneLine = Array.from({ length: 1500 }, (_, i) => sentence(i)).join("").trimEnd();
  const lines = Array.from({ length: 1500 }, (_, i) => sentence(i).trimEnd()).join("\n");
  const paragraphs = Array.from({ length: 300 }, (_, i) => sentence(i).repeat(5).trimEnd()).join("\n\n");
  const fence = "```\n" + "code. More code.\n".repeat(2000) + "```\n";
  const fenced = `Before the fence.\n${fence}After it. ${oneLine}`;

  it.each([
    ["one line of sentences", oneLine, /[.!?] $/],
    ["lines ending sentences", lines, /[.!?]\n$/],
    ["paragraphs", paragraphs, /\n\n$/],
    ["a long code fence", fenced, /[.!?]\s$/],
  ])("%s: cut where a sentence or paragraph ends, never inside a fence, with two words of lead on the line", (_name, text, end) => {
    const pieces = piecesOf(text);
    expect(pieces.length).toBeGreaterThan(1);
    expect(pieces[0].from).toBe(0);
    expect(pieces.at(-1)!.to).toBe(text.length);
    pieces.forEach((p, i) => {
      if (i > 0) expect(p.from).toBe(pieces[i - 1].to);
      if (i < pieces.length - 1) expect(text.slice(0, p.to)).toMatch(end);
      if (!text.slice(p.from, p.to).includes("```")) expect(p.to - p.from).toBeLessThanOrEqual(4 * PIECE_CHARS);
      const lead = text.slice(p.lead, p.from);
      expect(lead).toMatch(i === 0 ? /^$/ : /^\S+\s+\S+\s+$/);
      expect(lead).not.toMatch(/`/);
    });
    const fenceAt = text.indexOf("```");
    if (fenceAt >= 0) expect(pieces.some((p) => p.from > fenceAt && p.from < fenceAt + fence.length)).toBe(false);
    expect(piecesOf(text.slice(0, PIECE_CHARS))).toEqual([{ from: 0, to: PIECE_CHARS, lead: 0 }]);
  });

  it("finds what a whole check finds, and after an edit checks only the piece it touched", async () => {
    const fake = fakeChecker({ teh: ["the"] });
    const adapter = new GrammarAdapter(fake.factory, "american", []);
    const expected = (text: string) => [...text.matchAll(/teh/g)].map((m) => [m[0], m.index, m.index! + m[0].length]);
    const placed = (issues: { text: string; from: number; to: number }[]) => issues.map((i) => [i.text, i.from, i.to]);
    const lints = () => fake.log.filter((l) => l.startsWith("lint ")).length;
    const first = (await adapter.lint(oneLine))!;
    expect(placed(first)).toEqual(expected(oneLine));
    expect(first.map((i) => i.id).slice(0, 2)).toEqual(["Spelling:15-18:0", "Spelling:40-43:1"]);
    const sent = lints();
    expect(sent).toBe(piecesOf(oneLine).length);
    const at = oneLine.indexOf("Sentence 700 ");
    const edited = oneLine.slice(0, at) + "teh " + oneLine.slice(at);
    expect(placed((await adapter.lint(edited))!)).toEqual(expected(edited));
    expect(lints() - sent).toBe(1);
  });

  it("gives way between pieces once stale, and goes on later from the pieces it did", async () => {
    const fake = fakeChecker({ teh: ["the"] });
    const adapter = new GrammarAdapter(fake.factory, "american", []);
    const lints = () => fake.log.filter((l) => l.startsWith("lint ")).length;
    let calls = 0;
    expect(await adapter.lint(lines, () => ++calls > 2)).toBeNull();
    expect(lints()).toBe(2);
    const issues = (await adapter.lint(lines))!;
    expect(issues).toHaveLength(1500);
    expect(lints()).toBe(piecesOf(lines).length);
  });
});

describe("the checker", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function setUp(dictionary: unknown = [], words: Record<string, string[]> = { teh: ["the"], Kubernetes: ["Kubernetic"] }) {
    const fake = fakeChecker(words);
    const calls: [string, unknown][] = [];
    const checker = new GrammarChecker({
      invoke: async (cmd, args) => {
        calls.push([cmd, args]);
        if (cmd === "read_dictionary") return dictionary;
        if (cmd === "add_word") return ["Kubernetes"];
        if (cmd === "remove_word") return [];
        return null;
      },
      factory: fake.factory,
    });
    const inputs = { text: "", enabled: true, dialect: "american", language: "en", padId: "pad" };
    const type = async (text: string, more = {}) => {
      checker.setInputs({ ...inputs, text, ...more });
      await vi.advanceTimersByTimeAsync(CHECK_DELAY_MS);
    };
    return { checker, fake, calls, type, inputs };
  }

  it("checks only 400 ms after the last change, and never the same text twice in a row", async () => {
    const { checker, fake, type } = setUp();
    checker.start();
    await vi.advanceTimersByTimeAsync(0);
    for (const t of ["t", "te", "teh", "teh c"]) {
      checker.setInputs({ text: t, enabled: true, dialect: "american", language: "en", padId: "pad" });
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(fake.log.filter((l) => l.startsWith("lint"))).toEqual([]);
    await vi.advanceTimersByTimeAsync(300);
    expect(fake.log.filter((l) => l.startsWith("lint"))).toEqual(["lint teh c"]);
    expect(checker.snapshot.issues.map((i) => i.text)).toEqual(["teh"]);
    expect(checker.snapshot.issuesFor).toBe("teh c");
    await type("teh c");
    expect(fake.log.filter((l) => l.startsWith("lint"))).toHaveLength(1);
  });

  it("checks a pad long enough for pieces after the same pause, all of it", async () => {
    const { checker, fake, inputs } = setUp();
    checker.start();
    await vi.advanceTimersByTimeAsync(0);
    const text = "teh cat sat. ".repeat(Math.ceil((PIECE_CHARS * 3) / 13));
    checker.setInputs({ ...inputs, text });
    await vi.advanceTimersByTimeAsync(CHECK_DELAY_MS - 1);
    expect(fake.log.filter((l) => l.startsWith("lint"))).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.log.filter((l) => l.startsWith("lint"))).toHaveLength(piecesOf(text).length);
    expect(checker.snapshot.issues).toHaveLength(text.length / 13);
    expect(checker.snapshot.issuesFor).toBe(text);
  });

  it.each([
    ["typing went on: the newest text is checked once the running check answers", ["teh a", "teh ab", "teh abc"], ["lint teh a", "lint teh abc"], "teh abc"],
    ["typing came back to the checked text: its answer is taken, nothing is sent again", ["teh a", "teh ab", "teh a"], ["lint teh a"], "teh a"],
  ])("while a check runs, pauses send nothing more; %s", async (_name, texts, lints, shownFor) => {
    const { checker, fake, inputs } = setUp();
    // The worker answers only when the test lets it.
    const answers: (() => void)[] = [];
    const lint = fake.component.lint;
    fake.component.lint = (text) => {
      const found = lint(text);
      return new Promise((resolve) => answers.push(() => resolve(found)));
    };
    checker.start();
    await vi.advanceTimersByTimeAsync(0);
    for (const text of texts) {
      checker.setInputs({ ...inputs, text });
      await vi.advanceTimersByTimeAsync(CHECK_DELAY_MS);
    }
    const sent = () => fake.log.filter((l) => l.startsWith("lint"));
    expect(sent()).toEqual(["lint teh a"]);
    while (answers.length > 0) {
      answers.shift()!();
      await vi.advanceTimersByTimeAsync(0);
    }
    expect(sent()).toEqual(lints);
    expect(checker.snapshot.issuesFor).toBe(shownFor);
    expect(checker.snapshot.issues.map((i) => i.text)).toEqual(["teh"]);
  });

  it("shows nothing for another writing language or while off, and hides a result of another dialect", async () => {
    const { checker, type } = setUp();
    checker.start();
    await type("teh cat");
    expect(checker.snapshot.issues).toHaveLength(1);
    await type("teh cat", { language: "fr" });
    expect(checker.snapshot).toMatchObject({ issues: [], issuesFor: "" });
    checker.setInputs({ text: "teh cat", enabled: true, dialect: "british", language: "en", padId: "pad" });
    expect(checker.snapshot.issues).toEqual([]);
    await vi.advanceTimersByTimeAsync(CHECK_DELAY_MS);
    expect(checker.snapshot.issues).toHaveLength(1);
  });

  it("keeps an ignored issue hidden while its neighbours stay, until the pad is emptied", async () => {
    const { checker, type } = setUp();
    checker.start();
    await type("teh cat");
    const issue = checker.snapshot.issues[0];
    expect(ignoreKey(issue, "teh cat")).toBe("Spelling\u0000teh\u0000\u0000cat");
    checker.ignore(issue);
    expect(checker.snapshot.issues).toEqual([]);
    await type("teh cat and more");
    expect(checker.snapshot.issues).toEqual([]);
    await type("");
    await type("teh cat");
    expect(checker.snapshot.issues).toHaveLength(1);
  });

  it("waits for the dictionary, hides its words, and adds and removes words", async () => {
    const { checker, calls, type } = setUp(["Kubernetes"]);
    await type("teh Kubernetes");
    expect(calls.map((c) => c[0])).toEqual([]);
    checker.start();
    await vi.advanceTimersByTimeAsync(CHECK_DELAY_MS);
    expect(checker.snapshot.issues.map((i) => i.text)).toEqual(["teh"]);
    expect(await checker.forget("Kubernetes")).toBe(true);
    expect(checker.snapshot.dictionary).toEqual([]);
    await type("teh Kubernetes now");
    expect(checker.snapshot.issues.map((i) => i.text)).toEqual(["teh", "Kubernetes"]);
    expect(await checker.addToDictionary("  Kubernetes ")).toBe(true);
    expect(calls.at(-1)).toEqual(["add_word", { word: "Kubernetes" }]);
    expect(checker.snapshot.issues.map((i) => i.text)).toEqual(["teh"]);
    expect(checker.snapshot.dictionary).toEqual(["Kubernetes"]);
  });

  it("a removed word is underlined again at once: the running checker forgets what it was taught", async () => {
    // Like the real checker: a word it was given as the user's is never flagged.
    const taught = new Set<string>();
    const flagging = fakeChecker({ Kubernetes: ["Kubernetic"] });
    const component = {
      ...flagging.component,
      importWords: async (w: string[]) => void w.forEach((x) => taught.add(x)),
      clearWords: async () => taught.clear(),
      lint: async (text: string) => (await flagging.component.lint(text)).filter((f) => !taught.has(f.problem)),
    };
    let built = 0;
    const checker = new GrammarChecker({
      invoke: async (cmd) => (cmd === "read_dictionary" ? ["Kubernetes"] : cmd === "remove_word" ? [] : null),
      factory: async () => {
        built++;
        taught.clear();
        return component;
      },
    });
    checker.start();
    checker.setInputs({ text: "run Kubernetes", enabled: true, dialect: "american", language: "en", padId: "pad" });
    await vi.advanceTimersByTimeAsync(CHECK_DELAY_MS);
    expect(checker.snapshot.issues).toEqual([]);
    expect(await checker.forget("Kubernetes")).toBe(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(checker.snapshot.dictionary).toEqual([]);
    expect(checker.snapshot.issues.map((i) => i.text)).toEqual(["Kubernetes"]);
    expect(built).toBe(1);
  });

  it("a failed add still accepts the word but keeps the list, and reports the failure", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const checker = new GrammarChecker({
      invoke: async (cmd) => {
        if (cmd === "read_dictionary") return ["a"];
        throw "cannot create dictionary.txt: disk full";
      },
      factory: fakeChecker({ "O’Neil": [] }).factory,
    });
    checker.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(await checker.addToDictionary("O'Neil")).toBe(false);
    checker.setInputs({ text: "ask O’Neil", enabled: true, dialect: "american", language: "en", padId: "pad" });
    await vi.advanceTimersByTimeAsync(CHECK_DELAY_MS);
    expect(checker.snapshot.issues).toEqual([]);
    expect(checker.snapshot.dictionary).toEqual(["a"]);
    expect(warn.mock.calls.map((c) => c[0])).toEqual(["could not add a word to the dictionary"]);
    warn.mockRestore();
  });
});
