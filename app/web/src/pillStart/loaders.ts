// What the start pill's own script leaves out, for the page's entry script to
// hand it: the languages' tables and the Markdown preview.
import type { LanguageCode } from "../i18n/languages";
import type { StartPillLoaders } from "./startPill";

type PillTable = NonNullable<Awaited<ReturnType<StartPillLoaders["pillTexts"]>>>;
const appTables = import.meta.glob<{ default: { pill?: PillTable } }>("../i18n/locales/*/app.json");

export const startPillLoaders: StartPillLoaders = {
  async pillTexts(language: LanguageCode) {
    const load = appTables[`../i18n/locales/${language}/app.json`];
    return load ? (await load()).default.pill : undefined;
  },
  async previewText(text: string, limit: number) {
    const { previewText } = await import("../pad/text");
    return previewText(text, limit);
  },
};
