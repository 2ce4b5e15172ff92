import { describe, expect, it } from "vitest";
import { SeenHints } from "../hints/seen";
import { noteBlocks, whatsNewState } from "./whatsNew";

const storage = (init: Record<string, string>) => {
  const data = new Map(Object.entries(init));
  return () => ({
    getItem: (k: string) => data.get(k) ?? null,
    setItem: (k: string, v: string) => void data.set(k, v),
    removeItem: (k: string) => void data.delete(k),
  });
};
const notes = { version: "0.9.1", notes: [{ text: "Fixed.", group: null }] };

describe("what's new", () => {
  it.each([
    ["a build without notes", { version: "0.9.1", notes: [] }, {}, false],
    ["upgraded, never stored", notes, { "murrelet.seen": '{"pad.paste":"1"}' }, true],
    ["fresh, never stored", notes, {}, false],
    ["stored older version", notes, { "murrelet.seen": '{"whatsNew":"0.9.0"}' }, true],
    ["stored this version", notes, { "murrelet.seen": '{"whatsNew":"0.9.1"}' }, false],
  ])("%s", (_n, n, init, unseen) => {
    const hints = new SeenHints(storage(init));
    const state = whatsNewState(n, hints);
    expect(state.unseen).toBe(unseen);
    state.markSeen();
    expect(whatsNewState(n, hints).unseen).toBe(false);
  });

  it("alternating groups make one block per entry", () => {
    const entries = ["a", "b", "a", "b"].map((g, i) => ({ text: `t${i}`, group: g }));
    expect(noteBlocks(entries).map((b) => b.group)).toEqual(["a", "b", "a", "b"]);
    expect(noteBlocks([{ text: "x", group: null }, { text: "y", group: null }])).toHaveLength(1);
  });
});
