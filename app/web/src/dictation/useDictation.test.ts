import { describe, expect, it } from "vitest";
import { dictationSetUp, pillLines, takeOverPlan } from "./useDictation";

describe("the pill's lines", () => {
  const lines = [
    { id: 1, text: "first piece." },
    { id: 2, text: "Second piece." },
  ];
  it.each([
    ["still listening: the pieces as they came", "listening", "Before. first piece. Second piece.", lines],
    ["settled, the pieces still end the text", "settled", "Before.  first piece.\nSecond piece.", lines],
    ["settled after a repair changed them: one line", "settled", "Before, first piece; second piece.", [{ id: 2, text: "Before, first piece; second piece." }]],
  ])("%s", (_name, phase, dictated, expected) => {
    expect(pillLines(lines, dictated, phase as never)).toEqual(expected);
  });

  it("a long repaired text keeps its last 160 characters, from a word's start", () => {
    const words = Array.from({ length: 60 }, (_, i) => `w${i}`).join(" ");
    const [line] = pillLines(lines, words, "settled");
    expect([...line.text].length).toBeLessThanOrEqual(160);
    expect(words.endsWith(line.text)).toBe(true);
    expect(words.includes(` ${line.text}`)).toBe(true);
  });
});

describe("dictation set-up", () => {
  const keys = (known: boolean, has: Record<string, boolean> = {}) => ({ known, has });
  it.each([
    ["off", { dictationEnabled: false }, { ready: null, downloading: false }, keys(false), { target: null, ready: false, known: true }],
    ["model unknown yet", { dictationEnabled: true }, { ready: null, downloading: false }, keys(false), { target: null, ready: false, known: false }],
    ["model missing", { dictationEnabled: true }, { ready: false, downloading: false }, keys(false), { target: "dictationModel", ready: false, known: true }],
    ["model ready", { dictationEnabled: true }, { ready: true, downloading: false }, keys(false), { target: null, ready: true, known: true }],
    ["cloud, keys not read", { dictationEnabled: true, transcriptionProvider: "openai" }, { ready: false, downloading: false }, keys(false), { target: null, ready: false, known: false }],
    ["cloud without a key", { dictationEnabled: true, transcriptionProvider: "openai" }, { ready: false, downloading: false }, keys(true), { target: "transcriptionKey", ready: false, known: true }],
    ["cloud with a key", { dictationEnabled: true, transcriptionProvider: "openai" }, { ready: false, downloading: false }, keys(true, { openai: true }), { target: null, ready: true, known: true }],
  ])("%s", (_name, record, model, k, expected) => {
    expect(dictationSetUp(record, model, k)).toMatchObject(expected);
  });
});

describe("a page loaded again under a dictation", () => {
  it.each([
    ["nothing was sent yet: the words start their paragraph", "Notes.", [], { mode: "end", missing: [] }],
    ["all that was sent is in the pad: later words join it", "Notes.\n\nWe went to the", ["We went", "to the"], { mode: "continue", missing: [] }],
    ["the last piece was not kept: it is put back first", "Notes.\n\nWe went", ["We went", "to the"], { mode: "continue", missing: ["to the"] }],
    ["none was kept: all go back as a new paragraph", "Notes.", ["We went", "to the"], { mode: "end", missing: ["We went", "to the"] }],
    ["a word that only ends like the piece is not it", "Notes about onto the", ["to the"], { mode: "end", missing: ["to the"] }],
    ["spacing and line breaks in the pad do not matter", "We  went\nto the\n", ["We went", "to the"], { mode: "continue", missing: [] }],
    ["a piece that hugs the one before", "We went, then", ["We went", ", then"], { mode: "continue", missing: [] }],
    ["words dictated at the caret go on where they stand", "Intro. We went to the shop. Outro.", ["We went", "to the"], { mode: "continue", at: 21, missing: [] }],
    ["at the caret, a piece not kept goes back there", "Intro. We went shop. Outro.", ["We went", "to the"], { mode: "continue", at: 14, missing: ["to the"] }],
    ["regular-expression marks in the words are only text", "Cost (a+b)? Yes", ["(a+b)?"], { mode: "continue", at: 11, missing: [] }],
  ])("%s", (_name, pad, delivered, plan) => {
    expect(takeOverPlan(pad, delivered)).toEqual(plan);
  });
});
