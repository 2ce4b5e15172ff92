import { describe, expect, it } from "vitest";
import { initTranslations } from "../i18n/setup";
import { computeHunks, secondLookCandidates, type RepairHunk } from "./hunks";
import { align, numberTokens, tokenize } from "./words";

initTranslations("en");

const brief = (hunks: RepairHunk[]) => hunks.map((h) => [h.kind, h.refusal, h.original, h.replacement]);

describe("tokens and alignment", () => {
  it("cuts at whitespace and after hyphen runs, merging runs without letters into the one before", () => {
    const text = "Well — it's uh-huh, O’Neil";
    const toks = tokenize(text).map((t) => [text.slice(t.start, t.end), t.norm]);
    expect(toks).toEqual([
      ["Well —", "well"],
      ["it's", "it's"],
      ["uh-", "uh"],
      ["huh,", "huh"],
      ["O’Neil", "o'neil"],
    ]);
  });

  it("keeps a first run without letters as a token of its own", () => {
    expect(tokenize("— so").map((t) => t.norm)).toEqual(["", "so"]);
  });

  it("aligns by the longest common subsequence read from the start", () => {
    expect(align(["a", "b", "c", "d"], ["a", "c", "d", "e"])).toEqual([
      [0, 0],
      [2, 1],
      [3, 2],
    ]);
    expect(align([], ["x"])).toEqual([]);
  });

  it("finds number tokens", () => {
    expect(numberTokens("at 5pm, 3.5% of $10 and −2 🙂")).toEqual(["$", "%", "-", "10", "2", "3.5", "5pm", "🙂"].sort());
  });
});

describe("hunks of a window", () => {
  const cases: { name: string; window: string; reply: string; refined?: boolean; vocabulary?: string[]; expected: unknown[] }[] = [
    {
      name: "a restarted phrase with a hesitation",
      window: "we should um we should do it",
      reply: "We should do it.",
      expected: [
        ["capitalisation", null, "we", "We"],
        ["stutter", null, "um we should ", ""],
        ["punctuation", null, "it", "it."],
      ],
    },
    {
      name: "a dropped negation",
      window: "it is not ready",
      reply: "It is ready",
      expected: [
        ["capitalisation", null, "it", "It"],
        ["polish", "negation", "not ", ""],
      ],
    },
    {
      name: "a removed hedge",
      window: "I think it works",
      reply: "It works",
      expected: [["stutter", "hedge", "I think it", "It"]],
    },
    {
      name: "a deleted name in the refined tier",
      window: "send it to Priya today",
      reply: "send it today",
      refined: true,
      vocabulary: ["priya"],
      expected: [["polish", "name", "to Priya ", ""]],
    },
    {
      name: "an invented name",
      window: "I talked to jon about it",
      reply: "I talked to John about it",
      expected: [["misheard", "name", "jon", "John"]],
    },
    {
      name: "a dropped number",
      window: "the 3 reports are late",
      reply: "the reports are late",
      expected: [["polish", "number", "3 ", ""]],
    },
    {
      name: "a number word written as digits",
      window: "meet at five",
      reply: "meet at 5",
      expected: [["numeral", null, "five", "5"]],
    },
    {
      name: "an answer",
      window: "uh-huh that works",
      reply: "That works",
      expected: [["polish", "answer", "uh-huh that", "That"]],
    },
  ];
  it.each(cases)("$name", ({ window, reply, refined, vocabulary, expected }) => {
    const hunks = computeHunks(window, reply, refined ?? false, new Set(vocabulary ?? []));
    expect(brief(hunks.filter((h) => !h.salvage))).toEqual(expected);
  });

  it("a dropped number is refused in the refined tier too", () => {
    const hunks = computeHunks("the 3 reports are late", "the reports are late", true, new Set());
    expect(hunks.every((h) => h.salvage || h.refusal !== null)).toBe(true);
  });

  it("a refused hunk whose salvage is its own text adds no salvage hunk", () => {
    const hunks = computeHunks("it is not ready", "It is ready", false, new Set());
    expect(hunks.some((h) => h.salvage)).toBe(false);
  });

  it("a refused hunk keeps the speaker's words with the reply's capitals and punctuation", () => {
    // Strict (refined): a capital after a word the reply dropped stays the speaker's.
    const strict = computeHunks("uh-huh that works", "That works.", true, new Set());
    expect(strict.find((h) => h.salvage)?.replacement).toBe("uh-huh that works.");
    const loose = computeHunks("uh-huh that works", "That works.", false, new Set());
    expect(loose.find((h) => h.salvage)?.replacement).toBe("uh-huh That works.");
  });

  it("words moved close by are refused as moved, and their sentence goes to the second look", () => {
    const window = "the report we need to send the today";
    const reply = "we need to send the report today";
    const hunks = computeHunks(window, reply, true, new Set());
    const moved = hunks.filter((h) => h.refusal === "moved");
    expect(moved.length).toBe(2);
    const candidates = secondLookCandidates(window, hunks);
    expect(candidates.map((c) => [c.original, c.proposed])).toEqual([[window, reply]]);
  });

  it("a new paragraph between two sentences is a paragraph hunk", () => {
    const hunks = computeHunks("First thing. Second thing.", "First thing.\n\nSecond thing.", false, new Set());
    expect(brief(hunks)).toEqual([["paragraph", null, " ", "\n\n"]]);
  });
});
