import { describe, expect, it, vi } from "vitest";
import { i18n } from "../i18n/current";
import { loadLanguage } from "../i18n/loader";
import { initTranslations } from "../i18n/setup";
import { summariseNotes } from "./summary";
import { NOT_CONFIGURED, RECHECK_AFTER_MS, TIMER_MS, Updater, type ProgressChannel } from "./updater";

initTranslations("en");

/** A fake program side and a clock the test moves by hand. */
function rig(answers: Record<string, (args?: Record<string, unknown>) => Promise<unknown>>) {
  let now = 1_000_000;
  let tick: (() => void) | null = null;
  const channels: ProgressChannel[] = [];
  const calls: string[] = [];
  const updater = new Updater({
    invoke: (cmd, args) => {
      calls.push(cmd);
      const answer = answers[cmd];
      return answer ? answer(args) : Promise.reject(new Error(`no ${cmd}`));
    },
    channel: () => {
      const c: ProgressChannel = { onmessage: () => {}, close: vi.fn() };
      channels.push(c);
      return c;
    },
    now: () => now,
    setInterval: (run) => ((tick = run), 1),
    clearInterval: () => (tick = null),
  });
  const advance = async (ms: number) => {
    for (let passed = 0; passed + TIMER_MS <= ms; passed += TIMER_MS) {
      now += TIMER_MS;
      tick?.();
      await flush();
    }
  };
  return { updater, channels, calls, advance, answers };
}

const flush = () => new Promise((r) => setTimeout(r, 0));
const found = (version: string, notes: string | null = null) => () => Promise.resolve({ version, notes });
const none = () => Promise.resolve(null);
const fail = (error: unknown) => () => Promise.reject(error);

describe("updater", () => {
  it("checks quietly at start: a failure or nothing stays idle", async () => {
    for (const check of [none, fail("offline")]) {
      const { updater } = rig({ update_check: check });
      vi.spyOn(console, "warn").mockImplementation(() => {});
      updater.start();
      await flush();
      expect(updater.state).toEqual({ status: "idle" });
      updater.stop();
    }
    // A build without releases says so from the start rather than offering a check that cannot work.
    const unconfigured = rig({ update_check: fail(NOT_CONFIGURED) });
    unconfigured.updater.start();
    await flush();
    expect(unconfigured.updater.state).toEqual({
      status: "error",
      message: "This build of murrelet does not take updates: it names no place to get them from.",
    });
    unconfigured.updater.stop();
    const { updater } = rig({ update_check: found("0.9.2", "### New\n- a") });
    updater.start();
    await flush();
    expect(updater.state).toEqual({ status: "available", version: "0.9.2", notes: "### New\n- a" });
    expect(updater.updateAvailable).toBe(true);
  });

  it("says a build without releases in the language the page switches to", async () => {
    const { updater } = rig({ update_check: fail(NOT_CONFIGURED) });
    updater.start();
    await flush();
    expect(updater.state).toMatchObject({ message: "This build of murrelet does not take updates: it names no place to get them from." });
    await loadLanguage("fr");
    await i18n.changeLanguage("fr");
    expect(updater.state).toEqual({
      status: "error",
      message: "Cette version de murrelet ne reçoit pas de mises à jour : elle n’indique aucun endroit où les obtenir.",
    });
    updater.stop();
    await i18n.changeLanguage("en");
  });

  it("checks by hand with visible outcomes", async () => {
    const r = rig({ update_check: none });
    const manual = r.updater.checkManually();
    expect(r.updater.state).toEqual({ status: "checking" });
    await manual;
    expect(r.updater.state).toEqual({ status: "upToDate" });
    r.answers.update_check = fail("offline");
    vi.spyOn(console, "warn").mockImplementation(() => {});
    await r.updater.checkManually();
    expect(r.updater.state).toEqual({ status: "error", message: "Could not check for updates. Check your connection and try again." });
    // A build that names no release endpoint says so rather than blaming the connection.
    r.answers.update_check = fail(NOT_CONFIGURED);
    await r.updater.checkManually();
    expect(r.updater.state).toEqual({
      status: "error",
      message: "This build of murrelet does not take updates: it names no place to get them from.",
    });
  });

  it("timed checks come only after six hours and only bring an update", async () => {
    const r = rig({ update_check: none });
    r.updater.start();
    await flush();
    await r.updater.checkManually();
    expect(r.updater.state.status).toBe("upToDate");
    r.answers.update_check = found("0.9.2");
    await r.advance(RECHECK_AFTER_MS - TIMER_MS);
    expect(r.calls.filter((c) => c === "update_check")).toHaveLength(2);
    await r.advance(2 * TIMER_MS); // 6 h 15 min after the last check
    expect(r.updater.state).toMatchObject({ status: "available", version: "0.9.2" });
    const before = r.calls.length;
    await r.advance(RECHECK_AFTER_MS * 2);
    expect(r.calls.length).toBe(before); // no checks while an update is offered

    // A timed check that finds nothing leaves an error alone.
    const e = rig({ update_check: fail("offline") });
    vi.spyOn(console, "warn").mockImplementation(() => {});
    await e.updater.checkManually();
    e.answers.update_check = none;
    await e.advance(RECHECK_AFTER_MS + TIMER_MS);
    expect(e.updater.state.status).toBe("error");
  });

  it("downloads with progress, then installs; busy waits for the dictation", async () => {
    let progress: ((m: unknown) => void) | null = null;
    let finish: () => void = () => {};
    const r = rig({
      update_check: found("0.9.2"),
      update_download: () => new Promise((resolve) => (finish = () => resolve(null))),
    });
    await r.updater.checkManually();
    const download = r.updater.install();
    progress = r.channels[0].onmessage;
    expect(r.updater.state).toEqual({ status: "downloading", version: "0.9.2", progress: null });
    progress({ downloaded: 25, total: 100 });
    expect(r.updater.state).toEqual({ status: "downloading", version: "0.9.2", progress: 0.25 });
    progress({ downloaded: 50, total: null });
    expect(r.updater.state).toMatchObject({ progress: null });
    // Thousands of pieces redraw the frame only when the shown percentage moves.
    const redraws = vi.fn();
    const unsubscribe = r.updater.subscribe(redraws);
    for (let downloaded = 0; downloaded <= 117_000_000; downloaded += 65_536) progress({ downloaded, total: 117_000_000 });
    progress({ downloaded: 117_000_000, total: 117_000_000 });
    unsubscribe();
    expect(redraws.mock.calls.length).toBeLessThanOrEqual(101);
    expect(Math.round((r.updater.state as { progress: number }).progress * 100)).toBe(100);
    finish();
    await download;
    expect(r.updater.state).toEqual({ status: "readyToRestart", version: "0.9.2" });
    expect(r.channels[0].close).toHaveBeenCalled();
    r.answers.update_download = none;

    const prepare = vi.fn(() => Promise.resolve());
    r.answers.update_install = fail({ type: "busy" });
    await r.updater.restart(prepare);
    expect(prepare).toHaveBeenCalledOnce();
    expect(r.updater.state).toEqual({ status: "readyToRestart", version: "0.9.2", waitingForDictation: true });

    vi.spyOn(console, "warn").mockImplementation(() => {});
    for (const error of [{ type: "failed", message: "disk full" }, { type: "nothingStaged" }, "odd"]) {
      r.answers.update_install = fail(error);
      await r.updater.restart();
      expect(r.updater.state).toEqual({ status: "error", message: "Could not install the update. Try again later." });
      // Only a state that waits for a restart installs.
      r.answers.update_install = vi.fn(none);
      await r.updater.restart();
      expect(r.answers.update_install).not.toHaveBeenCalled();
      await r.updater.checkManually();
      await r.updater.install();
    }

    // A folder the program may not replace: why, and what to do instead; a disk too full for the
    // new program says so; an unknown reason reads as a failure.
    const refusals: [unknown, string][] = [
      [{ type: "failed", reason: "diskFull", message: "x" }, "not enough free space on the disk to install the update"],
      [{ type: "failed", message: "x" }, "Could not install the update. Try again later."],
      [{ type: "refused", reason: "notOwnTree", message: "x" }, "This copy of murrelet was not installed from its release package"],
      [{ type: "refused", reason: "sharedTree", message: "x" }, "also holds files that are not its own"],
      [{ type: "refused", reason: "readOnly", message: "x" }, "may not change the folder murrelet is installed in"],
      [{ type: "refused", reason: "constructor" }, "Could not install the update. Try again later."],
    ];
    for (const [error, says] of refusals) {
      r.answers.update_install = fail(error);
      await r.updater.restart();
      expect(r.updater.state.status).toBe("error");
      expect((r.updater.state as { message: string }).message).toContain(says);
      await r.updater.checkManually();
      await r.updater.install();
    }
  });

  it("a failed download keeps the release to try again", async () => {
    const r = rig({ update_check: found("0.9.2"), update_download: fail("status 404") });
    vi.spyOn(console, "warn").mockImplementation(() => {});
    await r.updater.checkManually();
    await r.updater.install();
    expect(r.updater.state).toEqual({ status: "error", message: "Could not download the update. Try again later." });
    r.answers.update_download = none;
    await r.updater.install();
    expect(r.updater.state).toEqual({ status: "readyToRestart", version: "0.9.2" });

    // A package whose signature is refused: no point trying later.
    await r.updater.checkManually();
    r.answers.update_download = fail("the update could not be trusted and was not installed: the signature does not match the package");
    await r.updater.install();
    expect(r.updater.state).toEqual({ status: "error", message: "The update could not be trusted, so it was not installed." });
  });
});

describe("release notes summary", () => {
  it("counts entries by group up to the next release", () => {
    const notes = [
      "### New",
      "- Dictation in the report",
      "- Screenshots",
      "### Fixed",
      "* A crash",
      "  that happened at start",
      "- Another",
      "### Polish",
      "- x",
      "- y",
      "## 0.9.1",
      "### New",
      "- old",
    ].join("\r\n");
    expect(summariseNotes(notes)).toBe("2 features, 2 fixes and 2 changes");
    expect(summariseNotes("- one change")).toBe("1 change");
    expect(summariseNotes("### Improved\n- a\n### New\n- b")).toBe("1 feature and 1 improvement");
    expect(summariseNotes("## 1.0.0\n- a")).toBeNull();
    expect(summariseNotes("Just words")).toBeNull();
    expect(summariseNotes("<b>html</b>\n- <img src=x onerror=alert(1)>")).toBe("1 change");
  });
});
