import { describe, expect, it } from "vitest";
import { levenshtein } from "./words";
import { acceptanceScore, cleanReply, readApprovals, restoreDashes, SECOND_LOOK_PROMPT, secondLookUserText, selectVocabulary, systemPrompt } from "./prompts";

describe("system prompt", () => {
  it("holds the faithful spoken lines in order and nothing of the refined tier", () => {
    const p = systemPrompt("faithful", { vocabulary: [] });
    const lines = p.split("\n");
    expect(lines[0]).toBe("This is a raw transcript of someone speaking. Repair it into text that reads as written, and reply with only the repaired text.");
    expect(lines[1]).toBe("");
    expect(lines[3]).toMatch(/^- Punctuation and capitals\. The transcriber puts a full stop wherever/);
    expect(lines[4]).toBe("- Paragraphs, where the speaker moves on to a different subject. A new sentence is not a new subject.");
    expect(lines[7]).toBe("- Quotation marks around a label or wording the speaker names.");
    expect(lines[8]).toMatch(/^Also remove what the speaker took back: where they correct/);
    expect(lines).toHaveLength(15);
    expect(lines[14]).toBe("- A garbled passage you cannot be sure of stays exactly as it is, not deleted and not guessed at.");
    expect(p).not.toContain("Filler words");
  });

  it("adds the refined block, vocabulary, language before dialect, and the on-device example", () => {
    const refined = systemPrompt("refined", { vocabulary: ["Postgres", "Kathryn"], dialect: "british", punctuation: "written" });
    expect(refined.split("\n")).toHaveLength(24);
    expect(refined).toContain("- Hedges are not filler: `I feel like`");
    expect(refined).toContain("several sentences about one thing stay one paragraph.");
    expect(refined).toContain(
      "not guessed at.\n\nWords this person uses, so prefer them where a misheard word could be one of them (never a reason to change a word otherwise): Postgres, Kathryn.\n\nThis person writes British English. Spell anything you write in British English, and never respell a word they already wrote.",
    );
    const french = systemPrompt("faithful", { vocabulary: [], dialect: "british", language: "fr" });
    expect(french).toMatch(/This person writes in French\. Repair the text in French: never translate any of it, and never respell a word into English or another language\.$/);
    expect(french).not.toContain("British");
    const local = systemPrompt("faithful", { vocabulary: [], local: true });
    expect(local).toContain("start a new paragraph by leaving one blank line");
    expect(local).toContain('they called it "quick fix", the button says "Copy and clear".');
    expect(local).toMatch(/guessed at\.\n\nFor example, this transcript:\n/);
    expect(local.endsWith("The welcome video plays too loud. It should start muted.")).toBe(true);
  });
});

describe("vocabulary selection", () => {
  it.each([
    ["the post gress database", ["Postgres"], ["Postgres"]],
    ["ask Cathryn about it", ["Kathryn"], ["Kathryn"]],
    ["the ap is down", ["API"], []],
    ["the api is down", ["API"], ["API"]],
    ["", ["API"], []],
  ])("%s", (text, words, expected) => {
    expect(selectVocabulary(text, words)).toEqual(expected);
  });

  it("puts exact matches first and keeps only 12, in the list's order", () => {
    const words = Array.from({ length: 14 }, (_, i) => `word${String.fromCharCode(97 + i)}`);
    const text = words.join(" ");
    expect(selectVocabulary(text, words)).toEqual(words.slice(0, 12));
    expect(selectVocabulary("the post gress and Redis", ["Postgres", "Redis"])).toEqual(["Redis", "Postgres"]);
  });
});

// The straightforward selection, word by word against every run of tokens, kept as
// the reference the indexed one must agree with.
function referenceSelection(text: string, words: readonly string[], cap = 12): string[] {
  if (text.trim() === "" || words.length === 0 || cap <= 0) return [];
  const soundKey = (s: string) => {
    let k = s;
    for (const [a, b] of [["ph", "f"], ["ck", "k"], ["qu", "kw"], ["wh", "w"], ["x", "ks"], ["c", "k"], ["z", "s"], ["y", "i"]]) k = k.split(a).join(b);
    const collapse = (x: string) => x.replace(/(.)\1+/gu, "$1");
    k = collapse(k);
    return collapse(k.slice(0, 1) + k.slice(1).replace(/[aeiou]/g, ""));
  };
  const allowance = (n: number) => (n <= 5 ? 1 : n <= 8 ? 2 : Math.floor(n * 0.3));
  const close = (a: string, b: string) => {
    if (a === b) return true;
    const allow = allowance(Math.max(a.length, b.length));
    if (Math.abs(a.length - b.length) <= allow && levenshtein(a, b) <= allow) return true;
    const ka = soundKey(a);
    const kb = soundKey(b);
    if (ka !== "" && ka === kb) return true;
    const s = ka.length >= 4 || kb.length >= 4 ? 1 : 0;
    return Math.abs(ka.length - kb.length) <= s && levenshtein(ka, kb) <= s;
  };
  const tokens = [...text.toLowerCase().matchAll(/[\p{L}\p{N}]+/gu)].map((m) => m[0]);
  const soundsAlike = (word: string) => {
    const w = word.toLowerCase().replace(/[^\p{L}\p{N}]/gu, "");
    if (w.length < 4) return false;
    const k = word.split(/\s+/).filter(Boolean).length;
    const lengths = new Set([k - 1, k, k + 1].filter((m) => m >= 1));
    if (w.length <= 8) for (let m = 1; m <= w.length + 1; m++) lengths.add(m);
    for (const m of lengths) for (let i = 0; i + m <= tokens.length; i++) if (close(w, tokens.slice(i, i + m).join(""))) return true;
    return false;
  };
  const exact: string[] = [];
  const near: string[] = [];
  for (const raw of words) {
    const word = raw.trim();
    if (word === "") continue;
    const pattern = word.split(/\s+/).map((p) => p.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")).join("\\s+");
    if (new RegExp(`(?<![\\p{L}\\p{N}])${pattern}(?![\\p{L}\\p{N}])`, "iu").test(text)) exact.push(word);
    else if (soundsAlike(word)) near.push(word);
  }
  return [...exact, ...near].slice(0, cap);
}

// A long pad of ordinary dictation with some near-misses of dictionary words in it.
function longPad(words: number, seed: number): string {
  const pool = (
    "the a we it is was to of and in on for that this with as at be by not but so um uh " +
    "post gress cathryn kubernetes cube netties jason jayson grafana graph ana sequel reddis redis " +
    "deploy deployed pipeline pipe line tomorrow meeting notes export button settings page sync laptop " +
    "webpack web pack typescript type script philippe felipe nginx engine x zoe zoey mcallister mac alister"
  ).split(" ");
  let state = seed;
  const next = () => {
    state = (Math.imul(state, 1103515245) + 12345) & 0x7fffffff;
    return state;
  };
  const out: string[] = [];
  for (let i = 0; i < words; i++) out.push(pool[next() % pool.length] + (next() % 11 === 0 ? "." : ""));
  return out.join(" ");
}

const DICTIONARY = [
  "Postgres", "Kathryn", "Kubernetes", "JSON", "Grafana", "SQL", "Redis", "Webpack", "TypeScript", "Philippe",
  "nginx", "Zoë", "McAllister", "PagerDuty", "Terraform", "OAuth", "gRPC", "Prometheus", "Elasticsearch", "Vitest",
  "Murrelet", "Kafka", "RabbitMQ", "Dockerfile", "systemd", "WebKitGTK", "llama.cpp", "sherpa-onnx", "Piotr", "Siobhan",
  "New York", "San Francisco", "De Vries", "Ó Súilleabháin", "C++", "x86-64", "Jörg", "Anaïs", "Nguyen", "Xiaoming",
];

// Words that only a run's sound-alike key brings close: each run crosses tokens
// where the respelling, the collapsing or the vowels meet (p|h, c|k, q|u, w|h,
// held letters at a run's end, repeats across tokens, vowel-only tokens, letters
// beyond Latin and outside the first plane, digits).
const BOUNDARY_WORDS = ["Stefan", "Jaxon", "Kwik", "Wooley", "Saxon", "Terri", "Kate", "Ayla", "Søren", "𝒳abba", "x86-64", "Kipp", "Marc", "Drew", "Iraq"];

// A pad made of the pieces those boundaries are made of.
function fragmentPad(words: number, seed: number): string {
  const pieces = ["p", "h", "ph", "c", "k", "ck", "q", "u", "qu", "w", "wh", "x", "z", "y", "a", "e", "i", "o", "ee", "s", "ss", "t", "r", "n", "ø", "ß", "𝒳", "σ", "ς", "日", "4", "6", "8", "an", "na", "ma"];
  let state = seed;
  const next = () => {
    state = (state * 48271) % 2147483647;
    return state;
  };
  let pad = "";
  for (let i = 0; i < words; i++) {
    let token = pieces[next() % pieces.length];
    if (next() % 3 === 0) token += pieces[next() % pieces.length];
    pad += (i === 0 ? "" : next() % 5 === 0 ? "-" : " ") + token;
  }
  return pad;
}

// Dictionary words of the same pieces, some of two words.
function fragmentWords(count: number, seed: number): string[] {
  const pad = fragmentPad(count * 3, seed).split(/[ -]/);
  return Array.from({ length: count }, (_, i) => (i % 4 === 3 ? `${pad[3 * i]} ${pad[3 * i + 1]}${pad[3 * i + 2]}` : pad[3 * i] + pad[3 * i + 1] + pad[3 * i + 2]));
}

describe("vocabulary selection agrees with the word-by-word reference", () => {
  it.each([
    ["p|h across tokens", "ask stee p hen", BOUNDARY_WORDS, 40],
    ["c|k across tokens", "call jaa c ksoon", BOUNDARY_WORDS, 40],
    ["q|u across tokens", "a q uick one", BOUNDARY_WORDS, 40],
    ["w|h across tokens", "the w hale", BOUNDARY_WORDS, 40],
    ["a c between a and s", "saa c soon", BOUNDARY_WORDS, 40],
    ["repeats across tokens", "te e rr e e", BOUNDARY_WORDS, 40],
    ["vowel-only tokens", "k aa t ii e and a i l a a", BOUNDARY_WORDS, 40],
    ["letters beyond Latin", "søø rr eeen", BOUNDARY_WORDS, 40],
    ["repeats outside the first plane", "𝒳 𝒳𝒳𝒳 b", BOUNDARY_WORDS, 40],
    ["digits", "kks 88 66 4", BOUNDARY_WORDS, 40],
    ["p, c, w and q held at a run's end", "kii p, mmaa rr c, dd rr ee w, ii rr aa q", BOUNDARY_WORDS, 40],
    ["a key one letter longer than the word's", "ask stee p henk", ["Stefan"], 12],
    ["a key one letter longer, its last letter held to the end", "ask stiil m p", ["Stamp"], 12],
    ["a run shorter than the word, within the word's allowance", "ask promeus", ["Prometheus"], 12],
    ["a text opening and closing with punctuation, one token too few", ", sanfrancisko.", ["San Fran Cisco"], 12],
    ["a run of two tokens for a long word, by its text only", "ask elastig searsh", ["Elasticsearch"], 12],
    ["a run as long as the allowance lets, by its text only", "ask kathrynnxz", ["Kathryn"], 12],
    ["words as long as the bits hold and longer", "abcdefghijklmnop qrstuvwxyzabcdgh and the supercalifragilistic expialidocius one", ["abcdefghijklmnopqrstuvwxyzabcdef", "Supercalifragilisticexpialidocious", "abcdefghijklmnopqrstuvwxyzabcdefghijk"], 12],
    ["pieces of boundaries", fragmentPad(300, 5), fragmentWords(40, 9), 100],
    ["more pieces of boundaries", fragmentPad(300, 17), fragmentWords(40, 23), 100],
    ["case-blind letters that lower to no ASCII letter", "\u212Aubernetes and Po\u017Ftgres", DICTIONARY, 40],
    ["a word after a letter", "xredis and nginx", DICTIONARY, 40],
    ["a word before a letter", "redisx and nginx", DICTIONARY, 40],
    ["a word before a digit", "grafana9 and nginx", DICTIONARY, 40],
    ["a word after a digit", "9grafana and nginx", DICTIONARY, 40],
    ["a word after a letter outside the first plane", "𝒳redis and nginx", DICTIONARY, 40],
    ["a word before a letter outside the first plane", "redis𝒳 and nginx", DICTIONARY, 40],
    ["a word inside another, then alone", "reddis predis redis", ["Redis"], 12],
    ["a multi-word entry across tabs and lines", "san\t\n francisco and new\u00a0york", DICTIONARY, 40],
    ["short exact and near words", "the post gress database and Cathryn's notes on Redis", DICTIONARY, 12],
    ["multi-word entries and spacing", "we flew to new   york then san fransisco with de vries", DICTIONARY, 12],
    ["sound-alike keys only", "ask felipe and zoey about the reddis cache and the grafanna board", DICTIONARY, 12],
    ["punctuation inside words", "build llama cpp and sherpa onnx for x86 64 with c", DICTIONARY, 12],
    ["nothing close", "the weather is nice today", DICTIONARY, 12],
    ["a small cap", "post gress cathryn reddis grafana jayson", DICTIONARY, 3],
    ["a long pad with thirty words", longPad(1000, 7), DICTIONARY.slice(0, 30), 12],
    ["a long pad with forty words and a high cap", longPad(3000, 11), DICTIONARY, 40],
  ])(
    "%s",
    (_name, text, words, cap) => {
      expect(selectVocabulary(text, words, cap)).toEqual(referenceSelection(text, words, cap));
    },
    // The reference is the slow one: seconds for the long pads on a busy machine.
    120_000,
  );
});

describe("vocabulary selection after a long pad", () => {
  it("agrees with the reference on a short text once a long pad's memory is let go", () => {
    expect(selectVocabulary(fragmentPad(20_000, 3), DICTIONARY, 40)).toContain("Kathryn");
    const text = "ask felipe and zoey about the reddis cache and the grafanna board";
    expect(selectVocabulary(text, DICTIONARY, 40)).toEqual(referenceSelection(text, DICTIONARY, 40));
  });
});

describe("reading a reply", () => {
  it.each([
    ["```text\nFixed text.\n```", "fixed text", "Fixed text."],
    ["Here is the repaired text:\nIt works.", "it works", "It works."],
    ["Here is the repaired text:\nIt works.", "Here is the repaired text: it works", "Here is the repaired text:\nIt works."],
    ["  Sure, here you go:  \nDone.", "done", "Done."],
    ["It works.", "it works", "It works."],
  ])("cleans %j", (reply, window, expected) => {
    expect(cleanReply(reply, window)).toBe(expected);
  });

  it.each([
    ["Monday to Friday", "Monday–Friday", "Monday to Friday"],
    ["pages 5 10", "pages 5–10", "pages 5–10"],
    ["it fails sometimes", "it fails — sometimes", "it fails, sometimes"],
    ["it fails; sometimes", "it fails — sometimes", "it fails; sometimes"],
    ["it works.", "it works—", "it works."],
    ["it works", "it works—", "it works—"],
    ["a well-known thing", "a well—known thing", "a well—known thing"],
  ])("restores dashes in %j", (window, reply, expected) => {
    expect(restoreDashes(window, reply)).toBe(expected);
  });

  it.each([
    ["um um um", "Um.", 1],
    ["the cat sat", "a dog ran", 0],
    ["", "", 1],
    ["so the thing works", "The thing works.", 1],
  ])("scores %j against %j", (window, reply, score) => {
    expect(acceptanceScore(window, reply)).toBe(score);
  });
});

describe("second look", () => {
  it("numbers the items and reads the approvals", () => {
    expect(SECOND_LOOK_PROMPT.split("\n")).toHaveLength(7);
    expect(secondLookUserText([{ original: "a b", proposed: "b a" }, { original: "c", proposed: "d" }])).toBe("1.\nOriginal: a b\nRepaired: b a\n\n2.\nOriginal: c\nRepaired: d");
    expect([...readApprovals("Approved: [2]", 3)]).toEqual([1]);
    expect([...readApprovals("[0, 5]", 3)]).toEqual([]);
    expect([...readApprovals("none", 3)]).toEqual([]);
    expect([...readApprovals("[1, 3] and [2]", 3)]).toEqual([0, 2]);
  });
});

describe("vocabulary selection asked twice", () => {
  it("gives the same words for the same text, and new ones when the text or dictionary changes", () => {
    const first = selectVocabulary("ask reddis and grafanna", ["Redis", "Grafana"]);
    first.push("changed by the caller");
    expect(selectVocabulary("ask reddis and grafanna", ["Redis", "Grafana"])).toEqual(["Redis", "Grafana"]);
    expect(selectVocabulary("ask reddis", ["Redis", "Grafana"])).toEqual(["Redis"]);
    expect(selectVocabulary("ask reddis", ["Grafana"])).toEqual([]);
    expect(selectVocabulary("ask reddis", ["Redis", "Grafana"], 0)).toEqual([]);
  });
});
