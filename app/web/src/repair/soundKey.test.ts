import { describe, expect, it } from "vitest";
import { soundKey } from "./soundKey";

// The key as a sequence of whole-text passes, the form the stream must equal.
function passesKey(s: string): string {
  let k = s;
  for (const [a, b] of [["ph", "f"], ["ck", "k"], ["qu", "kw"], ["wh", "w"], ["x", "ks"], ["c", "k"], ["z", "s"], ["y", "i"]]) k = k.replaceAll(a, b);
  const collapse = (x: string) => x.replace(/(.)\1+/gu, "$1");
  k = collapse(k);
  return collapse(k.slice(0, 1) + k.slice(1).replace(/[aeiou]/g, ""));
}

describe("sound-alike key", () => {
  it.each([
    ["philippe", "flp"],
    ["felipe", "flp"],
    ["quick", "kwk"],
    ["whale", "wl"],
    ["jackson", "jksn"],
    ["saxon", "sksn"],
    ["quh", "kw"],
    ["cqu", "kw"],
    ["pph", "pf"],
    ["wqcp", "wqkp"],
    ["aeiou", "a"],
    ["𝒳𝒳abba", "𝒳b"],
    ["x8664", "ks864"],
    ["søren", "sørn"],
    ["", ""],
  ])("%s is %s", (text, key) => {
    expect(soundKey(text)).toBe(key);
    expect(passesKey(text)).toBe(key);
  });

  it("equals the passes for every text of up to four of the letters they touch", () => {
    const letters = ["p", "h", "c", "k", "q", "u", "w", "x", "z", "y", "a", "s", "ø", "𝒳"];
    let texts = [""];
    const wrong: string[][] = [];
    for (let length = 1; length <= 4; length++) {
      texts = texts.flatMap((t) => letters.map((l) => t + l));
      for (const t of texts) if (soundKey(t) !== passesKey(t)) wrong.push([t, soundKey(t), passesKey(t)]);
    }
    expect(wrong).toEqual([]);
  });
});
