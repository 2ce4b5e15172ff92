// The page's failures reach the program's log, and the user's text does not.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { initTranslations } from "../i18n/setup";
import { RepairCache } from "../repair/cache";
import { RepairSession } from "../repair/session";
import { WritingHelp } from "../repair/writingHelp";
import { UNTRUSTED, Updater } from "../updates/updater";
import { installFakeBridge, type FakeControl } from "./fake";
import { errorSummary, logToProgram } from "./programLog";

initTranslations("en");

let fake: FakeControl;
const logged = () => fake.callsOf("page_log").map((c) => c.args);

beforeEach(() => {
  fake = installFakeBridge();
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe("what an error is, without the user's text", () => {
  it.each([
    ["a provider error keeps its kind and status, not its detail", { kind: "badResponse", status: 502, detail: "the pad said: my secret plan" }, "badResponse 502"],
    ["an install refusal keeps a reason that is a name", { kind: "refused", reason: "readOnly" }, "refused (readOnly)"],
    ["a reason that is prose is left out", { kind: "refused", reason: "because the pad said so" }, "refused"],
    ["the program's own text, first line only", "update_check failed\nsecond line", "update_check failed"],
    ["a thrown Error by its name only", new TypeError("cannot read 'my secret plan'"), "TypeError"],
    ["anything else by its type", 42, "number"],
  ])("%s", (_name, error, summary) => {
    expect(errorSummary(error)).toBe(summary);
  });

  it("cuts a long error text", () => {
    expect(errorSummary("x".repeat(500))).toHaveLength(201);
  });
});

describe("the page's failures in the program's log", () => {
  it("a failed speed check is logged once, as a warning with its kind", async () => {
    fake.answer("local_repair_status", { value: { offered: true, gpu: { description: "Test GPU" }, unsupported: null } });
    fake.answer("local_repair_benchmark", { error: { kind: "localFailed", detail: "helper output" } });
    const { invokeCommand } = await import("./bridge");
    const help = new WritingHelp(invokeCommand);
    help.askLocalStatus();
    help.setModelReady(true);
    await vi.waitFor(() => expect(help.state.localStatus).not.toBeNull());
    help.maybeBenchmark({ repairProvider: "local" }, () => {});
    await vi.waitFor(() => expect(help.state.speedCheckFailed).toBe(true));
    expect(logged()).toEqual([{ level: "warn", message: "local repair speed check failed: localFailed" }]);
  });

  it("refused replies and a failed pass are logged without the pad's text", async () => {
    const pad = "my secret plan for the launch, um, is ready";
    const run = async (complete: () => Promise<string>) => {
      const session = new RepairSession({
        padText: () => pad,
        apply: () => true,
        revert: () => {},
        notify: () => {},
        announce: () => {},
        cancel: () => {},
        release: () => {},
        cache: new RepairCache(null),
        firstPass: 1,
      });
      session.setInputs({ enabled: true, tier: "faithful", modelId: "m", local: false, complete, vocabulary: [] });
      return session.runPass(null, "silent");
    };
    expect(await run(async () => "Sure, happy to help with that.")).toBe("failed");
    expect(await run(() => Promise.reject({ kind: "badResponse", status: 500, detail: pad }))).toBe("failed");
    expect(logged()).toEqual([
      { level: "warn", message: "every repair reply was refused (cloud); nothing applied" },
      { level: "warn", message: "repair pass failed (cloud): badResponse 500" },
    ]);
  });

  it("an update refused for its signature is logged", async () => {
    const updater = new Updater({
      invoke: (cmd) => (cmd === "update_check" ? Promise.resolve({ version: "2.0.0", notes: null }) : Promise.reject(`${UNTRUSTED}: bad signature`)),
      channel: () => ({ onmessage: () => {}, close: () => {} }),
      setInterval: () => 1,
      clearInterval: () => {},
    });
    await updater.checkManually();
    await updater.install();
    expect(updater.state.status).toBe("error");
    expect(logged()).toEqual([{ level: "warn", message: `update download failed: ${UNTRUSTED}: bad signature` }]);
  });

  it("logging never throws without the program", () => {
    delete (globalThis as { __murrelet?: unknown }).__murrelet;
    expect(() => logToProgram("error", "nothing to log to")).not.toThrow();
  });
});
