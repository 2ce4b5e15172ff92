import { EditorState } from "@codemirror/state";
import { afterEach, describe, expect, it, vi } from "vitest";
import { PadStore } from "./padStore";
import { PadText } from "./padText";
import { previewText } from "./text";

describe("the pad's text on each key", () => {
  it.each([
    ["", 80],
    ["   \n\t\n", 80],
    ["\n\n## Heading *one*\nbody", 80],
    ["- [ ] a task\r\nnext", 80],
    ["\r\r  > quoted **words** and more words", 10],
    ["first line " + "long ".repeat(100), 300],
  ])("answers as the whole string would: %j", (text, limit) => {
    for (const pad of [PadText.of(text), PadText.ofDoc(EditorState.create({ doc: text }).doc)]) {
      expect(pad.preview(limit)).toBe(previewText(text, limit));
      expect(pad.blank).toBe(text.trim() === "");
      expect(pad.length).toBe(text.replace(/\r\n?/g, "\n").length);
      expect(pad.toString()).toBe(text.replace(/\r\n?/g, "\n"));
    }
  });

  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it("is read out only when a save runs, at least every 2 s of unbroken typing, and never lost", async () => {
    vi.useFakeTimers();
    const writes: string[] = [];
    const invoke = async (cmd: string, args: Record<string, unknown> = {}) => {
      if (cmd === "write_pad") writes.push(args.text as string);
      return cmd === "read_pad" ? { text: "start", setAside: null } : null;
    };
    const store = new PadStore({ invoke, locked: () => false, reducedMotion: () => true });
    store.start();
    await vi.runAllTimersAsync();
    let state = EditorState.create({ doc: "start" });
    store.onEditorChange(PadText.ofDoc(state.doc));
    const readOut = vi.spyOn(state.doc.constructor.prototype, "toString");
    const readsAt: number[] = [];
    // 5 s of a key every 100 ms: the autosave's pause never comes.
    for (let i = 0; i < 50; i++) {
      state = state.update({ changes: { from: state.doc.length, insert: "x" } }).state;
      store.onEditorChange(PadText.ofDoc(state.doc));
      readsAt.push(readOut.mock.calls.length);
      await vi.advanceTimersByTimeAsync(100);
    }
    // No key read the text; each save read it once.
    expect(readOut.mock.calls.length).toBe(writes.length);
    expect(writes.length).toBeGreaterThanOrEqual(2);
    expect(writes.every((w, i) => i === 0 || w.length > writes[i - 1].length)).toBe(true);
    await store.flush();
    expect(writes.at(-1)).toBe("start" + "x".repeat(50));
  });
});
