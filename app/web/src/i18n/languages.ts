// The interface languages and how the page picks one.

export const LANGUAGES = [
  { code: "en", name: "English" },
  { code: "es", name: "Español" },
  { code: "fr", name: "Français" },
  { code: "de", name: "Deutsch" },
  { code: "it", name: "Italiano" },
  { code: "pt-BR", name: "Português (Brasil)" },
  { code: "nl", name: "Nederlands" },
  { code: "pl", name: "Polski" },
  { code: "tr", name: "Türkçe" },
  { code: "ru", name: "Русский" },
  { code: "uk", name: "Українська" },
  { code: "ar", name: "العربية" },
  { code: "hi", name: "हिन्दी" },
  { code: "id", name: "Bahasa Indonesia" },
  { code: "ja", name: "日本語" },
  { code: "ko", name: "한국어" },
  { code: "zh-Hans", name: "简体中文" },
] as const;

export type LanguageCode = (typeof LANGUAGES)[number]["code"];
export type LanguageChoice = LanguageCode | "system";
export type Direction = "ltr" | "rtl";

export const FALLBACK_LANGUAGE: LanguageCode = "en";
export const SUPPORTED_CODES: readonly LanguageCode[] = LANGUAGES.map((l) => l.code);

export function isSupported(code: unknown): code is LanguageCode {
  return typeof code === "string" && (SUPPORTED_CODES as readonly string[]).includes(code);
}

/** Where the page keeps the language it last showed, so that the next start shows it at once. */
export const LOCALE_KEY = "murrelet.locale";

export function readStoredLocale(): LanguageCode | null {
  try {
    const stored = globalThis.localStorage?.getItem(LOCALE_KEY);
    return isSupported(stored) ? stored : null;
  } catch {
    return null;
  }
}

export function languageDirection(code: string): Direction {
  return code === "ar" ? "rtl" : "ltr";
}

const TRADITIONAL_CHINESE_PARTS = ["hant", "tw", "hk", "mo"];

function tagParts(tag: string): string[] {
  return tag.trim().replaceAll("_", "-").toLowerCase().split("-");
}

/** One language tag to a supported code, or null. */
export function resolveTag(tag: string): LanguageCode | null {
  const [first, ...rest] = tagParts(tag);
  if (!first) return null;
  if (first === "pt") return "pt-BR";
  if (first === "zh") {
    if (rest.includes("hant")) return null;
    if (rest.includes("hans")) return "zh-Hans";
    if (rest.some((part) => ["tw", "hk", "mo"].includes(part))) return null;
    return "zh-Hans";
  }
  return SUPPORTED_CODES.find((code) => code === first) ?? null;
}

/** A Chinese tag that asks for Traditional script ("zh-Hans-TW" asks for Simplified, wherever it is used). */
function isTraditionalChinese(tag: string): boolean {
  const [first, ...rest] = tagParts(tag);
  return first === "zh" && !rest.includes("hans") && rest.some((part) => TRADITIONAL_CHINESE_PARTS.includes(part));
}

/** The first tag of the list that resolves; a bare "zh" after a Traditional Chinese tag is skipped. */
export function resolveSystemLanguages(tags: readonly string[]): LanguageCode {
  let traditionalSeen = false;
  for (const tag of tags) {
    if (typeof tag !== "string") continue;
    if (isTraditionalChinese(tag)) {
      traditionalSeen = true;
      continue;
    }
    const parts = tagParts(tag);
    if (traditionalSeen && parts.length === 1 && parts[0] === "zh") continue;
    const code = resolveTag(tag);
    if (code) return code;
  }
  return FALLBACK_LANGUAGE;
}

/** The system's languages: the override global, else the web view's preferences. */
export function systemLanguages(): string[] {
  const override = (globalThis as { __MURRELET_SYSTEM_LANGUAGES__?: unknown }).__MURRELET_SYSTEM_LANGUAGES__;
  if (Array.isArray(override) && override.length > 0 && override.every((t) => typeof t === "string")) {
    return [...(override as string[])];
  }
  const nav = (globalThis as { navigator?: Navigator }).navigator;
  if (nav?.languages && nav.languages.length > 0) return [...nav.languages];
  if (nav?.language) return [nav.language];
  return [];
}

export function effectiveLanguage(choice: string | null | undefined, system: readonly string[] = systemLanguages()): LanguageCode {
  if (choice && choice !== "system" && isSupported(choice)) return choice;
  return resolveSystemLanguages(system);
}
