import { describe, expect, it } from "vitest";
import { initTranslations } from "../i18n/setup";
import { cacheKey, CACHE_KEY, promptHash, RepairCache } from "./cache";
import { localSkipReason, runRepair, tokenEstimate, windowsOf, type Complete, type PassRequest, type RepairResult } from "./engine";
import { SECOND_LOOK_PROMPT } from "./prompts";

initTranslations("en");

const words = (n: number, word = (i: number) => `w${i}`) => Array.from({ length: n }, (_, i) => word(i)).join(" ");
const request = (text: string, more: Partial<PassRequest> = {}): PassRequest => ({ text, tier: "faithful", vocabulary: [], pass: "7", ...more });

function fake(answer: (user: string, system: string) => string | Promise<string>) {
  const calls: { system: string; user: string; pass: string }[] = [];
  const complete: Complete = async (system, user, pass) => {
    calls.push({ system, user, pass });
    return answer(user, system);
  };
  return { complete, calls };
}

describe("windows", () => {
  it("keeps 220 words in one window and cuts 221 into two with 40 words of context", () => {
    expect(windowsOf(words(220))).toEqual([{ from: 0, to: words(220).length, coreFrom: 0, coreTo: words(220).length }]);
    const text = words(221);
    const start = (i: number) => text.indexOf(` w${i}`) + 1;
    const [a, b] = windowsOf(text);
    expect(a).toEqual({ from: 0, to: text.length, coreFrom: 0, coreTo: start(220) });
    expect(b).toEqual({ from: start(180), to: text.length, coreFrom: start(220), coreTo: text.length });
    expect(windowsOf("")).toHaveLength(1);
  });

  it("the cores tile a long text", () => {
    const text = words(1000);
    const ws = windowsOf(text);
    expect(ws).toHaveLength(5);
    for (let i = 1; i < ws.length; i++) expect(ws[i].coreFrom).toBe(ws[i - 1].coreTo);
    expect(ws.at(-1)!.coreTo).toBe(text.length);
  });

  it.each([
    ["this is the text we have", "en", null],
    ["this is the text we have", "fr", "language"],
    ["je ne sais pas et il est là", undefined, "language"],
    ["это текст на русском языке", undefined, "language"],
    [words(700, () => "abcdefg"), undefined, "tooLong"],
  ])("on-device suitability of %j", (text, language, reason) => {
    expect(localSkipReason(text, language)).toBe(reason);
  });

  it("estimates tokens", () => {
    expect(tokenEstimate("hello")).toBe(2);
    expect(tokenEstimate("internationalisation")).toBe(14);
    expect(tokenEstimate("日本語")).toBe(3);
  });
});

describe("a pass", () => {
  it("asks nothing for a blank text", async () => {
    const f = fake(() => "x");
    expect(await runRepair(request("  \n"), f.complete)).toMatchObject({ edits: [], complete: true });
    expect(f.calls).toHaveLength(0);
  });

  it("applies the accepted edits and reports them as issues", async () => {
    const f = fake(() => "We should do it.");
    const result = await runRepair(request("we should um we should do it"), f.complete);
    expect(result.text).toBe("We should do it.");
    expect(result.complete).toBe(true);
    expect(result.issues.map((i) => [i.rule, i.message, i.confidence])).toEqual([
      ["Capitalisation", "Capital letter", 1],
      ["Repeated words", "Repeated or restarted words", 1],
      ["Punctuation", "Punctuation", 1],
    ]);
    expect(result.issues[0].id).toBe("repair:0:0:2");
    expect(f.calls[0].pass).toBe("7");
  });

  it.each([
    ["an empty reply", () => "   "],
    ["a reply that is no repair", () => "something else entirely different"],
  ])("%s to the only window changes nothing and is incomplete", async (_name, answer) => {
    const result = await runRepair(request("the cat sat on the mat"), fake(answer).complete);
    expect(result).toMatchObject({ text: "the cat sat on the mat", edits: [], complete: false });
  });

  it("skips a window the model finds too long, and fails when every window fails", async () => {
    const tooLong: Complete = () => Promise.reject({ kind: "tooLong" });
    expect(await runRepair(request("the cat sat"), tooLong)).toMatchObject({ edits: [], complete: false, diagnostics: { skipped: ["tooLong"] } });
    const badKey: Complete = () => Promise.reject({ kind: "badKey" });
    await expect(runRepair(request("the cat sat"), badKey)).rejects.toEqual({ kind: "badKey" });
  });

  it("on-device repair of another writing language makes no request", async () => {
    const f = fake(() => "x");
    const result = await runRepair(request(words(300), { local: true, language: "fr" }), f.complete);
    expect(f.calls).toHaveLength(0);
    expect(result).toMatchObject({ edits: [], complete: false, diagnostics: { skipped: ["language", "language"] } });
  });

  it("takes an edit only from the window whose core holds it", async () => {
    // Word 200 lies in the first window's core and the second window's context.
    const text = words(260);
    const f = fake((user) => user.replace("w200", "W200").replace("w230", "W230"));
    const result = await runRepair(request(text), f.complete);
    expect(f.calls).toHaveLength(2);
    expect(result.edits.map((e) => e.replacement)).toEqual(["W200", "W230"]);
  });

  it("with several windows, the others still apply when one fails", async () => {
    const text = words(300);
    let n = 0;
    const complete: Complete = async (_s, user) => {
      if (n++ === 0) throw { kind: "unreachable" };
      return user.replace("w250", "W250");
    };
    const result = await runRepair(request(text), complete);
    expect(result.complete).toBe(false);
    expect(result.edits.map((e) => e.replacement)).toEqual(["W250"]);
  });

  it("refined cloud repair without reordering makes no second look; with one, the approval lets it through", async () => {
    const plain = fake(() => "We should do it.");
    await runRepair(request("we should um we should do it", { tier: "refined" }), plain.complete);
    expect(plain.calls.map((c) => c.system === SECOND_LOOK_PROMPT)).toEqual([false]);

    const window = "the report we need to send the today";
    const approving = fake((_user, system) => (system === SECOND_LOOK_PROMPT ? "[1]" : "we need to send the report today"));
    const approved = await runRepair(request(window, { tier: "refined" }), approving.complete);
    expect(approving.calls).toHaveLength(2);
    expect(approved.text).toBe("we need to send the report today");

    const refusing = fake((_user, system) => (system === SECOND_LOOK_PROMPT ? "[]" : "we need to send the report today"));
    expect((await runRepair(request(window, { tier: "refined" }), refusing.complete)).text).toBe(window);
  });
});

describe("the cache", () => {
  const result = (text: string): RepairResult => ({ text, edits: [], issues: [], diagnostics: { skipped: [] }, complete: true });
  const memory = () => {
    const data = new Map<string, string>();
    return { getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v), removeItem: (k: string) => void data.delete(k), data };
  };

  it("hashes the prompt with FNV-1a in base 36 and keys on model, tier, prompt and text", () => {
    expect(promptHash("abc")).toBe("7aigaz");
    expect(cacheKey("local", "faithful", "abc", "hi")).toBe("19\u0000local\u0000faithful\u00007aigaz\u0000hi");
  });

  it("evicts by first insertion, survives a reload and drops what it cannot read", () => {
    const store = memory();
    const cache = new RepairCache(store);
    for (let i = 0; i < 8; i++) cache.store(`k${i}`, result(`t${i}`));
    cache.lookup("k0");
    cache.store("k8", result("t8"));
    expect(cache.lookup("k0")).toBeUndefined();
    const again = new RepairCache(store);
    expect(again.size).toBe(8);
    expect(again.lookup("k8")?.text).toBe("t8");
    again.clear();
    expect(new RepairCache(store).size).toBe(0);

    for (const raw of ["not json", "{}", JSON.stringify([{ key: 1, result: {} }, { key: "ok", result: { text: "t" } }, { key: "x", result: {} }])]) {
      store.data.set(CACHE_KEY, raw);
      expect(new RepairCache(store).size).toBe(raw.includes("ok") ? 1 : 0);
    }
  });
});
