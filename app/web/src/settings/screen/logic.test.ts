import { describe, expect, it } from "vitest";
import { initTranslations } from "../../i18n/setup";
import { DEFAULT_SHORTCUTS } from "../../shortcuts/actions";
import { afterDictatingText, speedText, spellingRow } from "./FeatureSections";
import { recordedOutcome, recorderStep } from "./keys";
import { applyArgs, choiceLimit, limitOf, pickerChoices, pickerValue, previewArgs, settingsChange } from "./retention";

initTranslations("en");

const key = (k: string, mods: Partial<{ ctrl: boolean; shift: boolean; alt: boolean; meta: boolean }> = {}) => ({
  key: k,
  ctrlKey: !!mods.ctrl,
  shiftKey: !!mods.shift,
  altKey: !!mods.alt,
  metaKey: !!mods.meta,
});

describe("the recorder's key table", () => {
  it.each([
    [key("Escape"), { kind: "cancel" }],
    [key("Control", { ctrl: true }), { kind: "wait" }],
    [key("Shift", { shift: true }), { kind: "wait" }],
    [key("Backspace"), { kind: "clear" }],
    [key("Delete"), { kind: "clear" }],
    [key("Backspace", { ctrl: true }), { kind: "record", text: "CommandOrControl+Backspace" }],
    [key("C", { ctrl: true, shift: true }), { kind: "record", text: "CommandOrControl+Shift+C" }],
    [key(" ", { ctrl: true, meta: true, shift: true, alt: true }), { kind: "record", text: "CommandOrControl+Super+Shift+Alt+Space" }],
    [key("F5"), { kind: "record", text: "F5" }],
  ])("%j", (event, step) => expect(recorderStep(event)).toEqual(step));
});

describe("what a recorded combination does", () => {
  const current = { ...DEFAULT_SHORTCUTS };
  const run = (action: keyof typeof DEFAULT_SHORTCUTS, text: string) =>
    recordedOutcome({
      action,
      text,
      current,
      refusal: (a) => (/^(Shift\+)?[A-Z]$/.test(a) ? `${a} is for typing` : null),
      conflict: (other) => `Already used by ${other}`,
    });
  it.each([
    ["clearPad", "CommandOrControl+Shift+C", { kind: "error", message: "Already used by copyAll" }],
    ["clearPad", "Shift+A", { kind: "error", message: "Shift+A is for typing" }],
    ["clearPad", "CommandOrControl+Shift+K", { kind: "nothing" }],
    ["search", "CommandOrControl+Shift++", { kind: "nothing" }],
    ["toggleWindow", "CommandOrControl++", { kind: "nothing" }],
    ["toggleWindow", "CommandOrControl+Alt+T", { kind: "rebind", action: "toggleWindow", accelerator: "CommandOrControl+Alt+T" }],
  ] as const)("%s ← %s", (action, text, outcome) => expect(run(action, text)).toEqual(outcome));

  it("a page action is stored normalised", () => {
    const outcome = run("search", "CommandOrControl+Alt+P");
    expect(outcome.kind).toBe("update");
    if (outcome.kind === "update") expect(outcome.shortcuts.search).toBe("Mod+Alt+P");
  });
});

describe("retention pickers", () => {
  it.each([
    [{ historyKeepForever: true, historyOff: true }, "history", "forever"],
    [{ historyOff: true }, "history", "off"],
    [{ historyKeepDays: 7, historyLimit: 50 }, "history", "days:7"],
    [{ historyLimit: 50 }, "history", "count:50"],
    [{ recordingsLimit: 75 }, "recordings", "count:75"],
  ] as const)("%j reads as %s %s", (settings, budget, value) => expect(pickerValue(limitOf(settings, budget))).toBe(value));

  it("lists a count set elsewhere among the choices, in order", () => {
    expect(pickerChoices("recordings", limitOf({ recordingsLimit: 75 }, "recordings")).counts).toEqual([10, 25, 50, 75, 100]);
    expect(pickerChoices("history", limitOf({ historyKeepDays: 14 }, "history")).days).toEqual([7, 14, 30]);
  });

  it.each([
    ["forever", false, { forever: true, off: false }, { historyKeepForever: true, historyOff: false }],
    ["off", false, { forever: false, off: true }, { historyKeepForever: false, historyOff: true }],
    ["days:7", false, { keepDays: 7, forever: false }, { historyKeepForever: false, historyKeepDays: 7 }],
    ["count:25", true, { count: 25, keepDays: 0, forever: false, off: false }, { historyKeepForever: false, historyOff: false, historyKeepDays: 0, historyLimit: 25 }],
  ] as const)("choosing %s (from off: %s)", (value, wasOff, limit, change) => {
    expect(choiceLimit(value, wasOff)).toEqual(limit);
    expect(settingsChange("history", limit)).toEqual(change);
  });

  it("previews always say forever and off; applying sends only what is set", () => {
    expect(previewArgs("recordings", { count: 10, keepDays: 0 })).toEqual({ budget: "recordings", count: 10, keepDays: 0, forever: false, off: false });
    expect(applyArgs("recordings", { keepDays: 7, forever: false })).toEqual({ budget: "recordings", keepDays: 7, forever: false });
  });
});

describe("the Writing help rows' tables", () => {
  const base = { dictation: true, local: false, canRun: true, modelReady: false, keyStored: false, speed: null as "usable" | "slow" | null };
  it.each([
    [{ keyStored: true }, "Repairs each dictation when it ends."],
    [{ local: true, modelReady: true, speed: "usable" }, "Repairs each dictation when it ends."],
    [{ local: true, modelReady: true, speed: "slow" }, "Too slow on this device to run after every dictation. Press Repair to run it."],
    [{ local: true, modelReady: true }, "Waits for the speed check."],
    [{ local: true }, "Needs the model downloaded."],
    [{ local: true, canRun: false }, "Needs a cloud provider."],
    [{}, "Needs a provider with a saved key."],
    [{ dictation: false, keyStored: true }, "Needs dictation on."],
    [{ dictation: false, local: true }, "Needs dictation on and the model downloaded."],
    [{ dictation: false, local: true, canRun: false }, "Needs dictation on and a cloud provider."],
    [{ dictation: false }, "Needs dictation on and a saved key."],
  ] as [Partial<typeof base>, string][])("repair after dictating %j", (fields, text) => expect(afterDictatingText({ ...base, ...fields })).toBe(text));

  it.each([
    [null, null, false, 0, "Checking how fast it runs on this device."],
    [null, null, false, 14, "Checking how fast it runs on this device, 14 s so far."],
    [null, null, true, 0, "Could not check how fast it runs on this device."],
    [1, "usable", false, 0, "About 1 second for a paragraph."],
    [4, "slow", true, 30, "About 4 seconds for a paragraph here. Cloud is faster."],
  ] as [number | null, "usable" | "slow" | null, boolean, number, string][])("speed %s %s, check failed %s, checking for %s s", (seconds, speed, failed, checkingFor, text) =>
    expect(speedText(seconds, speed, failed, checkingFor)).toBe(text),
  );

  it.each([
    [{ dictionary: null, restart: false, unchecked: true }, "unchecked"],
    [{ dictionary: false, restart: true, unchecked: false }, "noDictionary"],
    [{ dictionary: true, restart: true, unchecked: false }, "restart"],
    [{ dictionary: true, restart: false, unchecked: false }, null],
    [null, null],
  ])("system spelling %j", (answer, row) => expect(spellingRow(answer)).toBe(row));
});
