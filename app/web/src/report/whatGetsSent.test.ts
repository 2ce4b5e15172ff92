import { describe, expect, it } from "vitest";
import { i18n } from "../i18n/current";
import { loadLanguage } from "../i18n/loader";
import { initTranslations } from "../i18n/setup";
import { EMPTY_DRAFT, type ReportContext } from "./body";
import { whatGetsSentRows } from "./ReportDialog";

initTranslations("en");

const context: ReportContext = {
  device: { app: "0.9.1", os: "Debian", arch: "x86_64", cpu: "Ryzen", cores: 8, memoryGb: 16, locale: "en-GB" },
  log: [],
  dictation: { source: "local", model: "parakeet", language: "en" },
};

// Every word and mark of a row comes from the language's tables, the joins between values too.
describe("what gets sent", () => {
  it.each([
    ["en", ", "],
    ["ar", "، "],
    ["ja", "、"],
  ])("in %s the hardware row is joined in the language's own way", async (language, join) => {
    await loadLanguage(language);
    await i18n.changeLanguage(language);
    // The values are isolated from the text around them; the marks between them are what is compared.
    const hardware = whatGetsSentRows(EMPTY_DRAFT, context)[5][1].replace(/[\u2066-\u2069]/g, "");
    const parts = hardware.split(join);
    expect(parts).toHaveLength(3);
    expect(parts[0]).toBe("Ryzen");
    if (join !== ", ") expect(hardware).not.toContain(", ");
  });
});
