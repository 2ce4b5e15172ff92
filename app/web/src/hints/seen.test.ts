import { describe, expect, it } from "vitest";
import { SeenHints, SetUpMarks } from "./seen";

class MemoryStorage {
  data = new Map<string, string>();
  failWrites = false;
  constructor(init: Record<string, string> = {}) {
    for (const [k, v] of Object.entries(init)) this.data.set(k, v);
  }
  getItem(k: string) {
    return this.data.has(k) ? this.data.get(k)! : null;
  }
  setItem(k: string, v: string) {
    if (this.failWrites) throw new Error("quota");
    this.data.set(k, v);
  }
  removeItem(k: string) {
    this.data.delete(k);
  }
}

describe("seen hints: reading and migration", () => {
  it.each([
    ["empty store", {}, "fresh", {}],
    ["a JSON array", { "murrelet.seen": "[1,2]" }, "fresh", {}],
    ["not JSON", { "murrelet.seen": "{oops" }, "fresh", {}],
    ["null", { "murrelet.seen": "null" }, "fresh", {}],
    ["non-string values dropped", { "murrelet.seen": '{"a":"1","b":2,"c":null}' }, "upgraded", { a: "1" }],
    ["only the old typed flag", { "murrelet.hasEverTyped": "1" }, "upgraded", { "pad.paste": "1" }],
    ["old flag not 1", { "murrelet.hasEverTyped": "0" }, "fresh", {}],
    ["old flag with a map", { "murrelet.hasEverTyped": "1", "murrelet.seen": '{"whatsNew":"0.9.0"}' }, "upgraded", { whatsNew: "0.9.0", "pad.paste": "1" }],
  ] as const)("%s", (_name, init, state, map) => {
    const storage = new MemoryStorage(init as Record<string, string>);
    const hints = new SeenHints(() => storage);
    expect(hints.installState).toBe(state);
    for (const [k, v] of Object.entries(map)) expect(hints.seenValue(k)).toBe(v);
    expect(storage.getItem("murrelet.hasEverTyped")).toBe(init["murrelet.hasEverTyped" as keyof typeof init] === "1" ? null : (init as Record<string, string>)["murrelet.hasEverTyped"] ?? null);
    if ((init as Record<string, string>)["murrelet.hasEverTyped"] === "1") {
      expect(JSON.parse(storage.getItem("murrelet.seen")!)).toEqual(map);
    }
  });

  it("no local storage at all: the paste hint counts as seen, state fresh", () => {
    const hints = new SeenHints(() => {
      throw new Error("denied");
    });
    expect(hints.seenValue("pad.paste")).toBe("1");
    expect(hints.installState).toBe("fresh");
  });

  it("a failed write keeps the change in memory", () => {
    const storage = new MemoryStorage();
    storage.failWrites = true;
    const hints = new SeenHints(() => storage);
    hints.markSeen("dictation.arrival");
    expect(hints.seenValue("dictation.arrival")).toBe("1");
  });

  it("markSeen and forgetSeen write the whole map", () => {
    const storage = new MemoryStorage();
    const hints = new SeenHints(() => storage);
    hints.markSeen("whatsNew", "0.9.1");
    hints.markSeen("pad.paste");
    hints.forgetSeen("pad.paste");
    expect(JSON.parse(storage.getItem("murrelet.seen")!)).toEqual({ whatsNew: "0.9.1" });
  });
});

describe("set-up marks", () => {
  it("a repair key missing, added, then missing again is marked again", () => {
    const hints = new SeenHints(() => new MemoryStorage());
    const marks = new SetUpMarks(hints);
    marks.setTargets(["dictationModel", "repairKey"]);
    expect(marks.isMarked("repairKey")).toBe(true);
    marks.noteSeen();
    expect(marks.isMarked("repairKey")).toBe(false);
    marks.setTargets(["dictationModel", null]);
    marks.setTargets(["dictationModel", "repairKey"]);
    expect(marks.isMarked("repairKey")).toBe(true);
    expect(marks.isMarked("dictationModel")).toBe(false);
    expect(marks.isMarked(null)).toBe(false);
  });
});
