import i18next, { type TOptions } from "i18next";
import { isSupported, languageDirection, type Direction, type LanguageCode } from "./languages";

/** The page's one translation instance. */
export const i18n = i18next.createInstance();

export function currentLanguage(): LanguageCode {
  const language = i18n.language;
  return isSupported(language) ? language : "en";
}

export function currentDirection(): Direction {
  return languageDirection(currentLanguage());
}

/** Global lookup: "namespace:key". */
export function translate(key: string, options?: TOptions): string {
  if (!i18n.isInitialized) return key;
  return i18n.t(key, options ?? {}) as string;
}
