import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AUTOSAVE_MAX_WAIT_MS, PadStore, SAVE_FRAME_WAIT_MS, type PadEditorPort } from "./padStore";
import { PadText } from "./padText";

type Handler = (args: Record<string, unknown>) => unknown;

/** A scripted program: answers by command name, logging every call in order. */
function program(handlers: Record<string, Handler> = {}) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const invoke = async (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push({ cmd, args });
    const handler = handlers[cmd];
    if (!handler) return cmd === "read_pad" ? { text: "", setAside: null } : null;
    return handler(args);
  };
  const of = (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  return { calls, invoke, of, handlers };
}

class FakeEditor implements PadEditorPort {
  constructor(
    public doc = "",
    public sel = { anchor: 0, head: 0 },
  ) {}
  refuse = false;
  text() {
    return this.doc;
  }
  selection() {
    return this.sel;
  }
  replaceAll(text: string, selection?: { anchor?: number; head?: number }) {
    if (this.refuse) return false;
    this.doc = text;
    const anchor = Math.min(selection?.anchor ?? text.length, text.length);
    this.sel = { anchor, head: Math.min(selection?.head ?? anchor, text.length) };
    return true;
  }
}

async function started(
  p: ReturnType<typeof program>,
  options: { locked?: boolean; reduced?: boolean; editorText?: string; afterFrame?: (run: () => void) => void } = {},
) {
  const store = new PadStore({
    invoke: p.invoke,
    locked: () => options.locked ?? false,
    reducedMotion: () => options.reduced ?? false,
    // Unless a test draws frames itself, each frame is drawn at once.
    afterFrame: options.afterFrame ?? ((run) => run()),
  });
  store.start();
  await vi.runAllTimersAsync();
  const editor = new FakeEditor(store.state.loaded);
  store.setEditor(editor);
  store.onEditorChange(PadText.of(editor.doc)); // the editor reports its initial text
  return { store, editor };
}

function type(store: PadStore, editor: FakeEditor, text: string) {
  editor.doc = text;
  store.onEditorChange(PadText.of(text));
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("start-up read", () => {
  it.each([
    ["a pad of only blanks loads empty", { text: " \n\t\n", setAside: null }, "", null],
    ["line endings are normalised", { text: "a\r\nb", setAside: null }, "a\nb", null],
    ["a set-aside pad is reported", { text: "", setAside: "/n/pad.md.bad" }, "", { kind: "setAside", path: "/n/pad.md.bad" }],
  ])("%s", async (_name, answer, text, problem) => {
    const p = program({ read_pad: () => answer });
    const { store } = await started(p);
    expect(store.state).toMatchObject({ ready: true, loaded: text, loadProblem: problem });
    expect(store.state.text.toString()).toBe(text);
    expect(store.savingEnabled).toBe(true);
  });

  it.each([
    ["an error message", "cannot read the pad (EIO), and cannot move it aside: EACCES"],
    ["no program at all", new Error("the desktop program is not reachable from this page")],
    ["an odd error value", { kind: "weird" }],
  ])("a read that fails with %s never lets a keystroke overwrite pad.md", async (_name, error) => {
    const p = program({
      read_pad: () => {
        throw error;
      },
    });
    const { store, editor } = await started(p, { reduced: true });
    expect(store.state).toMatchObject({ ready: true, loadProblem: { kind: "unreadable" } });
    type(store, editor, "x");
    await vi.advanceTimersByTimeAsync(2000);
    await store.flush();
    await store.resume();
    expect(await store.clear()).toMatchObject({ status: "done" });
    expect(p.of("write_pad")).toEqual([]);
  });
});

describe("autosave", () => {
  it("writes 500 ms after the last change, once", async () => {
    const p = program();
    const { store, editor } = await started(p);
    type(store, editor, "a");
    await vi.advanceTimersByTimeAsync(400);
    type(store, editor, "ab");
    await vi.advanceTimersByTimeAsync(499);
    expect(p.of("write_pad")).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(p.of("write_pad")).toEqual([{ text: "ab" }]);
  });

  it("flush writes at once; a change undone before the pause writes nothing", async () => {
    const p = program({ read_pad: () => ({ text: "keep", setAside: null }) });
    const { store, editor } = await started(p);
    type(store, editor, "keepx");
    type(store, editor, "keep");
    await store.flush();
    expect(p.of("write_pad")).toEqual([]);
    type(store, editor, "keep!");
    await store.flush();
    expect(p.of("write_pad")).toEqual([{ text: "keep!" }]);
  });

  it.each([
    ["another failure shows the save problem", "disk full", true, false],
    ["the missing folder is left to the gate", "Your murrelet folder is not there: /n", false, false],
    [
      "a pad larger than a note may be is told as such",
      "The pad is too large to save: it holds 67108865 bytes, and 64 MiB is the most a note may hold. What was typed is kept at /d/unsaved-pad.md",
      true,
      true,
    ],
  ])("%s, and the text is written again by the next flush", async (_name, message, shown, tooLarge) => {
    let fail = true;
    const p = program({
      write_pad: () => {
        if (fail) throw message;
        return null;
      },
    });
    const { store, editor } = await started(p);
    type(store, editor, "hello");
    await vi.advanceTimersByTimeAsync(500);
    expect(store.state.saveFailed).toBe(shown);
    expect(store.state.saveTooLarge).toBe(tooLarge);
    fail = false;
    await store.flush();
    expect(p.of("write_pad")).toEqual([{ text: "hello" }, { text: "hello" }]);
    expect(store.state.saveFailed).toBe(false);
    expect(store.state.saveTooLarge).toBe(false);
  });
});

describe("a long burst of typing", () => {
  it("is written after at most 2 s even without a 500 ms pause, then again by the pause rule", async () => {
    const p = program();
    const { store, editor } = await started(p);
    let text = "";
    // A key every 300 ms for 3 s: never a 500 ms pause.
    for (let i = 0; i < 10; i++) {
      text += "x";
      type(store, editor, text);
      await vi.advanceTimersByTimeAsync(300);
    }
    const during = p.of("write_pad");
    expect(during.length).toBe(1);
    expect((during[0].text as string).length).toBeGreaterThanOrEqual(6);
    await vi.advanceTimersByTimeAsync(500);
    expect(p.of("write_pad").at(-1)).toEqual({ text });
  });
});

describe("a due save and the frame being drawn", () => {
  // The page's own frame timing: frames are drawn only when the test says so.
  function frames() {
    const waiting: (() => void)[] = [];
    vi.stubGlobal("requestAnimationFrame", (run: () => void) => waiting.push(run));
    return { draw: () => waiting.splice(0).forEach((run) => run()) };
  }
  afterEach(() => vi.unstubAllGlobals());

  async function storeWithFrames() {
    const p = program();
    const store = new PadStore({ invoke: p.invoke, locked: () => false, reducedMotion: () => false });
    store.start();
    await vi.runAllTimersAsync();
    const editor = new FakeEditor();
    store.setEditor(editor);
    store.onEditorChange(PadText.of(""));
    return { p, store, editor };
  }

  it.each([
    ["a frame drawn 30 ms after the pause", true, 530],
    ["no frame at all (a hidden window)", false, 500 + SAVE_FRAME_WAIT_MS],
  ])("%s: written once it is drawn, or after the frame wait", async (_name, drawn, writtenAt) => {
    const { draw } = frames();
    const { p, store, editor } = await storeWithFrames();
    type(store, editor, "typed");
    await vi.advanceTimersByTimeAsync(writtenAt - 1);
    expect(p.of("write_pad")).toEqual([]);
    if (drawn) draw();
    await vi.advanceTimersByTimeAsync(1);
    expect(p.of("write_pad")).toEqual([{ text: "typed" }]);
  });

  it("a key's text is the state at once; followers hear of it once, after its frame, or at once with any other change", async () => {
    const { draw } = frames();
    const { store, editor } = await storeWithFrames();
    const heard: string[] = [];
    store.subscribe(() => heard.push(`${store.state.text}${store.state.clearing ? " (clearing)" : ""}`));
    type(store, editor, "a");
    type(store, editor, "ab");
    expect(store.state.text.toString()).toBe("ab");
    expect(heard).toEqual([]);
    draw();
    await vi.advanceTimersByTimeAsync(0);
    expect(heard).toEqual(["ab"]);
    // A window that draws no frame tells them after the frame wait.
    type(store, editor, "abc");
    await vi.advanceTimersByTimeAsync(SAVE_FRAME_WAIT_MS);
    expect(heard).toEqual(["ab", "abc"]);
    // Another change tells of the text with it; the frame then adds nothing.
    type(store, editor, "abcd");
    void store.clear();
    await vi.advanceTimersByTimeAsync(0);
    expect(heard).toEqual(["ab", "abc", "abcd (clearing)"]);
    draw();
    await vi.advanceTimersByTimeAsync(0);
    expect(heard.slice(0, 3)).toEqual(["ab", "abc", "abcd (clearing)"]);
    expect(heard.filter((h) => h === "abcd")).toEqual([]);
  });

  it("continuous typing in a window that draws no frame is still written within 2 s, with the newest text", async () => {
    frames();
    const { p, store, editor } = await storeWithFrames();
    let text = "";
    for (let elapsed = 0; elapsed < AUTOSAVE_MAX_WAIT_MS; elapsed += 100) {
      text += "x";
      type(store, editor, text);
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(p.of("write_pad")).toEqual([{ text }]);
  });
});

describe("what a quit would lose", () => {
  it.each([
    ["nothing once the pad is written", null, null],
    ["the pad and where the program kept it", "disk full. What was typed is kept at /data/unsaved-pad.md", { pad: true, keptAt: "/data/unsaved-pad.md", uncommitted: 0 }],
    ["the pad, kept nowhere", "disk full", { pad: true, keptAt: null, uncommitted: 0 }],
    ["the pad of a folder that is away", "Your murrelet folder is not there: /n", { pad: true, keptAt: null, uncommitted: 0 }],
  ])("%s", async (_name, failure, expected) => {
    const p = program({
      write_pad: () => {
        if (failure !== null) throw failure;
        return null;
      },
    });
    const { store, editor } = await started(p);
    type(store, editor, "typed after the failure");
    await store.flush();
    expect(store.unsavedWork()).toEqual(expected);
  });

  it("text kept for an older version of the pad is not taken for the current one", async () => {
    let answer = "disk full. What was typed is kept at /data/unsaved-pad.md";
    const p = program({
      write_pad: () => {
        throw answer;
      },
    });
    const { store, editor } = await started(p);
    type(store, editor, "first");
    await store.flush();
    answer = "disk full";
    type(store, editor, "first and more");
    await store.flush();
    expect(store.unsavedWork()).toEqual({ pad: true, keptAt: null, uncommitted: 0 });
  });

  it("counts texts that never reached History", async () => {
    const p = program({
      commit_text_now: () => {
        throw "disk full";
      },
    });
    const { store } = await started(p);
    store.commitWholeDocumentTransition("gone from the pad");
    await vi.runAllTimersAsync();
    await store.flush();
    expect(store.unsavedWork()).toEqual({ pad: false, keptAt: null, uncommitted: 1 });
  });
});

describe("clear", () => {
  it("commits with the recording ids, waits 90 ms, empties the pad and writes it", async () => {
    const p = program({ commit_text_now: () => "id1" });
    const { store, editor } = await started(p);
    type(store, editor, "draft");
    editor.sel = { anchor: 2, head: 4 };
    store.addRecordingId("r1");
    store.addRecordingId("r2");
    const outcome = store.clear();
    expect(store.state.clearing).toBe(true);
    await vi.advanceTimersByTimeAsync(89);
    expect(editor.doc).toBe("draft");
    await vi.advanceTimersByTimeAsync(1);
    expect(await outcome).toEqual({ status: "done", snapshot: { text: "draft", selection: { anchor: 2, head: 4 } } });
    expect(editor.doc).toBe("");
    expect(store.state.clearing).toBe(false);
    expect(store.state.text.toString()).toBe("");
    // The folder's pad holds all of "draft" before History takes it, then the new pad.
    expect(p.calls.map((c) => c.cmd)).toEqual(["read_pad", "write_pad", "commit_text_now", "write_pad"]);
    expect(p.of("commit_text_now")).toEqual([{ text: "draft", recordingIds: ["r1", "r2"] }]);
    expect(p.of("write_pad")).toEqual([{ text: "draft" }, { text: "" }]);
    // The pending autosave of "draft" was dropped: nothing writes it back.
    await vi.advanceTimersByTimeAsync(1000);
    expect(p.of("write_pad")).toEqual([{ text: "draft" }, { text: "" }]);
    expect(store.pendingRecordingIds).toEqual([]);
  });

  it("when History takes the text, the folder's pad already holds all of it, not the last autosave's part", async () => {
    // What a kill right after the commit would leave in the folder for the next start.
    let folder = "";
    const atCommit: string[] = [];
    const p = program({
      write_pad: (args) => {
        folder = String(args.text);
        return null;
      },
      commit_text_now: () => {
        atCommit.push(folder);
        return "id1";
      },
    });
    const { store, editor } = await started(p);
    type(store, editor, "the first half");
    await vi.advanceTimersByTimeAsync(600);
    expect(folder).toBe("the first half");
    type(store, editor, "the first half and the second");
    const outcome = store.clear();
    await vi.advanceTimersByTimeAsync(100);
    expect((await outcome).status).toBe("done");
    expect(atCommit).toEqual(["the first half and the second"]);
    expect(folder).toBe("");
  });

  it("an empty pad answers empty and sends nothing", async () => {
    const p = program();
    const { store } = await started(p);
    expect(await store.clear()).toEqual({ status: "empty" });
    expect(p.calls.map((c) => c.cmd)).toEqual(["read_pad"]);
  });

  it.each([
    ["a store failure", "index is broken", "notSaved"],
    ["the missing folder", "Your murrelet folder is not there: /n", "away"],
  ])("a failed commit (%s) keeps pad, selection and ids", async (_name, message, status) => {
    const p = program({
      commit_text_now: () => {
        throw message;
      },
    });
    const { store, editor } = await started(p);
    type(store, editor, "draft");
    editor.sel = { anchor: 1, head: 1 };
    store.addRecordingId("r1");
    const outcome = store.clear();
    await vi.advanceTimersByTimeAsync(100);
    expect(await outcome).toEqual({ status });
    expect(editor.doc).toBe("draft");
    expect(editor.sel).toEqual({ anchor: 1, head: 1 });
    expect(store.pendingRecordingIds).toEqual(["r1"]);
    expect(store.state.clearing).toBe(false);
  });

  it("a failing copy gate answers notCopied and leaves the pad", async () => {
    const p = program();
    const { store, editor } = await started(p);
    type(store, editor, "draft");
    const outcome = store.clear({ gate: Promise.reject(new Error("no clipboard")) });
    await vi.advanceTimersByTimeAsync(100);
    expect(await outcome).toEqual({ status: "notCopied" });
    expect(editor.doc).toBe("draft");
  });

  it("a locked pad is committed but not replaced, and its text is written", async () => {
    let locked = false;
    const p = program();
    const store = new PadStore({ invoke: p.invoke, locked: () => locked, reducedMotion: () => false });
    store.start();
    await vi.runAllTimersAsync();
    const editor = new FakeEditor();
    store.setEditor(editor);
    type(store, editor, "draft");
    locked = true;
    const outcome = store.clear();
    await vi.advanceTimersByTimeAsync(100);
    expect(await outcome).toEqual({ status: "locked" });
    expect(editor.doc).toBe("draft");
    expect(p.of("write_pad")).toEqual([{ text: "draft" }]);
  });

  it("text dictated during the pause goes to History as a detached commit", async () => {
    const p = program();
    const { store, editor } = await started(p);
    type(store, editor, "draft");
    const outcome = store.clear();
    await vi.advanceTimersByTimeAsync(40);
    type(store, editor, "draft and more");
    await vi.advanceTimersByTimeAsync(60);
    expect((await outcome).status).toBe("done");
    expect(p.of("commit_text_now")).toEqual([{ text: "draft" }, { text: "draft and more", detached: true }]);
  });

  it("under reduced motion neither fades nor waits", async () => {
    const p = program();
    const { store, editor } = await started(p, { reduced: true });
    type(store, editor, "draft");
    const outcome = store.clear();
    expect(store.state.clearing).toBe(false);
    await vi.advanceTimersByTimeAsync(0);
    expect((await outcome).status).toBe("done");
  });

  it("a write that fails after the clear stays pending and is shown", async () => {
    let fail = true;
    const p = program({
      write_pad: () => {
        if (fail) throw "disk full";
        return null;
      },
    });
    const { store, editor } = await started(p);
    type(store, editor, "draft");
    const outcome = store.clear();
    await vi.advanceTimersByTimeAsync(100);
    expect((await outcome).status).toBe("done");
    expect(store.state.saveFailed).toBe(true);
    fail = false;
    await store.flush();
    expect(p.of("write_pad")).toEqual([{ text: "draft" }, { text: "" }, { text: "" }]);
    expect(store.state.saveFailed).toBe(false);
  });

  it("undoClear puts text and selection back unless locked", async () => {
    let locked = false;
    const p = program();
    const store = new PadStore({ invoke: p.invoke, locked: () => locked, reducedMotion: () => true });
    store.start();
    await vi.runAllTimersAsync();
    const editor = new FakeEditor();
    store.setEditor(editor);
    type(store, editor, "draft");
    editor.sel = { anchor: 1, head: 3 };
    const outcome = await store.clear();
    if (outcome.status !== "done") throw new Error(outcome.status);
    locked = true;
    expect(store.undoClear(outcome.snapshot)).toBe(false);
    expect(editor.doc).toBe("");
    locked = false;
    expect(store.undoClear(outcome.snapshot)).toBe(true);
    expect(editor).toMatchObject({ doc: "draft", sel: { anchor: 1, head: 3 } });
  });
});

describe("commands never overlap", () => {
  it("each pad command starts after the previous one settled, failures included", async () => {
    const log: string[] = [];
    const slow = (name: string, ms: number, fail = false) => async () => {
      log.push(`start ${name}`);
      await new Promise((r) => setTimeout(r, ms));
      log.push(`end ${name}`);
      if (fail) throw "boom";
      return null;
    };
    const p = program({ write_pad: slow("write", 50, true), commit_text_now: slow("commit", 10) });
    const { store, editor } = await started(p, { reduced: true });
    type(store, editor, "a");
    const flushed = store.flush();
    const cleared = store.clear();
    await vi.advanceTimersByTimeAsync(200);
    await flushed;
    await cleared;
    expect(log.slice(0, 4)).toEqual(["start write", "end write", "start commit", "end commit"]);
  });
});

describe("texts that leave the pad", () => {
  it("a failed whole-document commit keeps text and ids and retries them", async () => {
    let fail = true;
    const p = program({
      commit_text_now: () => {
        if (fail) throw "index is broken";
        return "id";
      },
    });
    const { store } = await started(p);
    store.addRecordingId("r9");
    store.commitWholeDocumentTransition("old text");
    await vi.advanceTimersByTimeAsync(0);
    expect(store.state.uncommitted).toBe(1);
    fail = false;
    await store.flush();
    expect(p.of("commit_text_now")).toEqual([
      { text: "old text", recordingIds: ["r9"] },
      { text: "old text", detached: true, recordingIds: ["r9"] },
    ]);
    expect(store.state.uncommitted).toBe(0);
  });

  it("restoreEntry uses the answered text, or the fallback", async () => {
    const p = program({ restore_history_entry: (args) => (args.id === "a" ? "from\r\nhistory" : null) });
    const { store, editor } = await started(p, { reduced: true });
    type(store, editor, "mine");
    expect((await store.restoreEntry("a", "fallback")).status).toBe("done");
    expect(editor.doc).toBe("from\nhistory");
    expect(p.of("restore_history_entry")).toEqual([{ id: "a", text: "mine" }]);
    expect((await store.restoreEntry("b", "fall\rback")).status).toBe("done");
    expect(editor.doc).toBe("fall\nback");
  });

  it("restoreEntry raises the command's error when not saved", async () => {
    const p = program({
      restore_history_entry: () => {
        throw "no history entry a";
      },
    });
    const { store, editor } = await started(p, { reduced: true });
    type(store, editor, "mine");
    await expect(store.restoreEntry("a", "x")).rejects.toBe("no history entry a");
    expect(editor.doc).toBe("mine");
  });

  it("resume commits a pad changed in the folder, then writes the editor's text", async () => {
    const texts = ["start", "changed elsewhere"];
    const p = program({ read_pad: () => ({ text: texts.shift(), setAside: null }) });
    const { store, editor } = await started(p);
    type(store, editor, "start, typed while away");
    await store.resume();
    expect(p.of("commit_text_now")).toEqual([{ text: "changed elsewhere", detached: true }]);
    expect(p.of("write_pad")).toEqual([{ text: "start, typed while away" }]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(p.of("write_pad")).toHaveLength(1);
  });
});
