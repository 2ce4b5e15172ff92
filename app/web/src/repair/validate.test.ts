import { describe, expect, it } from "vitest";
import { applyEdits, dropsNegation, protectedSpans, validate, type ProposedChange } from "./validate";

function change(text: string, target: string, replacement: string, kind = "grammar", nth = 0): ProposedChange {
  let from = -1;
  for (let i = 0; i <= nth; i++) from = text.indexOf(target, from + 1);
  return { from, to: from + target.length, original: target, replacement, kind };
}

function run(text: string, changes: ProposedChange[], approved: { from: number; to: number }[] = []) {
  const out = validate(text, changes, "faithful", protectedSpans(text), approved);
  return { text: applyEdits(text, out.edits), reasons: out.rejections.map((r) => r.reason), edits: out.edits };
}

describe("protected spans", () => {
  it.each([
    ["run `npm ci` now", "code", "`npm ci`"],
    ["see https://example.org/a?b=1 today", "url", "https://example.org/a?b=1"],
    ["open example.com/docs please", "url", "example.com/docs"],
    ["in ~/notes/today it is", "path", "~/notes/today"],
    ["ask @sam.k later", "handle", "@sam.k"],
    ["- item one", "markup", "-"],
    ["## Title", "markup", "##"],
    ["edit src/main.tsx first", "filename", "src/main.tsx"],
    ["```\ncode here\n```\nafter", "code", "```\ncode here\n```"],
    ["line  \nnext", "markup", "  "],
  ])("%j", (text, kind, covered) => {
    const spans = protectedSpans(text);
    expect(spans.some((s) => s.kind === kind && text.slice(s.from, s.to) === covered)).toBe(true);
  });
});

describe("validation", () => {
  it("rejects changes in protected text, also after adjusting", () => {
    const text = "run `npm ci` now and see src/main.tsx";
    expect(run(text, [change(text, "npm", "npx")]).reasons).toEqual(["protected"]);
    expect(run(text, [change(text, "main", "Main")]).reasons).toEqual(["protected"]);
    const list = "- item one";
    expect(run(list, [change(list, "- item", "Item", "capitalisation")]).reasons).toEqual(["protected"]);
  });

  it.each([
    ["um, we go.", "um", "", "disfluency", "We go."],
    ["we sent the report today", "sent", "send the report", "grammar", "we send the report today"],
    ["it is done, right", "done", "done.", "punctuation", "it is done. right"],
    ["say it, please", "it", "it,", "punctuation", "say it, please"],
    ["and um then it", "um", "", "disfluency", "and then it"],
  ])("adjusts %j", (text, target, replacement, kind, expected) => {
    expect(run(text, [change(text, target, replacement, kind)]).text).toBe(expected);
  });

  it.each([
    ["uh-huh that works", "uh", "disfluency", "protected"],
    ["well mm that works", "mm", "disfluency", "protected"],
    ["it is not ready", "not ready", "polish", "negation"],
    ["the quick fox", "quick fox", "grammar", "reordering"],
    ["it works", "nothing", "grammar", "unanchored"],
    ["it works", "works", "grammar", "no-op"],
    ["it works", "works", "bogus", "kind-unknown"],
  ])("rejects in %j", (text, target, kind, reason) => {
    const replacement = reason === "no-op" ? target : reason === "reordering" ? "fox quick" : reason === "negation" ? "ready" : kind === "bogus" ? "run" : "";
    const c = reason === "unanchored" ? { from: 0, to: 2, original: "no", replacement: "x", kind } : change(text, target, replacement, kind);
    expect(run(text, [c]).reasons).toEqual([reason]);
  });

  it("lets an approved reordering through and rejects malformed or out-of-range changes", () => {
    const text = "the quick fox";
    expect(run(text, [change(text, "quick fox", "fox quick")], [{ from: 0, to: text.length }]).text).toBe("the fox quick");
    expect(run(text, [{ from: 2, to: 1, original: "", replacement: "", kind: "grammar" }]).reasons).toEqual(["malformed"]);
    expect(run(text, [{ from: 0, to: 99, original: "", replacement: "", kind: "grammar" }]).reasons).toEqual(["out-of-bounds"]);
  });

  it("keeps the shorter of two overlapping changes", () => {
    const text = "we go there now";
    const out = run(text, [change(text, "go there", "went there"), change(text, "go", "went")]);
    expect(out.reasons).toEqual(["overlap"]);
    expect(out.text).toBe("we went there now");
  });

  it("rejects an unpaired quote and curls straight quotes where the paragraph is curly", () => {
    const text = "she said hello to me";
    expect(run(text, [change(text, "hello", '"hello')]).reasons).toEqual(["unpaired-quote"]);
    const curly = "the “quick fix” and the resume sync";
    expect(run(curly, [change(curly, "resume sync", '"resume sync"')]).text).toBe("the “quick fix” and the “resume sync”");
  });

  it("rejects the whole set when the text would grow by more than 15%", () => {
    const text = "one two three four five six";
    const out = run(text, [change(text, "one", "one and a"), change(text, "six", "six more")]);
    expect(out.edits).toEqual([]);
    expect(out.reasons).toEqual(["length", "length"]);
  });

  it.each([
    ["it is not ready", "it is ready", true],
    ["it isn't ready", "it is ready", true],
    ["not not now", "not now", false],
    ["it is not ready", "it is not quite ready", false],
    ["no", "", false],
  ])("drops a negation: %j → %j", (a, b, expected) => {
    expect(dropsNegation(a, b)).toBe(expected);
  });
});
