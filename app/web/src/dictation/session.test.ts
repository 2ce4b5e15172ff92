import { describe, expect, it } from "vitest";
import { failureNotice } from "./failures";
import { DictationRecorder, TWO_HOURS_MS } from "./recorder";
import { DictationSession, type RepairOutcome } from "./session";

/** Commands answered by the test, one at a time, in the order they were called. */
function harness(options: { cloud?: boolean; repair?: boolean; target?: string | null } = {}) {
  let now = 1_000;
  const timers: { at: number; fn: () => void; id: number }[] = [];
  let timerId = 0;
  const calls: string[] = [];
  const pending = new Map<string, { resolve: (v: unknown) => void; reject: (e: unknown) => void }[]>();
  const log: string[] = [];
  const repairs: ((o: RepairOutcome) => void)[] = [];
  const invoke = (cmd: string) => {
    calls.push(cmd);
    return new Promise((resolve, reject) => {
      const list = pending.get(cmd) ?? [];
      list.push({ resolve, reject });
      pending.set(cmd, list);
    });
  };
  const reported: Record<string, unknown>[] = [];
  const recorder = new DictationRecorder({
    invoke,
    report: (f) => {
      reported.push(f);
      session.failure(typeof f.kind === "string" ? f.kind : null);
    },
    limitReached: () => log.push("limit"),
    warmRepair: () => false,
    device: () => "",
  });
  const discarded: string[] = [];
  const session = new DictationSession({
    recorder,
    clock: {
      now: () => now,
      set: (fn, ms) => {
        timers.push({ at: now + ms, fn, id: ++timerId });
        return timerId;
      },
      clear: (id) => {
        const i = timers.findIndex((t) => t.id === id);
        if (i >= 0) timers.splice(i, 1);
      },
    },
    cloud: () => options.cloud === true,
    repairAvailable: () => options.repair === true,
    repair: () => new Promise<RepairOutcome>((resolve) => repairs.push(resolve)),
    removeDictated: () => log.push("removed"),
    readyCue: () => log.push(`cue at ${now}`),
    cancelCloud: () => calls.push("dictation_cancel (cloud)"),
    discardRecording: (id) => discarded.push(id),
    setUpTarget: () => options.target ?? null,
    openSettingsAt: (t) => log.push(`settings ${t}`),
  });
  recorder.setEnabled(true);
  const flush = () => new Promise((r) => setTimeout(r, 0));
  const answer = async (cmd: string, value: unknown, fails = false) => {
    const waiting = pending.get(cmd)?.shift();
    if (!waiting) throw new Error(`no pending ${cmd}`);
    if (fails) waiting.reject(value);
    else waiting.resolve(value);
    await flush();
  };
  const advance = (ms: number) => {
    const until = now + ms;
    for (;;) {
      timers.sort((a, b) => a.at - b.at);
      const next = timers[0];
      if (!next || next.at > until) break;
      timers.shift();
      now = next.at;
      next.fn();
    }
    now = until;
  };
  /** Starts a dictation and lets the microphone deliver. */
  const record = async (id = "rec-1") => {
    session.toggle();
    await answer("dictation_start", id);
  };
  return { recorder, session, calls, reported, log, discarded, repairs, answer, advance, record, flush };
}

describe("dictation session", () => {
  it("a start that fails goes back to idle with the failure reported and no fault", async () => {
    const h = harness();
    h.session.toggle();
    expect(h.session.phase).toBe("arming");
    await h.answer("dictation_start", { kind: "busy" }, true);
    expect([h.session.phase, h.session.fault]).toEqual(["idle", null]);
    expect(h.reported).toEqual([{ kind: "busy" }]);
  });

  it("a cancel while the microphone opens cancels the recording by id once it exists, never listening", async () => {
    const h = harness();
    h.session.toggle();
    h.session.cancel();
    expect(h.session.phase).toBe("arming");
    await h.answer("dictation_start", "rec-7");
    expect(h.session.phase).toBe("idle");
    expect(h.calls).toContain("dictation_cancel");
    expect(h.discarded).toEqual(["rec-7"]);
    expect(h.log).toContain("removed");
  });

  it("a full disk shows at once, clears when everything is saved after all, and only a real loss stays; never a failed transcription", async () => {
    const h = harness();
    await h.record();
    // The writer's first failed write, while the words still arrive.
    h.session.failure("storage", true);
    expect([h.session.phase, h.session.fault]).toEqual(["listening", "recordingHeld"]);
    h.session.toggle();
    await h.answer("dictation_stop", { durationMs: 1 });
    h.session.completion({ recordingId: "rec-1", utteranceCount: 10, cancelled: false });
    expect([h.session.phase, h.session.fault]).toEqual(["settled", "recordingHeld"]);
    // Space returned and the held audio is written: nothing was lost, nothing to say.
    h.session.audioSaved();
    expect([h.session.phase, h.session.fault]).toEqual(["settled", null]);

    // Audio lost for good outranks a full disk, and stays when the rest is saved.
    const lost = harness();
    await lost.record();
    lost.session.failure("storage", true);
    lost.session.audioLost();
    lost.session.audioSaved();
    expect(lost.session.fault).toBe("recordingIncomplete");
    // Nothing is told about a dictation that is not running.
    const idle = harness();
    idle.session.audioLost();
    expect(idle.session.fault).toBe(null);

    // A real transcription failure still outranks them.
    const other = harness();
    await other.record();
    other.session.failure("storage", true);
    other.session.audioLost();
    other.session.toggle();
    other.session.failure("transcriptionUnknown");
    await other.answer("dictation_stop", { durationMs: 1 });
    other.session.completion({ recordingId: "rec-1", utteranceCount: 1, cancelled: false });
    expect(other.session.fault).toBe("transcriptionFailed");
  });

  it.each([
    ["while it listens", false],
    ["from the stop", true],
  ])("a storage failure that is no full disk says part of the recording was not saved, which nothing saved later takes back (%s)", async (_name, atStop) => {
    const h = harness();
    await h.record();
    if (!atStop) h.session.failure("storage");
    h.session.toggle();
    if (atStop) h.session.failure("storage");
    await h.answer("dictation_stop", { durationMs: 1 });
    h.session.completion({ recordingId: "rec-1", utteranceCount: 3, cancelled: false });
    h.session.audioSaved();
    expect([h.session.phase, h.session.fault]).toEqual(["settled", "recordingIncomplete"]);
  });

  it.each([
    ["stop answers first", ["stop", "complete"]],
    ["the completion comes first", ["complete", "stop"]],
  ])("stop and completion in either order settle once both came (%s)", async (_name, order) => {
    const h = harness();
    await h.record();
    h.session.toggle();
    expect(h.session.phase).toBe("resolving");
    for (const step of order) {
      if (step === "stop") await h.answer("dictation_stop", { durationMs: 1 });
      else h.session.completion({ recordingId: "rec-1", utteranceCount: 2, cancelled: false });
    }
    expect([h.session.phase, h.session.fault]).toEqual(["settled", null]);
  });

  it.each([
    ["heard sound but recognised nothing", { silent: true, heardBefore: true, silentSinceMs: 900 }, "settled", "nothingRecognised"],
    ["heard nothing at all", { silent: true, heardBefore: false }, "idle", null],
  ])("zero utterances: %s", async (_name, silence, phase, fault) => {
    const h = harness();
    await h.record();
    h.recorder.silence(silence);
    h.session.toggle();
    await h.answer("dictation_stop", {});
    h.session.completion({ recordingId: "rec-1", utteranceCount: 0, cancelled: false });
    expect([h.session.phase, h.session.fault]).toEqual([phase, fault]);
  });

  it("no completion within 30 s settles with an incomplete transcript; a late completion changes nothing", async () => {
    const h = harness();
    await h.record();
    h.session.toggle();
    await h.answer("dictation_stop", {});
    h.advance(29_999);
    expect(h.session.phase).toBe("resolving");
    h.advance(1);
    expect([h.session.phase, h.session.fault]).toEqual(["settled", "transcriptIncomplete"]);
    h.session.completion({ recordingId: "rec-1", utteranceCount: 3, cancelled: false });
    expect([h.session.phase, h.session.fault]).toEqual(["settled", "transcriptIncomplete"]);
  });

  it("a cloud failure settles as failed; a retry's completion clears it unless it failed again first", async () => {
    const h = harness({ cloud: true });
    await h.record();
    h.session.toggle();
    await h.answer("dictation_stop", {});
    h.advance(300_000);
    expect(h.session.phase).toBe("resolving");
    h.session.failure();
    h.session.completion({ recordingId: "rec-1", utteranceCount: 0, cancelled: false });
    expect([h.session.phase, h.session.fault]).toEqual(["settled", "transcriptionFailed"]);
    h.session.failure();
    h.session.completion({ recordingId: "rec-1", utteranceCount: 0, cancelled: false });
    expect(h.session.fault).toBe("transcriptionFailed");
    h.session.completion({ recordingId: "other", utteranceCount: 1, cancelled: false });
    expect(h.session.fault).toBe("transcriptionFailed");
    h.session.completion({ recordingId: "rec-1", utteranceCount: 1, cancelled: false });
    expect([h.session.phase, h.session.fault]).toEqual(["settled", null]);
  });

  it("a lost device ends the recording, keeps what was said, and the pill says so from then on", async () => {
    // Words or none, the lost microphone is what the pill tells: never a bare count or "Nothing was recognised".
    for (const utteranceCount of [1, 0]) {
      const h = harness();
      await h.record();
      // The page's order: the failure first, then the recorder ends the recording.
      h.session.failure("deviceLost");
      h.recorder.failed({ kind: "deviceLost" });
      expect(h.recorder.status).toBe("idle");
      expect(h.calls.filter((c) => c === "dictation_stop")).toHaveLength(1);
      expect([h.session.phase, h.session.fault]).toEqual(["resolving", "microphoneLost"]);
      h.session.completion({ recordingId: "rec-1", utteranceCount, cancelled: false });
      expect([h.session.phase, h.session.fault]).toEqual(["settled", "microphoneLost"]);
      h.advance(1_000);
      expect(h.log.filter((l) => l.startsWith("cue"))).toEqual([]);
    }
    // Lost while nothing was dictating: nothing to show in the pill.
    const idle = harness();
    idle.session.failure("deviceLost");
    expect([idle.session.phase, idle.session.fault]).toEqual(["idle", null]);
  });

  it("a reload under a recording: the new page waits for its words, and settles saying the dictation stopped", async () => {
    for (const utteranceCount of [2, 0]) {
      const h = harness();
      h.session.failure("windowReloaded");
      h.session.interrupted();
      expect([h.session.phase, h.session.fault, h.session.active]).toEqual(["resolving", "interrupted", true]);
      h.session.completion({ recordingId: "rec-1", utteranceCount, cancelled: false });
      expect([h.session.phase, h.session.fault]).toEqual(["settled", "interrupted"]);
      // The next dictation starts as ever.
      await h.record("rec-2");
      expect([h.session.phase, h.session.fault]).toEqual(["listening", null]);
    }
    // No completion in time: the transcript did not finish, and that is what shows.
    const late = harness();
    late.session.interrupted();
    late.advance(30_000);
    expect([late.session.phase, late.session.fault]).toEqual(["settled", "transcriptIncomplete"]);
    // A page already dictating is not taken over.
    const busy = harness();
    await busy.record();
    busy.session.interrupted();
    expect([busy.session.phase, busy.session.fault]).toEqual(["listening", null]);
  });

  it("the two-hour limit stops the recording once", async () => {
    const h = harness();
    await h.record();
    h.recorder.level({ level: 0.1, elapsedMs: TWO_HOURS_MS - 50 });
    expect(h.session.phase).toBe("listening");
    h.recorder.level({ level: 0.1, elapsedMs: TWO_HOURS_MS });
    h.recorder.level({ level: 0.1, elapsedMs: TWO_HOURS_MS + 50 });
    expect(h.log.filter((l) => l === "limit")).toHaveLength(1);
    expect(h.calls.filter((c) => c === "dictation_stop")).toHaveLength(1);
    expect(h.session.phase).toBe("resolving");
    expect(h.recorder.meter.getLevel()).toBe(0);
  });

  it.each([
    ["arming", false, "idle", ["dictation_start", "dictation_cancel"]],
    ["listening", false, "idle", ["dictation_start", "dictation_cancel"]],
    ["resolving (cloud)", true, "idle", ["dictation_start", "dictation_stop", "dictation_cancel (cloud)"]],
    ["resolving (on this device)", false, "resolving", ["dictation_start", "dictation_stop"]],
  ])("a confirmed discard while %s", async (phase, cloud, after, commands) => {
    const h = harness({ cloud });
    h.session.toggle();
    if (phase !== "arming") await h.answer("dictation_start", "rec-1");
    if (phase.startsWith("resolving")) {
      h.session.toggle();
      await h.answer("dictation_stop", {});
    }
    h.session.requestDiscard();
    expect(h.session.confirmingDiscard).toBe(after === "idle");
    h.session.confirmDiscard();
    if (phase === "arming") await h.answer("dictation_start", "rec-1");
    expect(h.session.phase).toBe(after);
    expect(h.calls).toEqual(commands);
    expect(h.discarded).toEqual(after === "idle" ? ["rec-1"] : []);
  });

  it("a discard question goes when the window changes mode; Keep leaves the recording running", async () => {
    const h = harness();
    await h.record();
    h.session.requestDiscard();
    expect(h.session.confirmingDiscard).toBe(true);
    h.session.keepRecording();
    expect([h.session.confirmingDiscard, h.session.phase]).toEqual([false, "listening"]);
    h.session.requestDiscard();
    h.session.setExpanded(true);
    expect(h.session.confirmingDiscard).toBe(false);
    h.session.confirmDiscard();
    expect(h.session.phase).toBe("listening");
  });

  it("the ready cue plays 450 ms after the stop, only for words with nothing wrong", async () => {
    const h = harness({ cloud: true });
    await h.record();
    h.session.toggle();
    await h.answer("dictation_stop", {});
    h.advance(100);
    h.session.completion({ recordingId: "rec-1", utteranceCount: 1, cancelled: false });
    h.advance(349);
    expect(h.log).toEqual([]);
    h.advance(1);
    expect(h.log).toEqual(["cue at 1450"]);
  });

  it("repair after dictating: an outcome of an older dictation is dropped; a failure is a fault", async () => {
    const h = harness({ repair: true });
    await h.record();
    h.session.toggle();
    await h.answer("dictation_stop", {});
    h.session.completion({ recordingId: "rec-1", utteranceCount: 1, cancelled: false });
    expect(h.session.phase).toBe("repairing");
    h.repairs[0]("failed");
    await h.flush();
    expect([h.session.phase, h.session.fault]).toEqual(["settled", "repairFailed"]);
    h.session.toggle(); // dismiss and start again
    await h.answer("dictation_start", "rec-2");
    h.session.toggle();
    await h.answer("dictation_stop", {});
    h.session.completion({ recordingId: "rec-2", utteranceCount: 1, cancelled: false });
    h.session.release();
    expect(h.session.phase).toBe("repairing");
    h.session.setExpanded(true);
    h.repairs[1]("applied");
    await h.flush();
    // Settled while expanded goes straight back to idle.
    expect([h.session.phase, h.session.fault]).toEqual(["idle", null]);
    expect(h.log).toEqual([]);
    h.advance(450);
    expect(h.log).toEqual(["cue at 1450"]);
  });

  it("dictate with a set-up step missing opens settings instead of starting", () => {
    const h = harness({ target: "dictationModel" });
    h.session.toggle();
    expect(h.session.phase).toBe("idle");
    expect(h.calls).toEqual([]);
    expect(h.log).toEqual(["settings dictationModel"]);
  });

  it("turning dictation off stops a capture (the recording is kept) and cancels one still opening", async () => {
    const h = harness();
    await h.record();
    h.recorder.setEnabled(false);
    expect(h.session.phase).toBe("off");
    expect(h.calls).toEqual(["dictation_start", "dictation_stop"]);
    await h.answer("dictation_stop", {});
    h.recorder.setEnabled(true);
    expect(h.session.phase).toBe("idle");
    h.session.toggle();
    h.recorder.setEnabled(false);
    await h.answer("dictation_start", "rec-2");
    expect(h.calls.at(-1)).toBe("dictation_cancel");
    expect(h.session.phase).toBe("off");
  });
});

describe("dictation failure notices", () => {
  it.each([
    [{ kind: "badKey", recordingId: "r" }, "settings:providerFailure.badKey", 0, false, "settings"],
    [{ kind: "unreachable", recordingId: "r" }, "repair:dictationFailure.unreachable", 0, false, "tryAgain"],
    [{ kind: "unreachable" }, "repair:dictationFailure.unreachable", 0, false, null],
    [{ kind: "tooLarge", recordingId: "r" }, "dictation:errors.transcriptionFailed", 0, false, "tryAgain"],
    [{ kind: "noKey", recordingId: "r" }, "dictation:errors.transcriptionFailed", 0, false, "settings"],
    [{ kind: "somethingNew", recordingId: "r" }, "dictation:errors.transcriptionFailed", 0, true, "tryAgain"],
    [{ kind: "deviceLost" }, "dictation:errors.audio.deviceLost", 0, true, null],
    [{ kind: "windowReloaded", recordingId: "r" }, "dictation:errors.audio.windowReloaded", 0, true, null],
    [{ kind: "busy" }, "dictation:errors.audio.busy", undefined, false, null],
    [{ kind: "vadLoadFailed", filename: "x" }, "dictation:errors.audio.modelDidNotStart", undefined, true, null],
    [{ kind: "transcriptionUnknown" }, "dictation:errors.audio.problem", undefined, true, null],
    [{ kind: "notReady" }, "dictation:errors.audio.modelDidNotStart", undefined, false, null],
  ])("%j", (payload, key, durationMs, reportable, action) => {
    expect(failureNotice(payload)).toEqual({ key, durationMs, reportable, action });
  });

  it.each([{ kind: "cancelled", recordingId: "r" }, { kind: "silent" }, { kind: "discarded" }, { kind: "alreadyRecording" }, "busy", null])(
    "%j says nothing",
    (payload) => expect(failureNotice(payload)).toBeNull(),
  );
});
