import { describe, expect, it } from "vitest";
import { NotesTracker, readNotesStatus, shownPathOf } from "./notesStatus";

describe("readNotesStatus", () => {
  it.each([
    ["ready", { state: "ready", path: "/n" }, { state: "ready", path: "/n" }],
    ["choose keeps existing only when true", { state: "choose", suggested: "/s", existing: "yes" }, { state: "choose", suggested: "/s", existing: false }],
    ["failed without a path", { state: "failed", reason: "denied" }, { state: "failed", path: "", reason: "denied" }],
    [
      "settingsUnreadable names the file and its copy",
      { state: "settingsUnreadable", path: "/d/settings.json", copy: "/d/settings.json.bad", other: 1 },
      { state: "settingsUnreadable", path: "/d/settings.json", copy: "/d/settings.json.bad" },
    ],
    ["settingsUnreadable without a copy", { state: "settingsUnreadable", path: "/d/settings.json", copy: null }, { state: "settingsUnreadable", path: "/d/settings.json", copy: null }],
    ["an unknown state", { state: "lost" }, null],
    ["not an object", "ready", null],
  ])("%s", (_name, raw, status) => expect(readNotesStatus(raw)).toEqual(status));

  it("the gate shows the suggestion, nothing, or the status's path", () => {
    expect(shownPathOf({ state: "choose", suggested: "/s" })).toBe("/s");
    expect(shownPathOf({ state: "settingsUnreadable", path: "/d/settings.json", copy: null })).toBe("");
    expect(shownPathOf({ state: "newer", path: "/n" })).toBe("/n");
  });
});

describe("NotesTracker", () => {
  it("an event that arrives before the answer to its own query wins", () => {
    const tracker = new NotesTracker();
    tracker.event({ state: "missing", path: "/gone" });
    tracker.answered({ state: "ready", path: "/gone" });
    expect(tracker.status).toEqual({ state: "missing", path: "/gone" });
    expect(tracker.away).toEqual({ state: "missing", path: "/gone" });
    expect(tracker.folder).toBeNull();
  });

  it("the answer counts when no event came first; every later event replaces the status", () => {
    const tracker = new NotesTracker();
    let changes = 0;
    tracker.subscribe(() => (changes += 1));
    tracker.answered({ state: "inUse", path: "/n" });
    tracker.event({ state: "ready", path: "/n" });
    tracker.event({ bogus: true });
    expect(tracker.status).toEqual({ state: "ready", path: "/n" });
    expect(tracker.away).toBeNull();
    expect(tracker.folder).toBe("/n");
    expect(changes).toBe(2);
  });
});
