// Number, size and time formats in the interface language, each formatter
// made once per kind, language and options.
import { currentLanguage, translate } from "./current";
import { systemLanguages } from "./languages";

const cache = new Map<string, unknown>();

function cached<T>(kind: string, locale: string, options: object | undefined, make: () => T): T {
  const key = `${kind}|${locale}|${JSON.stringify(options ?? {})}`;
  let found = cache.get(key) as T | undefined;
  if (found === undefined) {
    found = make();
    cache.set(key, found);
  }
  return found;
}

export function formatNumber(value: number, options?: Intl.NumberFormatOptions, language = currentLanguage()): string {
  return cached("number", language, options, () => new Intl.NumberFormat(language, options)).format(value);
}

export function formatCompact(value: number, language = currentLanguage()): string {
  return formatNumber(value, { notation: "compact", maximumFractionDigits: 0 }, language);
}

/** m:ss of whole seconds, in the language's digits (Arabic-Indic in Arabic where the engine writes them). */
export function formatClock(totalSeconds: number, language = currentLanguage()): string {
  const seconds = Math.max(0, Math.floor(Number.isFinite(totalSeconds) ? totalSeconds : 0));
  const minutes = formatNumber(Math.floor(seconds / 60), { useGrouping: false }, language);
  return `${minutes}:${formatNumber(seconds % 60, { minimumIntegerDigits: 2 }, language)}`;
}

const MEBIBYTE = 1_048_576;

export function formatSize(bytes: number, language = currentLanguage()): string {
  const megabytes = Number.isFinite(bytes) ? bytes / MEBIBYTE : 0;
  if (megabytes >= 1024) {
    return formatNumber(
      megabytes / 1024,
      { style: "unit", unit: "gigabyte", unitDisplay: "short", minimumFractionDigits: 1, maximumFractionDigits: 1 },
      language,
    );
  }
  return formatNumber(Math.round(megabytes), { style: "unit", unit: "megabyte", unitDisplay: "short", maximumFractionDigits: 0 }, language);
}

function primary(tag: string): string {
  return tag.replaceAll("_", "-").split("-")[0].toLowerCase();
}

/** The system locale that shares the interface language's primary part, for dates. */
export function dateLocale(language = currentLanguage(), system: readonly string[] = systemLanguages()): string {
  for (const tag of system) {
    if (primary(tag) !== primary(language)) continue;
    try {
      const [canonical] = Intl.getCanonicalLocales(tag.replaceAll("_", "-"));
      if (canonical) return canonical;
    } catch {
      return language;
    }
  }
  return language;
}

function toDate(stamp: string | number | Date): Date | null {
  const date = stamp instanceof Date ? stamp : new Date(stamp);
  return Number.isNaN(date.getTime()) ? null : date;
}

export function formatDate(stamp: string | number | Date, options?: Intl.DateTimeFormatOptions, locale = dateLocale()): string {
  const date = toDate(stamp);
  if (!date) return "";
  const opts = options ?? { year: "numeric", month: "short", day: "numeric" };
  return cached("date", locale, opts, () => new Intl.DateTimeFormat(locale, opts)).format(date);
}

export function formatRelativeTime(stamp: string | number | Date, now: number = Date.now(), language = currentLanguage()): string {
  const date = toDate(stamp);
  if (!date) return "";
  const seconds = (now - date.getTime()) / 1000;
  if (seconds < 60) return translate("common:time.justNow");
  const relative = (value: number, unit: Intl.RelativeTimeFormatUnit) =>
    cached("relative", language, { numeric: "always" }, () => new Intl.RelativeTimeFormat(language, { numeric: "always" })).format(
      -Math.round(value),
      unit,
    );
  if (seconds < 3600) return relative(seconds / 60, "minute");
  if (seconds < 86_400) return relative(seconds / 3600, "hour");
  if (seconds < 7 * 86_400) return relative(seconds / 86_400, "day");
  return formatDate(date);
}
