import { describe, expect, it } from "vitest";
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
