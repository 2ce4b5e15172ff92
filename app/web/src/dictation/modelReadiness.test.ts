import { describe, expect, it } from "vitest";
import { ModelReadinessStore, readState, viewOf } from "./modelReadiness";

const entry = (id: string) => ({ id, displayName: id, purpose: "speech", totalBytes: 1, state: { state: "ready" } });

describe("model catalogue reads", () => {
  it("shows the latest read even when an older one answers after it", async () => {
    const answers: ((value: unknown) => void)[] = [];
    const invoke = (command: string) =>
      command === "model_catalogue" ? new Promise((resolve) => answers.push(resolve)) : Promise.resolve(null);
    const store = new ModelReadinessStore(invoke as never, () => () => {});
    store.refresh(); // asked before a delete
    store.refresh(); // asked after it
    answers[1]([]);
    await Promise.resolve();
    answers[0]([entry("older-speech")]);
    await new Promise((done) => setTimeout(done, 0));
    expect(store.state.catalogue).toEqual([]);
  });
});

describe("a model's view", () => {
  const known = { progress: {}, starting: {}, disabled: {} };
  it.each([
    ["listed ready", { state: "ready" }, {}, false],
    ["listed damaged by the program", { state: "ready", damaged: true }, {}, true],
    ["found damaged by a pass this session", { state: "ready" }, { damaged: { m: true } }, true],
    ["listed damaged, downloading again", { state: "ready", damaged: true }, { starting: { m: true } }, false],
    ["a damaged flag on a paused download", { state: "paused", receivedBytes: 1, totalBytes: 2, damaged: true }, {}, false],
  ])("%s", (_, raw, extra, damaged) => {
    const catalogue = [{ ...entry("m"), state: readState(raw) }];
    expect(viewOf("m", catalogue, { ...known, ...extra }).damaged).toBe(damaged);
  });
});
