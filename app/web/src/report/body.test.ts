import { describe, expect, it } from "vitest";
import {
  appendDictatedText,
  buildReportBody,
  canSend,
  cutToCodeUnits,
  DESCRIPTION_MAX,
  EMPTY_DRAFT,
  FALLBACK_CONTEXT,
  readContext,
  withInstalledModel,
  redactDictationDevice,
  settleSend,
  type ReportContext,
} from "./body";

const context: ReportContext = {
  device: { app: "0.9.1", os: "Debian GNU/Linux 12 (bookworm) 6.1.0", arch: "x86_64", cpu: "Ryzen", cores: 8, memoryGb: 16, locale: "en-GB" },
  log: ["[2026-01-01][10:00:00][murrelet_lib][INFO] murrelet ready"],
  dictation: { source: "local", model: "parakeet", language: "en" },
};

describe("report body", () => {
  it("matches the golden bodies from settings and from a toast", () => {
    const settings = { theme: "dark", dictationDevice: "USB Mic (2)", notesFolder: "/home/ann/Notes" };
    const fromSettings = buildReportBody(
      { description: "  The pad froze\n", email: "   ", screenshots: ["data:image/webp;base64,AAAA"] },
      { from: "settings" },
      context,
      settings,
    );
    expect(fromSettings).toEqual({
      schema: 1,
      description: "The pad froze",
      email: null,
      context: { from: "settings", error: null },
      device: context.device,
      dictation: context.dictation,
      settings: { theme: "dark", dictationDevice: "chosen", notesFolder: "/home/ann/Notes" },
      log: context.log,
      screenshots: ["data:image/webp;base64,AAAA"],
    });
    expect(Object.keys(fromSettings)).toEqual(["schema", "description", "email", "context", "device", "dictation", "settings", "log", "screenshots"]);

    const fromToast = buildReportBody(
      { description: "x", email: " ann@example.org ", screenshots: ["a", "b", "c", "d"] },
      { from: "toast", error: "The pad could not be saved." },
      FALLBACK_CONTEXT,
      { dictationDevice: null },
    );
    expect(fromToast).toMatchObject({
      email: "ann@example.org",
      context: { from: "toast", error: "The pad could not be saved." },
      device: { app: "", os: "", arch: "", cpu: "", cores: 0, memoryGb: 0, locale: "" },
      dictation: { source: "", model: "", language: "" },
      settings: { dictationDevice: "default" },
      log: [],
      screenshots: ["a", "b", "c"],
    });
  });

  it("redacts the microphone's name", () => {
    for (const [device, shown] of [["", "default"], [null, "default"], [undefined, "default"], ["Mic", "chosen"]] as const)
      expect(redactDictationDevice({ dictationDevice: device, other: 1 })).toEqual({ dictationDevice: shown, other: 1 });
  });

  it("cuts text at code-point boundaries only", () => {
    const emoji = "\u{1F600}"; // two code units
    expect(cutToCodeUnits("abc", 3)).toBe("abc");
    expect(cutToCodeUnits("abcd", 3)).toBe("abc");
    expect(cutToCodeUnits(`ab${emoji}`, 3)).toBe("ab");
    expect(cutToCodeUnits(`ab${emoji}`, 4)).toBe(`ab${emoji}`);
    const full = "a".repeat(DESCRIPTION_MAX - 1) + emoji;
    expect(buildReportBody({ ...EMPTY_DRAFT, description: full }, { from: "settings" }, context, {}).description).toBe("a".repeat(DESCRIPTION_MAX - 1));
    expect("a".repeat(DESCRIPTION_MAX).length).toBe(buildReportBody({ ...EMPTY_DRAFT, description: "a".repeat(DESCRIPTION_MAX) }, { from: "settings" }, context, {}).description.length);
  });

  it("appends dictated text with one space at most and within the limit", () => {
    const cases: [string, string, string][] = [
      ["", "Hello", "Hello"],
      ["It broke", "again", "It broke again"],
      ["It broke\n", "again", "It broke\nagain"],
      ["It broke ", "again", "It broke again"],
    ];
    for (const [before, text, after] of cases) expect(appendDictatedText({ ...EMPTY_DRAFT, description: before }, text).description).toBe(after);
    const nearlyFull = "a".repeat(DESCRIPTION_MAX - 2);
    expect(appendDictatedText({ ...EMPTY_DRAFT, description: nearlyFull }, "bcd").description).toBe(`${nearlyFull} b`);
    expect(appendDictatedText({ ...EMPTY_DRAFT, description: "a".repeat(DESCRIPTION_MAX - 2) }, "\u{1F600}").description.length).toBe(DESCRIPTION_MAX - 1);
  });

  it("allows sending only with words, a context and no send running", () => {
    const draft = { ...EMPTY_DRAFT, description: "words" };
    expect(canSend({ ...EMPTY_DRAFT, description: "  \n " }, context, "writing")).toBe(false);
    expect(canSend(draft, null, "writing")).toBe(false);
    expect(canSend(draft, context, "writing")).toBe(true);
    expect(canSend(draft, context, "failed")).toBe(true);
    expect(canSend(draft, context, "sending")).toBe(false);
    expect(canSend(draft, context, "done")).toBe(false);
  });

  it("reads the send's outcome", () => {
    expect(settleSend({ ok: true, value: { status: "queued" } })).toEqual({ state: "done", queued: true });
    expect(settleSend({ ok: true, value: { status: "sent" } })).toEqual({ state: "done", queued: false });
    expect(settleSend({ ok: false, error: "that report is too large to send" })).toEqual({ state: "failed", tooLarge: true });
    expect(settleSend({ ok: false, error: "that report could not be sent" })).toEqual({ state: "failed", tooLarge: false });
    expect(settleSend({ ok: false, error: { message: "too large" } })).toEqual({ state: "failed", tooLarge: true });
    // A build with nowhere to send reports says so; it is no success the user cannot check.
    expect(settleSend({ ok: false, error: "reports are not configured in this build of murrelet" })).toEqual({
      state: "failed",
      tooLarge: false,
      notConfigured: true,
    });
  });

  it("reads a context field by field", () => {
    expect(readContext(null)).toEqual(FALLBACK_CONTEXT);
    expect(readContext({ device: { app: "1", cores: "8" }, log: ["a", 2], dictation: { source: "openai" } })).toEqual({
      device: { ...FALLBACK_CONTEXT.device, app: "1" },
      log: ["a"],
      dictation: { source: "openai", model: "", language: "" },
    });
  });
});

describe("the dictation model in the report", () => {
  const context = (source: string, model: string) => ({ ...FALLBACK_CONTEXT, dictation: { source, model, language: "en" } });
  it.each([
    ["an installed on-device model is named", context("local", "speech-en"), true, "speech-en"],
    ["one not installed is left out", context("local", "speech-en"), false, ""],
    ["while unknown, the program's word stands", context("local", "speech-en"), null, "speech-en"],
    ["a cloud model does not depend on the device", context("openai", "gpt-transcribe"), false, "gpt-transcribe"],
  ])("%s", (_name, given, ready, model) => {
    expect(withInstalledModel(given, ready).dictation.model).toBe(model);
  });
});

