// Interface language: start-up, switching and the texts handed to the program.
import { initReactI18next } from "react-i18next";
import { hasHost, invokeCommand } from "../bridge/bridge";
import { isolate } from "./bidi";
import { currentDirection, currentLanguage, i18n, translate } from "./current";
import { effectiveLanguage, isSupported, languageDirection, LOCALE_KEY, readStoredLocale, SUPPORTED_CODES, type LanguageChoice, type LanguageCode } from "./languages";

import { isLoaded, loadLanguage } from "./loader";
import { english } from "./locales/en";
import { NAMESPACES } from "./namespaces";

let currentChoice: LanguageChoice = "system";
let pendingTarget: LanguageCode = "en";

function storeLocale(code: LanguageCode): void {
  try {
    globalThis.localStorage?.setItem(LOCALE_KEY, code);
  } catch {
    // the next launch starts from the system languages instead
  }
}

function applyDocumentLanguage(): void {
  const doc = globalThis.document;
  if (!doc) return;
  const language = currentLanguage();
  doc.documentElement.lang = language;
  doc.documentElement.dir = languageDirection(language);
}

/** Sends the tray and window-gone texts of the current language to the program. */
export function pushNativeLabels(): void {
  if (!hasHost()) return;
  const labels = {
    trayOpen: translate("native:tray.open"),
    trayHide: translate("native:tray.hide"),
    traySettings: translate("native:tray.settings"),
    trayQuit: translate("native:tray.quit"),
    windowGone: translate("native:windowGone"),
  };
  invokeCommand("set_native_labels", { labels }).catch((error: unknown) => console.warn("could not relabel the tray", error));
}

/** Initialises the translation library synchronously with English (no switching). */
export function initTranslations(startLanguage: LanguageCode): void {
  if (i18n.isInitialized) return;
  void i18n.use(initReactI18next).init({
    resources: { en: english },
    lng: startLanguage,
    fallbackLng: "en",
    supportedLngs: [...SUPPORTED_CODES],
    nonExplicitSupportedLngs: false,
    load: "currentOnly",
    ns: [...NAMESPACES],
    defaultNS: "common",
    initAsync: false,
    returnEmptyString: false,
    returnNull: false,
    interpolation: {
      // The escape step isolates bidirectional values; nothing is escaped for
      // markup because the page only ever renders text nodes.
      escapeValue: true,
      escape: (value: unknown) => isolate(value, currentDirection()),
    },
    react: { useSuspense: false },
  });
}

/**
 * Runs when the page's script loads; resolves once the start language's tables
 * have loaded or failed (the page renders only then).
 */
export async function startTranslations(): Promise<void> {
  const start = readStoredLocale() ?? effectiveLanguage("system");
  pendingTarget = start;
  initTranslations(start);
  i18n.on("languageChanged", () => {
    applyDocumentLanguage();
    pushNativeLabels();
  });
  applyDocumentLanguage();
  pushNativeLabels();
  if (!isLoaded(start)) {
    await loadLanguage(start);
    if (currentLanguage() === start) {
      // Re-apply so components and the program see the loaded tables.
      await i18n.changeLanguage(start);
      pushNativeLabels();
    }
  }
  globalThis.addEventListener?.("languagechange", () => {
    if (currentChoice === "system") void applyLanguageChoice("system");
  });
}

async function switchTo(language: LanguageCode): Promise<void> {
  if (i18n.language !== language) await i18n.changeLanguage(language);
  applyDocumentLanguage();
}

/** Applies the user's choice; returns the resolved language (switching may finish later). */
export function applyLanguageChoice(choice?: LanguageChoice | string | null): LanguageCode {
  currentChoice = choice && (choice === "system" || isSupported(choice)) ? (choice as LanguageChoice) : "system";
  const target = effectiveLanguage(currentChoice);
  pendingTarget = target;
  storeLocale(target);
  if (isLoaded(target)) {
    void switchTo(target);
  } else {
    void loadLanguage(target).then(() => {
      if (pendingTarget === target) void switchTo(target);
    });
  }
  return target;
}

export function currentLanguageChoice(): LanguageChoice {
  return currentChoice;
}
