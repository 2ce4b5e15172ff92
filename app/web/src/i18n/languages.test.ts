import { describe, expect, it } from "vitest";
import { effectiveLanguage, resolveSystemLanguages, resolveTag } from "./languages";
import { isolate } from "./bidi";

describe("language resolution", () => {
  it.each([
    ["en-GB", "en"],
    ["en_GB", "en"],
    ["de-AT", "de"],
    [" FR ", "fr"],
    ["pt-PT", "pt-BR"],
    ["pt", "pt-BR"],
    ["zh", "zh-Hans"],
    ["zh-CN", "zh-Hans"],
    ["zh-Hans-TW", "zh-Hans"],
    ["zh-TW", null],
    ["zh-Hant", null],
    ["zh-HK", null],
    ["ar-EG", "ar"],
    ["xx", null],
    ["", null],
  ])("tag %j resolves to %j", (tag, code) => {
    expect(resolveTag(tag)).toBe(code);
  });

  it.each([
    [["zh-TW", "zh"], "en"],
    [["zh", "zh-TW"], "zh-Hans"],
    [["zh-Hant", "zh", "de"], "de"],
    [["zh-TW", "zh-CN"], "zh-Hans"],
    [["zh-Hans-TW"], "zh-Hans"],
    [["zh_Hans_HK", "de"], "zh-Hans"],
    [["zh-Hans-TW", "zh"], "zh-Hans"],
    [["xx", "ja-JP"], "ja"],
    [[], "en"],
  ])("system list %j resolves to %j", (list, code) => {
    expect(resolveSystemLanguages(list)).toBe(code);
  });

  it("a fixed choice wins over the system; system and unknown choices follow it", () => {
    expect(effectiveLanguage("fr", ["de"])).toBe("fr");
    expect(effectiveLanguage("system", ["de"])).toBe("de");
    expect(effectiveLanguage("klingon", ["de"])).toBe("de");
    expect(effectiveLanguage(null, [])).toBe("en");
  });
});

describe("bidirectional isolation", () => {
  const FSI = "\u2068";
  const PDI = "\u2069";
  it.each([
    ["English word in an Arabic interface", "notes", "rtl", `${FSI}notes${PDI}`],
    ["Arabic value in an English interface", "ملاحظات", "ltr", `${FSI}ملاحظات${PDI}`],
    ["Hebrew value in an English interface", "שלום", "ltr", `${FSI}שלום${PDI}`],
    ["English in English", "notes", "ltr", "notes"],
    ["Arabic in Arabic", "ملاحظات", "rtl", "ملاحظات"],
    ["a number alone", "42", "rtl", "42"],
    ["first letter decides", "12 notes ملاحظات", "rtl", `${FSI}12 notes ملاحظات${PDI}`],
    ["markup stays as text", "<img src=x>", "rtl", `${FSI}<img src=x>${PDI}`],
  ] as const)("%s", (_name, value, direction, expected) => {
    expect(isolate(value, direction)).toBe(expected);
  });
});
