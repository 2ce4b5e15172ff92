import { describe, expect, it } from "vitest";
import { mergePresence } from "./listKit";
import { markPartial } from "./records";
import type { HistoryEntry, Recording } from "./records";
import { readEntries, readRecordings } from "./records";
import { entryShows, entryText, languageLabel, recordingText, splitMatches } from "./rowText";

const entry = (extra: Partial<HistoryEntry>): HistoryEntry => ({
  id: "e",
  created_at: "",
  last_seen_at: "",
  words: 1,
  chars: 1,
  pinned: false,
  preview: "",
  dictated: false,
  label: null,
  ...extra,
});

describe("splitMatches", () => {
  it.each([
    ["Milk and MILK", "milk", [["Milk", true], [" and ", false], ["MILK", true]]],
    ["aaa", "aa", [["aa", true], ["a", false]]],
    ["text", "  ", [["text", false]]],
    ["", "x", [["", false]]],
    // Lower-casing changes the length: nothing is marked rather than the wrong letters.
    ["İstanbul", "stan", [["İstanbul", false]]],
    ["<b>x</b>", "<b>", [["<b>", true], ["x</b>", false]]],
  ])("%j by %j", (text, query, runs) => {
    expect(splitMatches(text, query).map((r) => [r.text, r.marked])).toEqual(runs);
  });
});

describe("entry titles", () => {
  it.each([
    // [entry, query, cached, title, hasMore]
    [{ preview: "# Heading\nmore" }, "", null, "Heading", true],
    [{ preview: "\n\n  one line  ", words: 2 }, "", null, "one line", true],
    [{ preview: "one line", words: 2 }, "", null, "one line", false],
    [{ preview: "short", words: 9 }, "", null, "short", true],
    [{ preview: "x".repeat(80) }, "", null, "x".repeat(80), true],
    [{ preview: "Buy bread", label: "Groceries", words: 5 }, "", null, "Groceries", true],
    [{ preview: "Buy milk", label: "Groceries" }, "milk", null, "Buy milk", false],
    [{ preview: "Buy milk", label: "Groceries", words: 2 }, "groc", null, "Groceries", true],
    [{ preview: "same", words: 1 }, "", "same", "same", false],
    [{ unread: true, preview: "x" }, "", null, "Could not be read yet", false],
  ] as [Partial<HistoryEntry>, string, string | null, string, boolean][])("%j / %j", (fields, query, cached, title, hasMore) => {
    const t = entryText(entry(fields), query, cached, "Could not be read yet");
    expect(t.title).toBe(title);
    expect(t.hasMore).toBe(hasMore);
  });

  it("names rows by their first 40 characters", () => {
    expect(entryText(entry({ preview: "a".repeat(60) }), "", null, "").name).toHaveLength(40);
  });

  it("filters by label, cached text, preview or the program's matches", () => {
    const e = entry({ id: "x", preview: "first", label: "Lbl" });
    const f = (query: string, text: string | null, matches: Set<string> | null = null, pinnedOnly = false) => entryShows(e, text, { query, pinnedOnly, matches });
    expect(f("lbl", null)).toBe(true);
    expect(f("deep", "first\ndeep word")).toBe(true);
    expect(f("deep", null)).toBe(false);
    expect(f("deep", null, new Set(["x"]))).toBe(true);
    expect(f("", null, null, true)).toBe(false);
  });
});

describe("recording titles and languages", () => {
  const rec = (extra: Partial<Recording>): Recording => ({
    id: "r",
    startedAtMs: 0,
    durationMs: 0,
    bytes: 0,
    status: "completed",
    source: null,
    language: null,
    entryId: null,
    preview: null,
    hasMore: false,
    pinned: false,
    label: null,
    ...extra,
  });
  const texts = { notTranscribed: "Not transcribed.", nothingCameBack: "Nothing came back." };
  it.each([
    [{ status: "recording" as const }, "Not transcribed."],
    [{ preview: "   " }, "Nothing came back."],
    [{ preview: " said " }, "said"],
    [{ preview: "said", label: "Name" }, "Name"],
  ])("%j", (fields, title) => expect(recordingText(rec(fields), "", texts).title).toBe(title));

  it.each([
    [null, null],
    ["", null],
    ["en", "EN"],
    ["de", "German"],
    ["zh-hans", "ZH-HANS"],
  ])("%j shows as %j", (code, shown) => expect(languageLabel(code, "en")).toBe(shown));
});

describe("reading the program's lists", () => {
  it("drops rows without a usable id and makes hostile fields harmless", () => {
    const entries = readEntries([
      { id: "a", preview: 5, label: { x: 1 }, words: -3, pinned: "yes" },
      { id: "" },
      { id: "a" },
      null,
      { id: 7 },
    ]);
    expect(entries).toEqual([
      { id: "a", created_at: "", last_seen_at: "", words: 0, chars: 0, pinned: false, preview: "", dictated: false, label: null },
    ]);
    expect(readRecordings([{ id: "r", status: "weird", durationMs: Number.NaN }])[0]).toMatchObject({ status: "completed", durationMs: 0 });
    expect(() => readEntries({ not: "a list" })).toThrow();
  });
});

describe("rows that come and go", () => {
  const memory = <T,>() => ({ rendered: [] as never[] as import("../history/listKit").PresenceRow<T>[], seen: new Set<string>(), leftAt: new Map<string, number>(), first: true });
  const keys = (rows: { key: string; leaving: boolean; arrived: boolean }[]) => rows.map((r) => `${r.key}${r.leaving ? "-" : ""}${r.arrived ? "+" : ""}`);
  const id = (s: string) => s;

  it("keeps a vanished row in place while it leaves, marks only new rows as arrived, then drops it", () => {
    const m = memory<string>();
    expect(keys(mergePresence(m, [], id, 0, 140))).toEqual([]);
    expect(keys(mergePresence(m, ["a", "b", "c"], id, 0, 140))).toEqual(["a", "b", "c"]);
    expect(keys(mergePresence(m, ["n", "a", "c"], id, 10, 140))).toEqual(["n+", "a", "b-", "c"]);
    expect(keys(mergePresence(m, ["n", "a", "c"], id, 200, 140))).toEqual(["n+", "a", "c"]);
    // A key seen before is never new again.
    expect(keys(mergePresence(m, ["b", "n", "a", "c"], id, 300, 140))).toEqual(["b", "n+", "a", "c"]);
  });

  it("rows that complete a list still loading belong to the first list; later ones arrive", () => {
    const m = memory<string>();
    expect(keys(mergePresence(m, markPartial(["c", "b"]), id, 0, 140))).toEqual(["c", "b"]);
    expect(keys(mergePresence(m, ["c", "b", "a"], id, 10, 140))).toEqual(["c", "b", "a"]);
    expect(keys(mergePresence(m, ["d", "c", "b", "a"], id, 20, 140))).toEqual(["d+", "c", "b", "a"]);
  });

  it("keeps the row shown for a record that came back unchanged, and a new one for a changed record", () => {
    const m = memory<HistoryEntry>();
    const byId = (e: HistoryEntry) => e.id;
    const [a, b] = mergePresence(m, [entry({ id: "a" }), entry({ id: "b" })], byId, 0, 140);
    const [a2, b2] = mergePresence(m, [entry({ id: "a" }), entry({ id: "b", pinned: true })], byId, 10, 140);
    expect(a2).toBe(a);
    expect(b2).not.toBe(b);
    expect(b2.item.pinned).toBe(true);
  });

  it("drops a vanished row at once without motion", () => {
    const m = memory<string>();
    mergePresence(m, ["a", "b"], id, 0, 0);
    expect(keys(mergePresence(m, ["a"], id, 0, 0))).toEqual(["a"]);
  });
});
