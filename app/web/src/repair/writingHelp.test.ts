import { describe, expect, it, vi } from "vitest";
import { benchmarkCounts, routeOf, WritingHelp, type WritingHelpState } from "./writingHelp";

const row = { id: "anthropic", label: "Anthropic", model: "default-model", models: [], canTranscribe: false };
const base: WritingHelpState = { providers: [row], keys: { anthropic: true }, keysKnown: true, backend: "osKeyring", localStatus: null, modelReady: null, speedCheckFailed: false, speedCheckStartedAt: null };
const invoke = async () => "reply";

describe("the route of a repair", () => {
  it.each([
    ["the provider list not loaded yet", { repairProvider: "anthropic" }, { providers: null }, null, false],
    ["no provider chosen", { repairProvider: "" }, {}, "repairProvider", false],
    ["a provider without a key", { repairProvider: "anthropic" }, { keys: { anthropic: false } }, "repairKey", false],
    ["keys not all known yet", { repairProvider: "anthropic" }, { keys: {}, keysKnown: false }, null, false],
    ["a provider with its key", { repairProvider: "anthropic" }, {}, null, true],
    ["on-device without the model", { repairProvider: "local" }, { modelReady: false }, "repairModel", false],
    ["on-device on a machine that cannot", { repairProvider: "local" }, { modelReady: true, localStatus: { offered: true, gpu: null, unsupported: "noGpu" } }, "repairProvider", false],
    ["on-device with the model", { repairProvider: "local" }, { modelReady: true }, null, true],
  ])("%s", (_name, settings, state, reason, routed) => {
    const route = routeOf({ repairEnabled: true, ...settings }, { ...base, ...state } as WritingHelpState, invoke);
    expect(route.setUpReason).toBe(reason);
    expect(route.complete !== null).toBe(routed);
  });

  it("names the model in use for the cache and sends it only when one is chosen; on-device is always faithful", async () => {
    const calls: unknown[] = [];
    const spy = async (cmd: string, args?: Record<string, unknown>) => (calls.push([cmd, args]), "ok");
    const chosen = routeOf({ repairEnabled: true, repairProvider: "anthropic", repairModel: "bigger", repairTier: "refined" }, base, spy);
    expect([chosen.modelId, chosen.tier]).toEqual(["bigger", "refined"]);
    await chosen.complete!("s", "u", "9");
    const plain = routeOf({ repairEnabled: true, repairProvider: "anthropic", repairModel: "" }, base, spy);
    expect(plain.modelId).toBe("default-model");
    await plain.complete!("s", "u", "10");
    expect(calls).toEqual([
      ["provider_complete", { provider: "anthropic", model: "bigger", system: "s", user: "u", pass: "9" }],
      ["provider_complete", { provider: "anthropic", system: "s", user: "u", pass: "10" }],
    ]);
    const local = routeOf({ repairEnabled: true, repairProvider: "local", repairTier: "refined" }, { ...base, modelReady: true }, spy);
    expect([local.modelId, local.tier]).toEqual(["local", "faithful"]);
  });

  it("counts a stored speed check only for the same GPU and version 1", () => {
    const status = { offered: true, gpu: { description: "llvmpipe" }, unsupported: null };
    const stored = { gpu: "llvmpipe", tokensPerSecond: 30, secondsPerParagraph: 2, usable: true, version: 1 };
    expect(benchmarkCounts(stored, status)).toBe(true);
    expect(benchmarkCounts({ ...stored, gpu: "other" }, status)).toBe(false);
    expect(benchmarkCounts({ ...stored, version: 0 }, status)).toBe(false);
    expect(benchmarkCounts(null, status)).toBe(false);
  });
});

describe("the on-device speed check", () => {
  it("a failed check is known to the page, and not tried again", async () => {
    const asked: string[] = [];
    const help = new WritingHelp(async (cmd) => {
      asked.push(cmd);
      if (cmd === "local_repair_status") return { offered: true, gpu: { description: "Test GPU" }, unsupported: null };
      if (cmd === "local_repair_benchmark") throw { kind: "localFailed" };
      return null;
    });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    help.askLocalStatus();
    help.setModelReady(true);
    await vi.waitFor(() => expect(help.state.localStatus).not.toBeNull());
    const settings = { repairProvider: "local", localRepairBenchmark: null };
    const saved: unknown[] = [];
    expect(help.state.speedCheckFailed).toBe(false);
    help.maybeBenchmark(settings, (b) => saved.push(b));
    await vi.waitFor(() => expect(help.state.speedCheckFailed).toBe(true));
    help.maybeBenchmark(settings, (b) => saved.push(b));
    expect(asked.filter((c) => c === "local_repair_benchmark")).toHaveLength(1);
    expect(saved).toEqual([]);
    warn.mockRestore();
  });
});
