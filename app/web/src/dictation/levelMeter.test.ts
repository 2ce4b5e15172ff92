import { describe, expect, it } from "vitest";
import { clockText, LevelMeter, meterScale, traceSlots, TraceStore } from "./levelMeter";

describe("meter scale", () => {
  it.each([
    [0, 0],
    [-0.5, 0],
    [Number.NaN, 0],
    [10 ** (-60 / 20), 0],
    [10 ** (-54 / 20), 0],
    [10 ** (-34 / 20), 0.5],
    [10 ** (-14 / 20), 1],
    [0.5, 1],
    [3, 1],
  ])("level %f draws %f", (level, value) => {
    expect(meterScale(level)).toBeCloseTo(value, 6);
  });
});

describe("trace slots", () => {
  const full = 10 ** (-14 / 20);
  it.each([
    ["no samples: 64 empty slots", [], 64, [], []],
    ["two samples sit against the right edge", [full, 0], 64, [62], [0, 61, 63]],
    ["more than 64 samples widen the box", Array(70).fill(full), 70, [0, 69], []],
  ])("%s", (_name, samples, n, drawn, blank) => {
    const slots = traceSlots(samples as number[]);
    expect(slots).toHaveLength(n);
    expect(slots.map((s) => s.x)).toEqual(Array.from({ length: n }, (_, r) => r + 0.5));
    for (const r of drawn as number[]) expect(slots[r].h).toBeCloseTo(18);
    for (const r of blank as number[]) expect(slots[r].h).toBe(0);
  });
});

describe("trace store", () => {
  it("starts over with the current level, samples every 50 ms, keeps 64 and holds still once inactive", () => {
    const meter = new LevelMeter();
    let tick: (() => void) | null = null;
    const trace = new TraceStore(meter, { every: (fn) => ((tick = fn), 1), stop: () => (tick = null) });
    meter.set(0.3, 10);
    trace.setActive(true);
    expect(trace.samples).toEqual([0.3]);
    for (let i = 0; i < 70; i += 1) {
      meter.set(i / 100, i * 50);
      tick!();
    }
    expect(trace.samples).toHaveLength(64);
    expect(trace.samples.at(-1)).toBe(0.69);
    trace.setActive(false);
    expect(tick).toBeNull();
    expect(trace.samples).toHaveLength(64);
    meter.set(0.9, 9999);
    trace.setActive(true);
    expect(trace.samples).toEqual([0.9]);
  });
});

describe("meter", () => {
  it("tells its listeners only of a change", () => {
    const meter = new LevelMeter();
    let heard = 0;
    meter.subscribe(() => (heard += 1));
    meter.set(0, 0);
    meter.set(0.1, 50);
    meter.set(0.1, 50);
    meter.set(0.1, 100);
    expect(heard).toBe(2);
  });

  it.each([
    [0, "0:00"],
    [999, "0:00"],
    [61_500, "1:01"],
    [7_200_000, "120:00"],
  ])("%i ms reads %s", (ms, text) => expect(clockText(ms)).toBe(text));
});
