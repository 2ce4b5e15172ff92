import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { i18n } from "./current";
import { initTranslations, applyLanguageChoice } from "./setup";
import { isLoaded, loadLanguage, resetLoadedLanguages, setTableImporter, importBundledTable } from "./loader";

beforeAll(() => initTranslations("en"));
afterEach(() => {
  setTableImporter(importBundledTable);
  resetLoadedLanguages();
  vi.restoreAllMocks();
});

describe("loading languages on demand", () => {
  it("loads the bundled Arabic tables once", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const first = loadLanguage("ar");
    expect(loadLanguage("ar")).toBe(first);
    await first;
    expect(isLoaded("ar")).toBe(true);
    expect(i18n.t("native:tray.quit", { lng: "ar" })).toBe("إنهاء");
    expect(i18n.t("history:clear.days", { lng: "ar", count: 2 })).toBe("آخر يومين");
    expect(warn).not.toHaveBeenCalled();
  });

  it("a failed table is skipped and the language still counts as loaded", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const importer = vi.fn(async (_l: string, ns: string) => {
      if (ns === "app") throw new Error("gone");
      return ns === "native" ? { tray: { quit: "Beenden" } } : {};
    });
    setTableImporter(importer);
    await loadLanguage("de");
    expect(isLoaded("de")).toBe(true);
    expect(i18n.t("native:tray.quit", { lng: "de" })).toBe("Beenden");
    await loadLanguage("de");
    expect(importer).toHaveBeenCalledTimes(12);
  });

  it("the last choice wins when an earlier one loads later", async () => {
    const gates: Record<string, () => void> = {};
    const opened: Record<string, Promise<void>> = {};
    for (const language of ["de", "fr"]) opened[language] = new Promise<void>((resolve) => (gates[language] = resolve));
    setTableImporter(async (language) => {
      await opened[language];
      return {};
    });
    expect(applyLanguageChoice("de")).toBe("de");
    expect(applyLanguageChoice("fr")).toBe("fr");
    gates.fr();
    await new Promise((r) => setTimeout(r, 0));
    gates.de();
    await new Promise((r) => setTimeout(r, 0));
    expect(i18n.language).toBe("fr");
  });

  it("an empty string in a table counts as missing", async () => {
    setTableImporter(async (_l, ns) => (ns === "native" ? { tray: { hide: "" } } : {}));
    await loadLanguage("es");
    expect(i18n.t("native:tray.hide", { lng: "es" })).toBe("Hide");
  });
});
