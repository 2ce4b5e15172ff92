import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { callsOf, emit, useBrowser, waitForCall } from "./harness.mjs";

const browser = useBrowser({ before, after });

const DICTATION_COMMANDS = ["dictation_start", "dictation_stop", "dictation_cancel", "dictation_retry_cloud", "dictation_ready_cue"];

/**
 * The page in the pill (or expanded) with dictation on, a ready speech model,
 * one cloud provider with a key, and a paused fake clock. The capture's start
 * and stop answer only when the test says.
 */
async function openDictation({ settings = {}, mode = "pill", pad = "", catalogueState = "ready", providerLabel = "OpenAI" } = {}) {
  const opened = await browser.open({
    viewport: mode === "pill" ? { width: 280, height: 88 } : { width: 440, height: 560 },
    clock: new Date("2026-12-17T12:00:00Z"),
    beforeLoad: (arg) => {
      localStorage.setItem("murrelet.seen", JSON.stringify({ "pad.paste": "1" }));
      window.__dictation = arg;
    },
    beforeLoadArg: { settings, mode, pad, catalogueState, providerLabel },
    fakeScript: () => {
      const pending = {};
      window.__pending = pending;
      const later = (cmd) => () => new Promise((resolve, reject) => (pending[cmd] ??= []).push({ resolve, reject }));
      const arg = window.__dictation;
      return {
        answers: {
          get_window_state: { value: { mode: arg.mode, corner: "bottomRight" } },
          read_pad: { value: { text: arg.pad, setAside: null } },
          load_settings_retrying: {
            value: { pillColor: "default", grammarEnabled: false, dictationEnabled: true, transcriptionProvider: "", ...arg.settings, readFailed: false, readRetryable: false },
          },
          model_catalogue: {
            value: [{ id: "speech-en", displayName: "English speech", languages: ["en"], streaming: true, purpose: "transcription", totalBytes: 200 << 20, state: { state: arg.catalogueState } }],
          },
          dictation_model_id: { value: "speech-en" },
          list_providers: { value: [{ id: "openai", label: arg.providerLabel, model: "m", models: [], canTranscribe: true }] },
          has_provider_key: { value: true },
          dictation_start: later("dictation_start"),
          dictation_stop: later("dictation_stop"),
        },
      };
    },
  });
  const { page } = opened;
  await page.clock.runFor(200);
  await page.waitForFunction(() => window.__murreletFake?.listenerCount("dictate-requested") === 1 && window.__murreletFake.listenerCount("dictation-text") === 1);
  await waitForCall(page, "sync_dictate_shortcut");
  // The window's dictate control loads behind the pill; it needs time to run to show.
  if (settings.dictationEnabled !== false) await page.waitForSelector(".dictate-control", { state: "attached" });
  await page.clock.pauseAt(new Date("2026-12-17T12:01:00Z"));
  return opened;
}

/** Answers the oldest waiting call of a command. */
async function answer(page, cmd, value, fails = false) {
  await page.waitForFunction((name) => (window.__pending[name] ?? []).length > 0, cmd);
  await page.evaluate(
    ([name, v, f]) => {
      const call = window.__pending[name].shift();
      if (f) call.reject(v);
      else call.resolve(v);
    },
    [cmd, value, fails],
  );
  await page.clock.runFor(20);
}

const pillButton = (page, name) => page.locator(".dictating-pill").getByRole("button", { name, exact: true });

const STEPS = {
  dictate: (page) => emit(page, "dictate-requested"),
  start: (page, id = "rec-1") => answer(page, "dictation_start", id),
  startFails: (page, error) => answer(page, "dictation_start", error, true),
  stop: (page) => answer(page, "dictation_stop", { durationMs: 1000, sampleCount: 16000, path: "/r" }),
  stopFails: (page, error) => answer(page, "dictation_stop", error, true),
  text: (page, text, id = "rec-1") => emit(page, "dictation-text", { text, elapsedMs: 500, recordingId: id }),
  complete: (page, utteranceCount, id = "rec-1") => emit(page, "dictation-complete", { recordingId: id, utteranceCount, cancelled: false, dropped: false }),
  silence: (page, payload) => emit(page, "dictation-silence", payload),
  level: (page, payload) => emit(page, "dictation-level", payload),
  failed: (page, payload) => emit(page, "dictation-failed", payload),
  saved: (page, complete = true, id = "rec-1") => emit(page, "dictation-audio-saved", { recordingId: id, complete }),
  run: (page, ms) => page.clock.runFor(ms),
  discard: async (page, name = "Discard recording. Deletes the recording and nothing is sent.") => {
    await pillButton(page, name).click();
    await page.clock.runFor(20);
    await page.locator(".pill-question").getByRole("button", { name, exact: true }).click();
  },
  // Toasts live in the expanded window, hidden while it is a pill: the action is pressed as the user would once it opens.
  toastAction: (page, name) => page.locator(".toast button", { hasText: name }).dispatchEvent("click"),
};

async function outcome(page) {
  await page.clock.runFor(50);
  return page.evaluate((commands) => {
    const dictating = document.querySelector(".dictating-pill");
    return {
      phase: dictating ? dictating.getAttribute("data-phase") : "idle",
      fault: document.querySelector(".pill-fault")?.textContent ?? null,
      pill: (dictating ?? document.querySelector(".idle-pill"))?.getAttribute("aria-label") ?? null,
      pad: window.__murreletPad().text(),
      toast: document.querySelector(".toast-message")?.textContent ?? null,
      commands: window.__murreletFake.calls.filter((c) => commands.includes(c.cmd)).map((c) => (c.cmd === "dictation_retry_cloud" ? `${c.cmd} ${c.args.recordingId}` : c.cmd)),
    };
  }, DICTATION_COMMANDS);
}

const SCENARIOS = [
  {
    name: "the start fails",
    steps: [["dictate"], ["startFails", { kind: "busy" }]],
    expect: { phase: "idle", fault: null, pad: "", toast: "Another app is using the microphone. Try again when it is free.", commands: ["dictation_start"] },
  },
  {
    name: "no microphone at all says so",
    steps: [["dictate"], ["startFails", { kind: "noDevice" }]],
    expect: { phase: "idle", fault: null, pad: "", toast: "No microphone found. Connect one to dictate.", commands: ["dictation_start"] },
  },
  {
    name: "a cancel while the microphone opens cancels the recording as soon as it exists",
    steps: [["dictate"], ["discard"], ["start", "rec-1"]],
    expect: { phase: "idle", fault: null, pad: "", toast: null, commands: ["dictation_start", "dictation_cancel"] },
  },
  {
    name: "stop, then the completion",
    steps: [["dictate"], ["start"], ["text", "Hello there."], ["dictate"], ["stop"], ["complete", 1]],
    expect: { phase: "settled", fault: null, pill: "murrelet. 2 words. Expand", pad: "Hello there.", toast: null, commands: ["dictation_start", "dictation_stop"] },
  },
  {
    name: "the completion, then the stop's answer",
    steps: [["dictate"], ["start"], ["text", "Hello there."], ["dictate"], ["complete", 1], ["stop"]],
    expect: { phase: "settled", fault: null, pill: "murrelet. 2 words. Expand", pad: "Hello there.", toast: null, commands: ["dictation_start", "dictation_stop"] },
  },
  {
    name: "nothing recognised while the microphone heard sound",
    steps: [["dictate"], ["start"], ["silence", { silent: true, heardBefore: true, silentSinceMs: 1200 }], ["dictate"], ["stop"], ["complete", 0]],
    expect: { phase: "settled", fault: "Nothing was recognised", pill: "murrelet. 0 words. Nothing was recognised. Expand", pad: "", toast: null, commands: ["dictation_start", "dictation_stop"] },
  },
  {
    name: "nothing recognised while the microphone heard nothing",
    steps: [["dictate"], ["start"], ["silence", { silent: true, heardBefore: false, silentSinceMs: 0 }], ["dictate"], ["stop"], ["complete", 0]],
    expect: { phase: "idle", fault: null, pad: "", toast: null, commands: ["dictation_start", "dictation_stop"] },
  },
  {
    name: "no completion within 30 s, then a late one whose words still arrive",
    steps: [["dictate"], ["start"], ["dictate"], ["stop"], ["run", 30_000], ["text", "Late words."], ["complete", 1]],
    expect: { phase: "settled", fault: "Transcription did not finish", pad: "Late words.", toast: null, commands: ["dictation_start", "dictation_stop"] },
  },
  {
    name: "a cloud failure, a retry and its completion",
    settings: { transcriptionProvider: "openai" },
    steps: [
      ["dictate"],
      ["start"],
      ["dictate"],
      ["stop"],
      ["failed", { kind: "unreachable", recordingId: "rec-1" }],
      ["complete", 0],
      ["toastAction", "Try again"],
      ["text", "Sent again."],
      ["complete", 1],
    ],
    expect: { phase: "settled", fault: null, pill: "murrelet. 2 words. Expand", pad: "Sent again.", commands: ["dictation_start", "dictation_stop", "dictation_retry_cloud rec-1"] },
  },
  {
    name: "a cloud failure without a text of its own still says the recording is kept",
    settings: { transcriptionProvider: "openai" },
    steps: [["dictate"], ["start"], ["dictate"], ["stop"], ["failed", { kind: "tooLarge", recordingId: "rec-1" }], ["complete", 0]],
    expect: { phase: "settled", fault: "Transcription failed", pad: "", toast: "Could not transcribe. The recording is kept.", commands: ["dictation_start", "dictation_stop"] },
  },
  {
    name: "a cloud dictation with words plays the ready cue 450 ms after the stop",
    settings: { transcriptionProvider: "openai" },
    steps: [["dictate"], ["start"], ["dictate"], ["stop"], ["run", 100], ["text", "All of it."], ["complete", 1], ["run", 400]],
    expect: { phase: "settled", fault: null, pad: "All of it.", toast: null, commands: ["dictation_start", "dictation_stop", "dictation_ready_cue"] },
  },
  {
    name: "audio that cannot be saved shows in the pill while it listens",
    steps: [["dictate"], ["start"], ["text", "Ten words and more."], ["failed", { kind: "storage", detail: "No space left on device (os error 28)", diskFull: true }]],
    expect: {
      phase: "listening",
      fault: "Disk full, recording held",
      pad: "Ten words and more.",
      toast: "The disk is full. The recording is held until there is room: free some space to keep it.",
    },
  },
  {
    name: "a full disk ends as a held recording, never as a failed transcription",
    steps: [
      ["dictate"],
      ["start"],
      ["text", "Ten words and more."],
      ["failed", { kind: "storage", detail: "No space left on device (os error 28)", diskFull: true }],
      ["dictate"],
      // A full disk does not fail the stop: the audio it holds is counted and written later.
      ["stop"],
      ["complete", 1],
    ],
    expect: { phase: "settled", fault: "Disk full, recording held", pill: "murrelet. 4 words. Disk full, recording held. Expand", pad: "Ten words and more." },
  },
  {
    name: "a full disk with room again clears the pill and its notice",
    steps: [["dictate"], ["start"], ["text", "Kept."], ["failed", { kind: "storage", detail: "No space left on device (os error 28)", diskFull: true }], ["dictate"], ["stop"], ["complete", 1], ["saved"], ["run", 100]],
    expect: { phase: "settled", fault: null, toast: null },
  },
  {
    name: "a storage failure that is no full disk says part of the recording was not saved, not that the disk is full",
    steps: [["dictate"], ["start"], ["text", "Ten words and more."], ["failed", { kind: "storage", detail: "Permission denied (os error 13)" }]],
    expect: {
      phase: "listening",
      fault: "Part of the recording was not saved",
      toast: "Part of the recording was not saved. Check free space, then try again.",
    },
  },
  {
    name: "a stop that fails to finish the recording for another cause than a full disk ends it incomplete, and writes going through later take nothing back",
    steps: [["dictate"], ["start"], ["text", "Kept."], ["dictate"], ["stopFails", { kind: "storage", detail: "Input/output error (os error 5)" }], ["complete", 1], ["saved"], ["run", 100]],
    expect: {
      phase: "settled",
      fault: "Part of the recording was not saved",
      pad: "Kept.",
      toast: "Part of the recording was not saved. Check free space, then try again.",
    },
  },
  {
    name: "a transcript an earlier recording could never store is told, without marking the dictation that runs now",
    steps: [
      ["dictate"],
      ["start"],
      ["text", "First."],
      ["dictate"],
      ["stop"],
      ["complete", 1],
      ["dictate"],
      ["start", "rec-2"],
      ["failed", { kind: "storage", detail: "storage: No space left on device (os error 28)", recordingId: "rec-1" }],
    ],
    expect: { phase: "listening", fault: null, toast: "Part of the recording was not saved. Check free space, then try again." },
  },
  {
    name: "the device is lost: the pill says so from then on, beside what was kept",
    steps: [["dictate"], ["start"], ["text", "Kept words."], ["failed", { kind: "deviceLost" }]],
    expect: { phase: "resolving", fault: "Microphone disconnected", pad: "Kept words.", commands: ["dictation_start", "dictation_stop"] },
  },
  {
    name: "the device is lost after words",
    steps: [["dictate"], ["start"], ["text", "Kept words."], ["failed", { kind: "deviceLost" }], ["complete", 1]],
    expect: {
      phase: "settled",
      fault: "Microphone disconnected",
      pill: "murrelet. 2 words. Microphone disconnected. Expand",
      pad: "Kept words.",
      toast: "Microphone disconnected. What you said is kept.",
      commands: ["dictation_start", "dictation_stop"],
    },
  },
  {
    name: "the device is lost before any word is recognised: never \"Nothing was recognised\"",
    steps: [["dictate"], ["start"], ["silence", { silent: false }], ["failed", { kind: "deviceLost" }], ["complete", 0]],
    expect: { phase: "settled", fault: "Microphone disconnected", pad: "", commands: ["dictation_start", "dictation_stop"] },
  },
  {
    name: "a page loaded again under a dictation takes its last words into the sentence and says it stopped",
    pad: "We went to the",
    steps: [["failed", { kind: "windowReloaded", recordingId: "rec-1", delivered: ["We went", "to the"] }], ["text", "market"], ["text", "at noon."], ["complete", 2]],
    expect: {
      phase: "settled",
      fault: "Stopped: the window reloaded",
      pad: "We went to the market at noon.",
      toast: "The window reloaded, so the dictation stopped. Its recording is kept in History, under Dictations.",
      commands: [],
    },
  },
  {
    name: "a page loaded again under a dictation whose words so far end in a line break joins them all the same",
    pad: "Notes\n\nWe went to the\n",
    steps: [["failed", { kind: "windowReloaded", recordingId: "rec-1", delivered: ["We went to the"] }], ["text", "market."], ["complete", 1]],
    expect: { phase: "settled", fault: "Stopped: the window reloaded", pad: "Notes\n\nWe went to the market.\n" },
  },
  {
    name: "words the last page was sent but did not keep are put back before the late ones",
    pad: "Notes\n\nWe went",
    steps: [["failed", { kind: "windowReloaded", recordingId: "rec-1", delivered: ["We went", "to the"] }], ["text", "market."], ["complete", 2]],
    expect: { phase: "settled", pad: "Notes\n\nWe went to the market." },
  },
  {
    name: "a page loaded again where no recordings are kept points to the pad, not to History",
    settings: { recordingsOff: true },
    pad: "We went",
    steps: [["failed", { kind: "windowReloaded", recordingId: "rec-1", delivered: ["We went"] }], ["text", "home."], ["complete", 1]],
    expect: { phase: "settled", pad: "We went home.", toast: "The window reloaded, so the dictation stopped. What was recognised is in the pad." },
  },
  {
    name: "a dictation at the caret goes on where its words stand, not at the pad's end",
    pad: "Intro. We went\n\nOutro.",
    steps: [["failed", { kind: "windowReloaded", recordingId: "rec-1", delivered: ["We went"] }], ["text", "to the shop."], ["complete", 2]],
    expect: { phase: "settled", pad: "Intro. We went to the shop.\n\nOutro." },
  },
  {
    name: "a dictation that had sent no words yet gets its own paragraph",
    pad: "Notes",
    steps: [["failed", { kind: "windowReloaded", recordingId: "rec-1", delivered: [] }], ["text", "market."], ["complete", 1]],
    expect: { phase: "settled", pad: "Notes\n\nmarket." },
  },
  {
    name: "a page loaded again under a dictation with nothing more to say still says it stopped",
    pad: "Earlier words.",
    steps: [["failed", { kind: "windowReloaded", recordingId: "rec-1" }], ["complete", 0]],
    expect: { phase: "settled", fault: "Stopped: the window reloaded", pill: "murrelet. 2 words. Stopped: the window reloaded. Expand", pad: "Earlier words." },
  },
  {
    name: "the two-hour limit",
    steps: [["dictate"], ["start"], ["level", { level: 0.1, elapsedMs: 7_199_950 }], ["level", { level: 0.1, elapsedMs: 7_200_000 }], ["stop"], ["text", "Long talk."], ["complete", 1]],
    expect: { phase: "settled", fault: null, pad: "Long talk.", toast: "Recording stopped at the two-hour limit.", commands: ["dictation_start", "dictation_stop"] },
  },
  {
    name: "a discard while listening takes the words back out",
    pad: "Kept before.",
    steps: [["dictate"], ["start"], ["text", "Spoken by mistake."], ["discard"], ["text", "More.", "rec-1"], ["complete", 1]],
    expect: { phase: "idle", fault: null, pill: "murrelet. Discarded. Expand", pad: "Kept before.", toast: null, commands: ["dictation_start", "dictation_cancel"] },
  },
  {
    name: "a discard while a cloud provider transcribes",
    settings: { transcriptionProvider: "openai" },
    steps: [["dictate"], ["start"], ["dictate"], ["stop"], ["discard", "Discard transcription. The words will not be added, and the recording stays in History."], ["text", "Ignored."], ["complete", 1]],
    expect: { phase: "idle", fault: null, pad: "", toast: null, commands: ["dictation_start", "dictation_stop", "dictation_cancel"] },
  },
];

describe("dictation scenarios (fake bridge, fake clock)", () => {
  for (const scenario of SCENARIOS) {
    it(scenario.name, async () => {
      const { page, context, errors } = await openDictation({ settings: scenario.settings, pad: scenario.pad });
      for (const [step, ...args] of scenario.steps) {
        await STEPS[step](page, ...args);
        await page.clock.runFor(20);
      }
      const seen = await outcome(page);
      for (const [key, value] of Object.entries(scenario.expect)) assert.deepEqual(seen[key], value, `${key} of "${scenario.name}"`);
      assert.deepEqual(errors, []);
      await context.close();
    });
  }
});

describe("repair after dictating", () => {
  // Every phase the pill passes through, however briefly.
  const watchPhases = (page) =>
    page.evaluate(() => {
      window.__phases = [];
      new MutationObserver(() => {
        const phase = document.querySelector(".dictating-pill")?.getAttribute("data-phase");
        if (phase && window.__phases.at(-1) !== phase) window.__phases.push(phase);
      }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["data-phase"] });
    });
  const cases = [
    { name: "switched off while its after-dictating choice is stored on, no pass is entered and the cue plays", repairEnabled: false, repairs: false },
    { name: "switched on, the dictated text is repaired", repairEnabled: true, repairs: true },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const settings = { transcriptionProvider: "openai", repairEnabled: c.repairEnabled, repairAfterDictating: true, repairProvider: "openai", repairDefaultApplied: true };
      const { page, context, errors } = await openDictation({ settings });
      await watchPhases(page);
      for (const [step, ...args] of [["dictate"], ["start"], ["dictate"], ["stop"], ["text", "All of it."], ["complete", 1]]) {
        await STEPS[step](page, ...args);
        await page.clock.runFor(20);
      }
      await page.clock.runFor(500);
      const phases = await page.evaluate(() => window.__phases);
      const asked = (await callsOf(page, "provider_complete")).length > 0;
      assert.deepEqual({ repairing: phases.includes("repairing"), asked }, { repairing: c.repairs, asked: c.repairs });
      if (!c.repairs) {
        const seen = await outcome(page);
        assert.deepEqual([seen.phase, seen.pad, seen.commands], ["settled", "All of it.", ["dictation_start", "dictation_stop", "dictation_ready_cue"]]);
      }
      assert.deepEqual(errors, []);
      await context.close();
    });
  }
});

describe("the dictate control in the expanded window", () => {
  const control = (page) => page.locator(".dictate-control");

  it("dictates into the pad, tells when nothing is heard, holds the pad and asks before discarding", async () => {
    const { page, context, errors } = await openDictation({ mode: "expanded" });
    assert.equal(await control(page).getAttribute("aria-label"), "Dictate");
    await control(page).click();
    await waitForCall(page, "dictation_start");
    assert.deepEqual(await callsOf(page, "dictation_start"), [{ device: "" }]);
    await STEPS.start(page);
    assert.equal(await control(page).getAttribute("aria-pressed"), "true");
    assert.equal(await control(page).getAttribute("aria-label"), "Stop dictating");
    assert.equal(await page.locator(".guidance-label[data-current]").textContent(), "Listening…");
    assert.deepEqual(await callsOf(page, "set_dictation_active"), [{ active: false }, { active: true }]);

    await STEPS.silence(page, { silent: true, heardBefore: false, silentSinceMs: 0 });
    await page.clock.runFor(20);
    assert.equal(await control(page).getAttribute("aria-label"), "Stop dictating. Nothing heard");
    assert.equal(await control(page).getAttribute("data-tone"), "warn");

    // The pad is held while dictating: typing shows the lock notice.
    await STEPS.text(page, "First words.");
    await page.clock.runFor(20);
    await page.locator(".cm-content").click();
    await page.keyboard.type("x");
    await page.clock.runFor(20);
    assert.equal(await page.evaluate(() => window.__murreletPad().text()), "First words.");
    assert.match(await page.locator(".window-body").textContent(), /Editing is paused while dictating\. Stop to edit\./);

    // Escape in the discard question keeps the recording and hides nothing.
    await page.getByRole("button", { name: "Discard recording. Deletes the recording and nothing is sent.", exact: true }).click();
    await page.clock.runFor(20);
    const question = page.getByRole("group", { name: "Discard this recording?" });
    assert.equal(await question.count(), 1);
    await page.keyboard.press("Escape");
    await page.clock.runFor(20);
    assert.equal(await question.count(), 0);
    assert.equal(await page.locator('.frame[data-state="expanded"]').count(), 1);
    assert.deepEqual(await callsOf(page, "dictation_cancel"), []);

    await control(page).click();
    await STEPS.stop(page);
    await STEPS.complete(page, 1);
    await page.clock.runFor(50);
    // Settled lasts only in the pill: expanded, the dictation is over at once.
    assert.equal(await control(page).getAttribute("aria-label"), "Dictate");
    assert.deepEqual((await callsOf(page, "set_dictation_active")).at(-1), { active: false });
    assert.equal(await page.evaluate(() => window.__murreletPad().text()), "First words.");
    assert.deepEqual(errors, []);
    await context.close();
  });

  for (const [name, state, label, tooltipOrTarget, claim] of [
    ["a missing model leads to its settings row, and the shortcut is released", "absent", "Set up dictation in Settings", "dictationModel", false],
    ["a downloading model disables the control and says so", "downloading", "Dictate", "The speech model is still downloading", false],
    ["a ready model claims the shortcut", "ready", "Dictate", null, true],
  ]) {
    it(name, async () => {
      const { page, context } = await openDictation({ mode: "expanded", catalogueState: state });
      await page.clock.runFor(50);
      assert.deepEqual((await callsOf(page, "sync_dictate_shortcut")).at(-1), { claim });
      assert.equal(await control(page).getAttribute("aria-label"), label);
      if (state === "absent") {
        assert.equal(await page.locator(".dictate-control .accent-dot").count(), 1);
        await control(page).click();
        await page.clock.runFor(400);
        assert.equal(await page.locator('.screen-layer[data-screen="settings"]').count(), 1);
        assert.deepEqual(await callsOf(page, "dictation_start"), []);
      } else if (state === "downloading") {
        assert.equal(await control(page).getAttribute("aria-disabled"), "true");
        await control(page).click({ force: true });
        assert.deepEqual(await callsOf(page, "dictation_start"), []);
        await page.clock.resume();
        // The press closed the tooltip until the pointer leaves and comes back.
        await page.mouse.move(200, 400);
        await control(page).hover();
        await page.waitForSelector(".kit-tooltip");
        assert.equal(await page.locator(".kit-tooltip-text").first().textContent(), tooltipOrTarget);
      }
      await context.close();
    });
  }

  it("the options menu runs the monitor, lists microphones as text, and shows a substitution", async () => {
    const hostile = '<img src=x onerror="window.__pwned=1">Desk mic';
    const { page, context, errors } = await openDictation({ mode: "expanded", settings: { dictationDevice: "USB mic" } });
    await page.evaluate((name) => {
      window.__murreletFake.answer("audio_devices", {
        value: [
          { id: "Built-in", name: "Built-in", isDefault: true },
          { id: name, name, isDefault: false },
          { id: "מיקרופון", name: "מיקרופון", isDefault: false },
        ],
      });
    }, hostile);
    await page.clock.resume();
    await page.getByRole("button", { name: "Dictation options", exact: true }).click();
    await waitForCall(page, "dictation_monitor_start");
    assert.deepEqual(await callsOf(page, "dictation_monitor_start"), [{ device: "USB mic" }]);
    const menu = page.locator(".dictation-menu");
    await menu.getByText(hostile, { exact: true }).waitFor();
    assert.equal(await page.evaluate(() => window.__pwned ?? null), null);
    assert.equal(await menu.locator("img").count(), 0);
    assert.equal(await menu.locator('[dir="rtl"]').textContent(), "מיקרופון");
    // The stored device is not plugged in: nothing is checked.
    assert.equal(await menu.locator('[role="menuitemradio"][aria-checked="true"]').count(), 0);
    assert.equal(await menu.getByText("Built-in").count(), 2);

    await emit(page, "dictation-monitor-level", { level: 0.2 });
    await emit(page, "dictation-device-substituted", { requested: "USB mic", using: "Built-in" });
    await menu.getByText("USB mic is unavailable. Using Built-in instead.").waitFor();
    assert.equal(await page.locator(".dictation-options").getAttribute("data-tone"), "warn");

    await menu.getByRole("menuitemradio", { name: hostile }).click();
    await waitForCall(page, "save_settings");
    assert.equal((await callsOf(page, "save_settings")).at(-1).settings.dictationDevice, hostile);
    // A new device: the monitor starts again on it.
    await waitForCall(page, "dictation_monitor_start", 2);
    assert.deepEqual((await callsOf(page, "dictation_monitor_start")).at(-1), { device: hostile });
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => window.__murreletFake.callsOf("dictation_monitor_stop").length >= 2);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

/** The element's box once two reads a few frames apart agree (at most two seconds). */
async function restingBox(page, locator) {
  let last = await locator.boundingBox();
  for (let i = 0; i < 40; i++) {
    await page.waitForTimeout(50);
    const box = await locator.boundingBox();
    if (JSON.stringify(box) === JSON.stringify(last)) return box;
    last = box;
  }
  return last;
}

describe("the dictate control while it records", () => {
  it("stops where it started: a second press on the same spot stops the dictation", async () => {
    const { page, context, errors } = await openDictation({ mode: "expanded" });
    const icon = page.locator(".dictate-control .dictate-icon");
    // Where the icon rests once the window's opening has settled (its scale moves it by fractions of a pixel).
    const before = await restingBox(page, icon);
    const x = before.x + before.width / 2;
    const y = before.y + before.height / 2;
    await page.mouse.click(x, y);
    await STEPS.start(page);
    await page.clock.runFor(20);
    // Once the strip and the discard button have opened (real time: the widening is a transition).
    await page.waitForFunction(() => document.querySelector(".dictate-strip")?.getBoundingClientRect().width > 40);
    await page.waitForTimeout(600);
    const after = await icon.boundingBox();
    assert.deepEqual([Math.round(after.x), Math.round(after.y)], [Math.round(before.x), Math.round(before.y)]);
    await page.mouse.click(x, y);
    await waitForCall(page, "dictation_stop");
    assert.equal(await page.locator(".dictation-menu").count(), 0);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("a dictation in which nothing was recognised says so in the window too", async () => {
    const { page, context, errors } = await openDictation({ mode: "expanded" });
    await page.locator(".dictate-control").click();
    await STEPS.start(page);
    await STEPS.silence(page, { silent: true, heardBefore: true, silentSinceMs: 1200 });
    await page.locator(".dictate-control").click();
    await STEPS.stop(page);
    await STEPS.complete(page, 0);
    await page.clock.runFor(50);
    assert.equal(await page.locator(".notice-line").textContent(), "Nothing was recognised");
    assert.equal(await page.locator(".dictate-control").getAttribute("aria-label"), "Dictate");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("a microphone chosen while recording is saved and the menu says it applies from the next dictation", async () => {
    const { page, context, errors } = await openDictation({ mode: "expanded" });
    // As the program lists them: the system's "default" first, by its ALSA name, then what each device is.
    await page.evaluate(() =>
      window.__murreletFake.answer("audio_devices", {
        value: [
          { id: "default", name: "default", isDefault: true },
          { id: "usb", name: "USB mic", isDefault: false },
        ],
      }),
    );
    await page.locator(".dictate-control").click();
    await STEPS.start(page);
    await page.clock.resume();
    await page.getByRole("button", { name: "Dictation options", exact: true }).click();
    const menu = page.locator(".dictation-menu");
    await menu.getByText("USB mic").waitFor();
    // "default" is the system default, listed once and not shown by its ALSA name.
    assert.deepEqual((await menu.locator('[role="menuitemradio"]').allTextContents()).map((t) => t.replace("✓", "")), ["System default", "USB mic"]);
    assert.equal(await menu.locator(".dictation-menu-note").count(), 0);
    await menu.getByRole("menuitemradio", { name: "USB mic" }).click();
    await waitForCall(page, "save_settings");
    assert.equal((await callsOf(page, "save_settings")).at(-1).settings.dictationDevice, "usb");
    await menu.locator(".dictation-menu-note").waitFor();
    assert.equal(await menu.locator(".dictation-menu-note").textContent(), "This dictation keeps its microphone. Your choice applies from the next one.");
    // Choosing the microphone it records with again takes the note away.
    await menu.getByRole("menuitemradio", { name: "System default" }).click();
    await menu.locator(".dictation-menu-note").waitFor({ state: "detached" });
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("the dictating pill", () => {
  it("a cloud dictation says words arrive at the stop, the first time only; a hostile provider label stays text", async () => {
    const label = '<b onmouseover="window.__pwned=1">Evil</b> & Co';
    const { page, context, errors } = await openDictation({ settings: { transcriptionProvider: "openai", transcriptionLanguage: "de" }, providerLabel: label });
    for (const round of [1, 2]) {
      await STEPS.dictate(page);
      await STEPS.start(page, `rec-${round}`);
      await page.clock.runFor(20);
      assert.equal(await page.locator(".pill-hint").count(), round === 1 ? 1 : 0, `round ${round}`);
      const badge = page.locator(".dictating-pill .source-badge");
      assert.equal(await badge.getAttribute("aria-label"), `Dictation runs on ${label}, set to German`);
      assert.equal(await badge.locator(".source-code").textContent(), "DE");
      await STEPS.dictate(page);
      await STEPS.stop(page);
      await STEPS.text(page, `Round ${round}.`, `rec-${round}`);
      await STEPS.complete(page, 1, `rec-${round}`);
      await page.clock.runFor(20);
      await pillButton(page, "Copy and clear").click();
      await page.clock.runFor(200);
      assert.equal(await page.locator(".dictating-pill").count(), 0);
    }
    assert.equal(await page.evaluate(() => window.__pwned ?? null), null);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("the dictating pill while it is quiet", () => {
  it("reads the quiet time whole after a minute", async () => {
    const { page, context, errors } = await openDictation();
    await STEPS.dictate(page);
    await STEPS.start(page);
    await STEPS.level(page, { level: 0.001, elapsedMs: 75_000 });
    await STEPS.silence(page, { silent: true, heardBefore: true, silentSinceMs: 65_000 });
    await page.clock.runFor(50);
    const status = page.locator(".dictating-pill .pill-status");
    assert.equal(await status.textContent(), "Quiet since 1:05");
    assert.ok(await status.evaluate((el) => el.scrollWidth <= el.clientWidth), "the quiet time is cut off");
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("dictating into the report", () => {
  it("a dictation started on the report fills its description, never the pad", async () => {
    const { page, context, errors } = await openDictation({ mode: "expanded", pad: "The pad stays." });
    await page.clock.resume();
    await page.getByRole("button", { name: "Settings" }).click();
    await page.getByRole("button", { name: "Report", exact: true }).click();
    await page.waitForSelector('.screen-layer[data-screen="report"]:not([data-leaving])');
    await page.getByLabel("What happened?").fill("It froze");
    await STEPS.dictate(page);
    await STEPS.start(page);
    await STEPS.text(page, "while I was dictating.");
    await page.waitForFunction(() => document.querySelector("textarea")?.value === "It froze while I was dictating.");
    await STEPS.dictate(page);
    await STEPS.stop(page);
    await STEPS.complete(page, 1);
    assert.equal(await page.getByLabel("What happened?").inputValue(), "It froze while I was dictating.");
    assert.equal(await page.evaluate(() => window.__murreletPad().text()), "The pad stays.");
    assert.deepEqual(errors, []);
    await context.close();
  });
});
