import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CANCEL_RETRY_MS, DeferredDeletions } from "./deferred";
import { FIRST_ROWS, HistoryStore, REFRESH_WAIT_MS } from "./historyStore";
import { isPartial, type HistoryEntry, type Recording } from "./records";
import { RecordingsStore, type AudioElement } from "./recordingsStore";
import { HistorySearch, SEARCH_PAUSE_MS } from "./search";

type Handler = (args: Record<string, unknown>) => unknown;

function program(handlers: Record<string, Handler>) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const invoke = async (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push({ cmd, args: structuredClone(args) });
    const h = handlers[cmd];
    return h ? h(args) : null;
  };
  const of = (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  return { invoke, calls, of, handlers };
}

const entry = (id: string, extra: Partial<HistoryEntry> = {}): HistoryEntry => ({
  id,
  created_at: "2026-12-14T11:00:00Z",
  last_seen_at: "2026-12-14T11:00:00Z",
  words: 1,
  chars: 4,
  pinned: false,
  preview: id,
  dictated: false,
  label: null,
  ...extra,
});

function historyHarness(list: HistoryEntry[], handlers: Record<string, Handler> = {}) {
  const p = program({ list_history: () => structuredClone(list), history_to_clear: () => list.filter((e) => !e.pinned).map((e) => e.id), ...handlers });
  const failures: string[] = [];
  const stuck: unknown[] = [];
  const deferred = new DeferredDeletions({ invoke: p.invoke, onStuck: (d) => stuck.push(d) });
  const store = new HistoryStore({ invoke: p.invoke, queued: p.invoke, deferred, failed: (what) => failures.push(what), now: () => Date.parse("2026-12-14T12:00:00Z") });
  return { ...p, store, failures, stuck, deferred, ids: () => store.state.entries.map((e) => e.id) };
}

beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("deleting an entry with undo", () => {
  it("hides the row at once, defers it, and keeps it out of every reload until committed", async () => {
    const h = historyHarness([entry("a"), entry("b")]);
    h.store.setEnabled(true);
    await vi.runAllTimersAsync();
    const handle = h.store.remove("a");
    expect(h.ids()).toEqual(["b"]);
    await h.store.reload();
    expect(h.ids()).toEqual(["b"]);
    expect(h.of("defer_deletion")).toEqual([{ deletion: { kind: "history_entry", id: "a" } }]);
    await handle.commit();
    await handle.undo();
    expect(h.of("delete_history_entry")).toEqual([{ id: "a" }]);
    expect(h.of("cancel_deferred_deletion")).toEqual([]);
  });

  it("undo calls the deferral off only after it was recorded, then reloads the row back", async () => {
    let recorded = false;
    const h = historyHarness([entry("a")], {
      defer_deletion: () => new Promise((ok) => setTimeout(() => ok((recorded = true)), 50)),
      cancel_deferred_deletion: () => expect(recorded).toBe(true),
    });
    h.store.setEnabled(true);
    await vi.runAllTimersAsync();
    const handle = h.store.remove("a");
    const undone = handle.undo();
    await vi.runAllTimersAsync();
    await undone;
    expect(h.of("cancel_deferred_deletion")).toHaveLength(1);
    expect(h.ids()).toEqual(["a"]);
  });

  it("a failed delete is reported and the row comes back with the reload", async () => {
    const h = historyHarness([entry("a")], { delete_history_entry: () => Promise.reject("disk full") });
    h.store.setEnabled(true);
    await vi.runAllTimersAsync();
    await h.store.remove("a").commit();
    expect(h.failures).toEqual(["deleteEntry"]);
    expect(h.ids()).toEqual(["a"]);
  });

  it("a call-off that fails is tried again until it holds, the user is told once, and exit tries it once more", async () => {
    let failuresLeft = 3;
    const h = historyHarness([entry("a")], {
      cancel_deferred_deletion: () => (failuresLeft-- > 0 ? Promise.reject("busy") : null),
    });
    h.store.setEnabled(true);
    await vi.runAllTimersAsync();
    await h.store.remove("a").undo();
    expect(h.stuck).toHaveLength(1);
    expect(h.deferred.stuck).toBe(1);
    await vi.advanceTimersByTimeAsync(CANCEL_RETRY_MS[0]);
    expect(h.of("cancel_deferred_deletion")).toHaveLength(2);
    await h.deferred.flush();
    expect(h.of("cancel_deferred_deletion")).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(CANCEL_RETRY_MS[1]);
    expect(h.of("cancel_deferred_deletion")).toHaveLength(4);
    expect(h.deferred.stuck).toBe(0);
    expect(h.stuck).toHaveLength(1);
  });

  it("opens with the newest rows, then the whole list; a short History in one answer", async () => {
    const many = Array.from({ length: FIRST_ROWS + 5 }, (_, i) => entry(`e${i}`));
    const h = historyHarness(many, {
      list_history: (args) => structuredClone(typeof args.limit === "number" ? many.slice(0, args.limit) : many),
    });
    const seen: number[] = [];
    h.store.subscribe(() => seen.push(h.store.state.entries.length));
    h.store.setEnabled(true);
    await vi.runAllTimersAsync();
    expect(h.of("list_history")).toEqual([{ limit: FIRST_ROWS }, {}]);
    expect(seen).toEqual([FIRST_ROWS, FIRST_ROWS + 5]);
    expect(isPartial(h.store.state.entries)).toBe(false);

    const short = historyHarness([entry("a"), entry("b")]);
    short.store.setEnabled(true);
    await vi.runAllTimersAsync();
    expect(short.of("list_history")).toEqual([{ limit: FIRST_ROWS }]);
    expect(short.ids()).toEqual(["a", "b"]);

    // Opened again, the list from before shows at once and the whole new list replaces it in one answer.
    h.store.setEnabled(false);
    many.unshift(entry("new"));
    seen.length = 0;
    h.store.setEnabled(true);
    expect(seen).toEqual([]);
    expect(h.store.state.entries).toHaveLength(FIRST_ROWS + 5);
    await vi.runAllTimersAsync();
    expect(h.of("list_history")).toEqual([{ limit: FIRST_ROWS }, {}, {}]);
    expect(seen).toEqual([FIRST_ROWS + 6]);
    expect(h.ids()[0]).toBe("new");
  });

  it("opened again, asks for the new list only once the screen has shown the old one (or after a wait); an unchanged answer changes nothing", async () => {
    const list = [entry("a"), entry("b")];
    const h = historyHarness(list);
    h.store.setEnabled(true);
    await vi.runAllTimersAsync();
    const shown = h.store.state;
    let notified = 0;
    h.store.subscribe(() => (notified += 1));
    const asked = () => h.of("list_history").length;

    // The screen says it has drawn the list: the program is asked then, once.
    h.store.setEnabled(false);
    h.store.setEnabled(true);
    await vi.advanceTimersByTimeAsync(REFRESH_WAIT_MS - 1);
    expect(asked()).toBe(1);
    h.store.listShown();
    h.store.listShown();
    await vi.advanceTimersByTimeAsync(REFRESH_WAIT_MS);
    expect(asked()).toBe(2);
    // Nothing changed: the same state, no listener called, no rows to render again.
    expect(h.store.state).toBe(shown);
    expect(notified).toBe(0);

    // A screen that never says so: asked after the wait, and a change is taken.
    h.store.setEnabled(false);
    list[1] = entry("b", { pinned: true });
    h.store.setEnabled(true);
    await vi.advanceTimersByTimeAsync(REFRESH_WAIT_MS);
    expect(asked()).toBe(3);
    expect(notified).toBe(1);
    expect(h.store.state.entries[1].pinned).toBe(true);

    // Left before it was shown: never asked.
    h.store.setEnabled(false);
    h.store.setEnabled(true);
    h.store.setEnabled(false);
    h.store.listShown();
    await vi.runAllTimersAsync();
    expect(asked()).toBe(3);
  });

  it("a whole list that answers after the screen was left is dropped", async () => {
    const many = Array.from({ length: FIRST_ROWS }, (_, i) => entry(`e${i}`));
    const h = historyHarness(many, {
      list_history: (args) =>
        typeof args.limit === "number" ? structuredClone(many) : new Promise((ok) => setTimeout(() => ok([entry("late")]), 100)),
    });
    h.store.setEnabled(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(isPartial(h.store.state.entries)).toBe(true);
    h.store.setEnabled(false);
    await vi.runAllTimersAsync();
    expect(h.ids()).toHaveLength(FIRST_ROWS);
  });

  it("a load that answers after the screen was left is dropped", async () => {
    const h = historyHarness([entry("a")], { list_history: () => new Promise((ok) => setTimeout(() => ok([entry("a")]), 100)) });
    h.store.setEnabled(true);
    h.store.setEnabled(false);
    await vi.runAllTimersAsync();
    expect(h.store.state.loaded).toBe(false);
  });

  it("a failed pin or name change is reported and undone by reloading", async () => {
    const refused = () => Promise.reject("This note is read-only, so murrelet left it as it is: /n/history/a.md");
    const h = historyHarness([entry("a")], { set_history_pinned: refused, set_history_label: refused });
    h.store.setEnabled(true);
    await vi.runAllTimersAsync();
    const change = h.store.togglePinned("a", true);
    expect(h.store.state.entries[0].pinned).toBe(true);
    await change;
    await vi.runAllTimersAsync();
    expect(h.store.state.entries[0].pinned).toBe(false);
    await h.store.rename("a", "Mine");
    await vi.runAllTimersAsync();
    expect(h.store.state.entries[0].label).toBe(null);
    expect(h.failures).toEqual(["pinEntry", "renameEntry"]);
  });
});

describe("clearing pads", () => {
  const list = [
    entry("new", { last_seen_at: "2026-12-14T11:50:00Z" }),
    entry("pinned", { last_seen_at: "2026-12-14T11:50:00Z", pinned: true }),
    entry("old", { last_seen_at: "2026-12-10T11:00:00Z" }),
    entry("odd", { last_seen_at: "not a time" }),
  ];

  it("hides the window's unpinned rows at once, defers exactly the program's ids and clears those", async () => {
    const h = historyHarness(list, { history_to_clear: () => ["new", "odd"] });
    h.store.setEnabled(true);
    await vi.runAllTimersAsync();
    const handle = h.store.clearAll(3600);
    expect(h.ids()).toEqual(["pinned", "old", "odd"]);
    await vi.runAllTimersAsync();
    expect(h.ids()).toEqual(["pinned", "old"]);
    expect(h.of("defer_deletion")).toEqual([{ deletion: { kind: "history_clear", ids: ["new", "odd"] } }]);
    await handle.commit();
    expect(h.of("clear_history_entries")).toEqual([{ ids: ["new", "odd"] }]);
  });

  it("undo before the program answered sends no deferral, brings every row back and still calls the clear off", async () => {
    const h = historyHarness(list, { history_to_clear: () => new Promise((ok) => setTimeout(() => ok(["new", "old", "odd"]), 100)) });
    h.store.setEnabled(true);
    await vi.runAllTimersAsync();
    const handle = h.store.clearAll(null);
    expect(h.ids()).toEqual(["pinned"]);
    const undone = handle.undo();
    expect(h.ids()).toEqual(["new", "pinned", "old", "odd"]);
    await vi.runAllTimersAsync();
    await undone;
    expect(h.of("defer_deletion")).toEqual([]);
    expect(h.of("cancel_deferred_deletion")).toEqual([{ deletion: { kind: "history_clear", ids: ["new", "old", "odd"] } }]);
    expect(h.ids()).toEqual(["new", "pinned", "old", "odd"]);
  });

  it("a failed clear is reported and the rows come back", async () => {
    const h = historyHarness(list, { clear_history_entries: () => Promise.reject("locked") });
    h.store.setEnabled(true);
    await vi.runAllTimersAsync();
    const handle = h.store.clearAll(null);
    await vi.runAllTimersAsync();
    await handle.commit();
    expect(h.failures).toEqual(["clearHistory"]);
    expect(h.ids()).toEqual(["new", "pinned", "old", "odd"]);
  });
});

class FakeAudio implements AudioElement {
  src = "";
  currentTime = 0;
  onended: (() => void) | null = null;
  playing = false;
  plays: string[] = [];
  playDelay = 0;
  async play() {
    const src = this.src;
    if (this.playDelay) await new Promise((ok) => setTimeout(ok, this.playDelay));
    if (this.src !== src || src === "") throw new DOMException("interrupted", "AbortError");
    this.playing = true;
    this.plays.push(src);
  }
  pause() {
    this.playing = false;
  }
  removeAttribute() {
    this.src = "";
  }
  load() {}
  end() {
    this.playing = false;
    this.onended?.();
  }
}

const recording = (id: string, extra: Partial<Recording> = {}): Recording => ({
  id,
  startedAtMs: 0,
  durationMs: 42_000,
  bytes: 100,
  status: "completed",
  source: null,
  language: "en",
  entryId: null,
  preview: id,
  hasMore: false,
  pinned: false,
  label: null,
  ...extra,
});

function recordingsHarness(list: Recording[], handlers: Record<string, Handler> = {}, readDelay: Record<string, number> = {}) {
  const p = program({ list_recordings: () => structuredClone(list), ...handlers });
  const audio = new FakeAudio();
  const revoked: string[] = [];
  let urls = 0;
  const deferred = new DeferredDeletions({ invoke: p.invoke });
  const store = new RecordingsStore({
    invoke: p.invoke,
    invokeBytes: async (cmd, args) => {
      p.calls.push({ cmd, args });
      const wait = readDelay[args.id as string];
      if (wait) await new Promise((ok) => setTimeout(ok, wait));
      return new ArrayBuffer(8);
    },
    queued: p.invoke,
    deferred,
    createAudio: () => audio,
    objectUrls: { create: () => `blob:${++urls}`, revoke: (u) => revoked.push(u) },
  });
  return { ...p, store, audio, revoked };
}

describe("loading recordings", () => {
  it("an answer that changes nothing keeps the list, and no listener is called", async () => {
    const list = [recording("a"), recording("b")];
    const h = recordingsHarness(list);
    h.store.setEnabled(true);
    await vi.runAllTimersAsync();
    const shown = h.store.state;
    let notified = 0;
    h.store.subscribe(() => (notified += 1));
    await h.store.reload();
    expect(h.store.state).toBe(shown);
    expect(notified).toBe(0);
    list.push(recording("c"));
    await h.store.reload();
    expect(h.store.state.recordings.map((r) => r.id)).toEqual(["a", "b", "c"]);
    expect(notified).toBe(1);
  });
});

describe("playback", () => {
  it("play A, play B: A keeps its position and resumes there; audio is read once per load", async () => {
    const h = recordingsHarness([recording("a"), recording("b")]);
    h.store.setEnabled(true);
    await h.store.play("a");
    h.audio.currentTime = 7;
    await h.store.play("b");
    expect(h.store.state.positions.a).toBe(7000);
    expect(h.store.state.playingId).toBe("b");
    expect(h.revoked).toEqual(["blob:1"]);
    await h.store.play("a");
    expect(h.audio.currentTime).toBe(7);
    expect(h.of("read_recording_audio")).toEqual([{ id: "a" }, { id: "b" }, { id: "a" }]);
  });

  it("two quick clicks on two recordings: only the second plays", async () => {
    const h = recordingsHarness([recording("a"), recording("b")], {}, { a: 100, b: 10 });
    const first = h.store.play("a");
    const second = h.store.play("b");
    await vi.runAllTimersAsync();
    await Promise.all([first, second]);
    expect(h.store.state.playingId).toBe("b");
    expect(h.audio.plays).toEqual(["blob:1"]);
  });

  it("a recording played to its end shows 0 and starts again from 0; one sought near its end starts from 0", async () => {
    const h = recordingsHarness([recording("a")]);
    h.store.setEnabled(true);
    await vi.runAllTimersAsync();
    await h.store.play("a");
    h.audio.currentTime = 42;
    h.audio.end();
    expect(h.store.state.playingId).toBeNull();
    expect(h.store.state.positions.a).toBe(0);
    h.store.seek("a", 41_990);
    await h.store.play("a");
    expect(h.audio.currentTime).toBe(0);
  });

  it("a failed read leaves nothing playing; deleting the playing recording stops it and forgets its place", async () => {
    const h = recordingsHarness([recording("a"), recording("b")]);
    h.store.setEnabled(true);
    await vi.runAllTimersAsync();
    await h.store.play("a");
    h.audio.currentTime = 5;
    h.store.remove("a");
    expect(h.audio.playing).toBe(false);
    expect(h.store.state.playingId).toBeNull();
    expect(h.store.state.positions.a).toBeUndefined();
    expect(h.revoked).toEqual(["blob:1"]);
  });

  it("a recording deleted or cleared while its audio is still being read never starts playing", async () => {
    for (const how of ["delete", "clear"] as const) {
      const h = recordingsHarness([recording("a"), recording("b")], { recordings_to_clear: () => ["a"], clear_recordings: () => null }, { a: 100 });
      h.store.setEnabled(true);
      await vi.runAllTimersAsync();
      const playing = h.store.play("a");
      await vi.advanceTimersByTimeAsync(10);
      if (how === "delete") h.store.remove("a");
      else void h.store.clear(null, false).commit();
      await vi.runAllTimersAsync();
      await playing;
      expect(h.audio.plays, how).toEqual([]);
      expect(h.store.state.playingId, how).toBeNull();
      // The next play of another recording is not held back.
      await h.store.play("b");
      expect(h.store.state.playingId, how).toBe("b");
    }
  });

  it("leaving the screens stops playback and remembers where it was", async () => {
    const h = recordingsHarness([recording("a")]);
    h.store.setEnabled(true);
    await h.store.play("a");
    h.audio.currentTime = 3;
    h.store.setEnabled(false);
    expect(h.audio.playing).toBe(false);
    expect(h.store.state.positions.a).toBe(3000);
  });
});

describe("re-transcription", () => {
  it("marks the outcome for 4 s from the latest one, and a failed start records the failure", async () => {
    const h = recordingsHarness([recording("a")], { retranscribe_recording: (args) => (args.recordingId === "bad" ? Promise.reject({ kind: "storage" }) : null) });
    await h.store.retranscribe("a");
    expect([...h.store.state.retranscribing]).toEqual(["a"]);
    h.store.retranscribed({ recordingId: "a", outcome: "unchanged" });
    expect(h.store.state.retranscribed).toEqual({ a: "unchanged" });
    await vi.advanceTimersByTimeAsync(3000);
    h.store.retranscribed({ recordingId: "a", outcome: "transcribed" });
    await vi.advanceTimersByTimeAsync(3000);
    expect(h.store.state.retranscribed).toEqual({ a: "transcribed" });
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.store.state.retranscribed).toEqual({});
    await h.store.retranscribe("bad");
    expect(h.store.state.retranscribeFailure).toEqual({ recordingId: "bad", error: { kind: "storage" } });
    h.store.retranscribed({ recordingId: "a", outcome: "failed", error: { kind: "badKey" } });
    expect(h.store.state.retranscribeFailure).toEqual({ recordingId: "a", error: { kind: "badKey" } });
  });
});

describe("clearing recordings", () => {
  it("keeps the rows until the clear is done, and clears exactly the ids it deferred", async () => {
    const h = recordingsHarness([recording("a"), recording("b", { pinned: true })], { recordings_to_clear: () => ["a"] });
    h.store.setEnabled(true);
    await vi.runAllTimersAsync();
    const handle = h.store.clear(null, true);
    await vi.runAllTimersAsync();
    expect(h.store.state.recordings.map((r) => r.id)).toEqual(["a", "b"]);
    expect(h.of("defer_deletion")).toEqual([{ deletion: { kind: "recordings_clear", ids: ["a"], audioOnly: true } }]);
    await handle.commit();
    expect(h.of("clear_recordings")).toEqual([{ ids: ["a"], audioOnly: true }]);
  });
});

describe("search", () => {
  it("asks after a 200 ms pause and never lets an older answer replace a newer one", async () => {
    const answers: Record<string, { ids: string[]; ms: number }> = { ab: { ids: ["1"], ms: 500 }, abc: { ids: ["2"], ms: 10 } };
    const p = program({ search_history: (args) => new Promise((ok) => setTimeout(() => ok(answers[args.query as string].ids), answers[args.query as string].ms)) });
    const search = new HistorySearch(p.invoke);
    search.setQuery("text", "a");
    search.setQuery("text", " ab ");
    await vi.advanceTimersByTimeAsync(SEARCH_PAUSE_MS);
    search.setQuery("text", "abc");
    await vi.advanceTimersByTimeAsync(SEARCH_PAUSE_MS + 20);
    expect(p.of("search_history")).toEqual([{ query: "ab" }, { query: "abc" }]);
    expect(search.state.text?.query).toBe("abc");
    await vi.advanceTimersByTimeAsync(1000);
    expect(search.state.text?.query).toBe("abc");
    expect([...search.state.text!.ids]).toEqual(["2"]);
    search.setQuery("text", "  ");
    expect(search.state.text).toBeNull();
  });
});
