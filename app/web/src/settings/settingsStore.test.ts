import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SETTINGS_DEFAULTS } from "./defaults";
import { repairDefaultChanges, SettingsStore } from "./settingsStore";

type Handler = (args: Record<string, unknown>) => unknown;

function harness(handlers: Record<string, Handler>) {
  const calls: { cmd: string; args: Record<string, unknown>; at: number }[] = [];
  const themes: unknown[] = [];
  const failures: unknown[] = [];
  const invoke = async (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push({ cmd, args, at: Date.now() });
    const h = handlers[cmd];
    return h ? h(args) : null;
  };
  const store = new SettingsStore({
    invoke,
    applyTheme: (t) => themes.push(t),
    applyLanguage: () => {},
    writeFailed: (e) => failures.push(e),
  });
  const of = (cmd: string) => calls.filter((c) => c.cmd === cmd);
  return { store, calls, of, themes, failures };
}

const unreadable = { theme: "system", readFailed: true, readRetryable: true, historyLimit: 100 };

beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("start-up load and whole-record saves", () => {
  it("a readable file: every change is a whole-record save, in order", async () => {
    const h = harness({ load_settings_retrying: () => ({ theme: "light", notesFolder: "/n", readFailed: false }) });
    h.store.start();
    await vi.runAllTimersAsync();
    expect(h.store.loaded).toBe(true);
    expect(h.store.pendingChanges).toBeNull();
    void h.store.update({ theme: "dark" });
    void h.store.update((s) => ({ shortcuts: { ...(s.shortcuts as object), copyAll: "Ctrl+1" } }));
    void h.store.update((s) => ({ shortcuts: { ...(s.shortcuts as object), search: "Ctrl+2" } }));
    await h.store.flush();
    const saves = h.of("save_settings").map((c) => c.args.settings as Record<string, unknown>);
    expect(saves).toHaveLength(3);
    expect(saves[2].shortcuts).toEqual({ copyAll: "Ctrl+1", search: "Ctrl+2" });
    expect(saves[0]).toMatchObject({ theme: "dark", notesFolder: "/n", readFailed: false });
    expect(h.themes).toEqual(["light", "dark"]);
  });

  it("a failed start-up load keeps the defaults, and never writes them over the user's file", async () => {
    let reads = 0;
    const h = harness({
      load_settings_retrying: () => {
        reads += 1;
        throw "the program did not answer";
      },
      save_settings_over_failed_read: (args) => ({ replaced: false, settings: { theme: "light", historyLimit: 7, ...(args.changes as object) } }),
    });
    h.store.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.store.loaded).toBe(true);
    // Shown as the defaults, not as an unreadable file, and not read again on its own.
    expect(h.store.settings).toEqual(SETTINGS_DEFAULTS);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(reads).toBe(1);
    await h.store.update({ pillColor: "sage" });
    expect(h.of("save_settings")).toEqual([]);
    expect(h.of("save_settings_over_failed_read").map((c) => c.args)).toEqual([
      { shown: expect.objectContaining({ pillColor: "sage" }), changes: { pillColor: "sage" }, confirm: false },
    ]);
    // The file's values came back with the change laid over them.
    expect(h.store.settings).toMatchObject({ theme: "light", historyLimit: 7, pillColor: "sage" });
    expect(reads).toBe(1);
  });
});

describe("an unreadable file", () => {
  it("is read again after 2, 4, 8, 16, 30, 30 s until a read succeeds", async () => {
    let answers = 0;
    const h = harness({
      load_settings_retrying: () => {
        answers += 1;
        return answers < 7 ? unreadable : { theme: "dark", readFailed: false };
      },
    });
    h.store.start();
    await vi.advanceTimersByTimeAsync(0);
    for (const wait of [2000, 4000, 8000, 16000, 30000, 30000]) {
      const before = h.of("load_settings_retrying").length;
      await vi.advanceTimersByTimeAsync(wait - 1);
      expect(h.of("load_settings_retrying").length).toBe(before);
      await vi.advanceTimersByTimeAsync(1);
      expect(h.of("load_settings_retrying").length).toBe(before + 1);
    }
    expect(h.store.settings).toMatchObject({ theme: "dark", readFailed: false });
    expect(h.store.pendingChanges).toBeNull();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(h.of("load_settings_retrying")).toHaveLength(7);
  });

  it.each([
    ["a change by the user", async (h: ReturnType<typeof harness>) => void (await h.store.update({ theme: "dark" }))],
    ["a read that is not retryable", async () => {}],
  ])("stops re-reading after %s", async (name, act) => {
    const h = harness({
      load_settings_retrying: () => (h.of("load_settings_retrying").length > 1 ? { ...unreadable, readRetryable: false } : unreadable),
      save_settings_over_failed_read: () => ({ replaced: true, settings: { theme: "dark" } }),
    });
    h.store.start();
    await vi.advanceTimersByTimeAsync(0);
    await act(h);
    await vi.advanceTimersByTimeAsync(200_000);
    const expected = name.startsWith("a change") ? 1 : 2;
    expect(h.of("load_settings_retrying")).toHaveLength(expected);
  });

  it("keepShown writes the shown record with confirm and adopts the answer", async () => {
    const h = harness({
      load_settings_retrying: () => ({ ...unreadable, readRetryable: false }),
      save_settings_over_failed_read: (args) => ({ replaced: true, settings: { ...(args.shown as object), readFailed: false } }),
    });
    h.store.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(await h.store.keepShown()).toBe(true);
    expect(h.of("save_settings_over_failed_read")[0].args).toMatchObject({ changes: {}, confirm: true });
    expect(h.store.pendingChanges).toBeNull();
    await h.store.update({ theme: "light" });
    expect(h.of("save_settings")).toHaveLength(1);
  });

  it("a change that cannot replace it offers Use these again, which can", async () => {
    // No copy of the file can be kept: only the explicit choice replaces it.
    const h = harness({
      load_settings_retrying: () => ({ ...unreadable, readRetryable: false }),
      save_settings_over_failed_read: (args) => {
        if (args.confirm !== true) throw "settings.json could not be read and no copy of it could be kept, so it was left as it is";
        return { replaced: true, settings: { ...(args.shown as object), readFailed: false } };
      },
    });
    h.store.start();
    await vi.advanceTimersByTimeAsync(0);
    await h.store.update({ theme: "dark" });
    expect(h.failures).toHaveLength(1);
    expect(h.store.settings).toMatchObject({ theme: "dark", readFailed: true });
    expect(await h.store.keepShown()).toBe(true);
    expect(h.of("save_settings_over_failed_read")[1].args).toMatchObject({ shown: { theme: "dark" }, confirm: true });
    expect(h.store.settings).toMatchObject({ theme: "dark", readFailed: false });
    expect(h.store.pendingChanges).toBeNull();
  });
});

describe("write failures", () => {
  it("are shown once, keep the page's value, and the next save carries it", async () => {
    let fail = 2;
    const h = harness({
      load_settings_retrying: () => ({ readFailed: false }),
      save_settings: () => {
        if (fail-- > 0) throw "cannot commit settings.json: EIO";
        return null;
      },
    });
    h.store.start();
    await vi.advanceTimersByTimeAsync(0);
    await h.store.update({ showCopy: true });
    await h.store.update({ showNewPad: false });
    expect(h.failures).toEqual(["cannot commit settings.json: EIO"]);
    expect(h.store.settings.showCopy).toBe(true);
    await h.store.update({ theme: "dark" });
    expect(h.of("save_settings")[2].args.settings).toMatchObject({ showCopy: true, showNewPad: false, theme: "dark" });
  });

  it("record sends a patch without side effects and keeps readFailed", async () => {
    const h = harness({ load_settings_retrying: () => ({ ...unreadable, readRetryable: false }) });
    h.store.start();
    await vi.advanceTimersByTimeAsync(0);
    await h.store.record({ repairDefaultApplied: true });
    expect(h.of("update_settings").map((c) => c.args)).toEqual([{ patch: { repairDefaultApplied: true } }]);
    expect(h.store.settings).toMatchObject({ repairDefaultApplied: true, readFailed: true });
  });
});

describe("the one-time repair default", () => {
  it.each([
    ["already applied", { repairDefaultApplied: true, repairProvider: "local" }, true, null],
    ["on this device", { repairDefaultApplied: false, repairProvider: "local" }, null, { repairDefaultApplied: true }],
    ["a cloud provider whose key is not known yet", { repairDefaultApplied: false, repairProvider: "openai" }, null, null],
    ["a cloud provider without a key", { repairDefaultApplied: false, repairProvider: "openai" }, false, null],
    [
      "a cloud provider with a stored key",
      { repairDefaultApplied: false, repairProvider: "openai" },
      true,
      { repairEnabled: true, grammarEnabled: false, repairDefaultApplied: true },
    ],
  ])("%s", (_name, settings, keyStored, changes) => {
    expect(repairDefaultChanges(settings, keyStored)).toEqual(changes);
  });
});

describe("confirming retention", () => {
  it("waits for saves made before it, so none of them can write the unconfirmed flag back", async () => {
    // A file whose every write lands whole: a save carries the record as the page showed it.
    let file: Record<string, unknown> = { theme: "light", retentionUnconfirmed: true, readFailed: false };
    let releaseSave: () => void = () => {};
    const h = harness({
      load_settings_retrying: () => file,
      save_settings: (args) =>
        new Promise<null>((resolve) => {
          releaseSave = () => {
            file = { ...(args.settings as object) };
            resolve(null);
          };
        }),
      confirm_retention: () => {
        file = { ...file, retentionUnconfirmed: false };
        return file;
      },
    });
    h.store.start();
    await vi.runAllTimersAsync();
    void h.store.update({ theme: "dark" });
    const confirmed = h.store.confirmRetention();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.of("confirm_retention")).toEqual([]);
    releaseSave();
    await expect(confirmed).resolves.toMatchObject({ theme: "dark", retentionUnconfirmed: false });
    expect(h.calls.map((c) => c.cmd).filter((c) => c !== "load_settings_retrying")).toEqual(["save_settings", "confirm_retention"]);
    expect(file.retentionUnconfirmed).toBe(false);
    expect(h.store.settings).toMatchObject({ theme: "dark", retentionUnconfirmed: false });
  });

  it("a refused confirmation rejects and changes nothing shown", async () => {
    const h = harness({
      load_settings_retrying: () => ({ retentionUnconfirmed: true, historyLimit: 100 }),
      confirm_retention: () => {
        throw "settings.json could not be read, so it was left as it is";
      },
    });
    h.store.start();
    await vi.runAllTimersAsync();
    await expect(h.store.confirmRetention()).rejects.toBe("settings.json could not be read, so it was left as it is");
    expect(h.store.settings.retentionUnconfirmed).toBe(true);
  });
});
