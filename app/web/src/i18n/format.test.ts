import { beforeAll, describe, expect, it } from "vitest";
import { initTranslations } from "./setup";
import { dateLocale, formatClock, formatDate, formatRelativeTime, formatSize } from "./format";

beforeAll(() => initTranslations("en"));

describe("formatSize", () => {
  it.each([
    [1_073_741_824, "1.0 GB"],
    [1_610_612_736, "1.5 GB"],
    [1024 * 1_048_576 - 1, "1,024 MB"],
    [524_288, "1 MB"],
    [400_000, "0 MB"],
    [0, "0 MB"],
    [Number.NaN, "0 MB"],
    [Number.POSITIVE_INFINITY, "0 MB"],
  ])("%d bytes is %j", (bytes, text) => {
    expect(formatSize(bytes, "en")).toBe(text);
  });

  it("follows the language", () => {
    expect(formatSize(1_610_612_736, "de")).toBe("1,5\u00a0GB");
  });
});

describe("formatRelativeTime", () => {
  const now = Date.parse("2026-03-10T12:00:00Z");
  it.each([
    ["not a time", ""],
    ["2026-03-10T11:59:30Z", "Just now"],
    ["2026-03-10T12:05:00Z", "Just now"],
    ["2026-03-10T11:58:00Z", "2 minutes ago"],
    ["2026-03-10T11:00:00Z", "1 hour ago"],
    ["2026-03-09T12:00:00Z", "1 day ago"],
    ["2026-03-04T12:00:00Z", "6 days ago"],
  ])("%s", (stamp, text) => {
    expect(formatRelativeTime(stamp, now, "en")).toBe(text);
  });

  it("from seven days on it is a date", () => {
    expect(formatRelativeTime("2026-03-01T12:00:00Z", now, "en")).toBe(formatDate("2026-03-01T12:00:00Z", undefined, "en"));
  });
});

describe("dateLocale", () => {
  it.each([
    ["en", ["en_GB", "de"], "en-GB"],
    ["en", ["de-DE"], "en"],
    ["de", ["en-US", "de-AT"], "de-AT"],
    ["en", ["en-!!"], "en"],
  ])("%s with system %j formats dates as %s", (language, system, locale) => {
    expect(dateLocale(language as "en", system)).toBe(locale);
  });
});

describe("numbers inside translated texts", () => {
  it("go through the language's number format, as every other number shown", async () => {
    const { i18n } = await import("./current");
    const arabic = (await import("./locales/ar/history.json")).default;
    i18n.addResourceBundle("ar", "history", arabic, true, true);
    const fixed = i18n.getFixedT("ar", "history");
    const formatted = new Intl.NumberFormat("ar").format(1500);
    for (const key of ["clear.hours", "clear.days", "clear.weeks"]) {
      expect(fixed(key, { count: 1500 }), key).toContain(formatted);
    }
  });
});

describe("formatClock", () => {
  it.each([
    [65, "en", "1:05"],
    [65, "ar-u-nu-arab", "١:٠٥"],
    [600_000 / 1000 * 12, "en", "120:00"],
    [12_345 * 60, "en", "12345:00"],
    [-3, "en", "0:00"],
    [Number.NaN, "ar-u-nu-arab", "٠:٠٠"],
  ])("%d s in %s reads %s", (seconds, language, text) => expect(formatClock(seconds, language as "en")).toBe(text));
});
