// A fake program with History entries and recordings, for the History tests.
// `historyFake` runs inside the page (it is passed as the fake's script).

/** Entries and recordings made in the page; `n` entries, `m` recordings. */
export function historyFake(options = {}, extra = {}) {
  const { entries: n = 3, recordings: m = 3 } = options;
  const now = Date.parse("2026-12-14T12:00:00Z");
  const entries = [];
  for (let i = 0; i < n; i += 1) {
    entries.push({
      id: `e${i}`,
      created_at: new Date(now - i * 60_000).toISOString(),
      last_seen_at: new Date(now - i * 60_000).toISOString(),
      words: 3,
      chars: 16,
      pinned: false,
      preview: `Entry number ${i}`,
      dictated: false,
      label: null,
    });
  }
  const recordings = [];
  for (let i = 0; i < m; i += 1) {
    recordings.push({
      id: `r${i}`,
      startedAtMs: now - i * 60_000,
      durationMs: 42_000,
      bytes: 1_344_000,
      status: "completed",
      source: null,
      language: "en",
      entryId: null,
      preview: `Recording number ${i}`,
      hasMore: false,
      pinned: false,
      label: null,
    });
  }
  const state = { entries, recordings, deferred: [] };
  window.__historyState = state;
  if (typeof extra === "function") extra = extra(state);
  for (const [key, value] of Object.entries(options.patch ?? {})) {
    const [kind, index] = key.split(":");
    Object.assign(state[kind][Number(index)], value);
  }
  const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
  return {
    answers: {
      get_window_state: { value: { mode: "expanded", corner: "bottomRight" } },
      // As the program: with a limit, the newest rows alone.
      list_history: (args) => structuredClone(typeof args?.limit === "number" ? state.entries.slice(0, args.limit) : state.entries),
      list_recordings: () => structuredClone(state.recordings),
      read_history_entry: (args) => {
        const e = state.entries.find((x) => x.id === args.id);
        if (!e) throw `no history entry ${args.id}`;
        return e.text ?? e.preview;
      },
      read_recording_transcript: (args) => {
        const r = state.recordings.find((x) => x.id === args.id);
        if (!r || r.preview === null) throw { kind: "storage", detail: `recording ${args.id} has no transcript` };
        return r.transcript ?? r.preview;
      },
      defer_deletion: (args) => {
        if (!state.deferred.some((d) => same(d, args.deletion))) state.deferred.push(args.deletion);
        return null;
      },
      cancel_deferred_deletion: (args) => {
        state.deferred = state.deferred.filter((d) => !same(d, args.deletion));
        return null;
      },
      delete_history_entry: (args) => {
        state.entries = state.entries.filter((e) => e.id !== args.id);
        state.deferred = state.deferred.filter((d) => !same(d, { kind: "history_entry", id: args.id }));
        return null;
      },
      delete_recording: (args) => {
        state.recordings = state.recordings.filter((r) => r.id !== args.id);
        state.deferred = state.deferred.filter((d) => !same(d, { kind: "recording", id: args.id }));
        return null;
      },
      ...extra,
    },
  };
}

/**
 * The fake's script for `openPage`: options are JSON; `extra` is the source
 * of an object of further answers (functions run in the page), may use `state`.
 */
export function fakeOf(options = {}, extra = "{}") {
  const script = () => {};
  script.toString = () => `() => { const make = ${historyFake.toString()}; return make(${JSON.stringify(options)}, ${extra}); }`;
  return script;
}

/** Opens the History screen through the title bar. */
export async function openHistory(page) {
  await page.waitForSelector(".frame");
  await page.getByRole("button", { name: "History", exact: true }).click();
  await page.waitForSelector('[data-testid="history-screen"]');
}
