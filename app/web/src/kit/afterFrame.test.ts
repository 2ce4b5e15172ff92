import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { afterNextFrame, FRAME_WAIT_MS } from "./afterFrame";

describe("afterNextFrame", () => {
  let frames: (() => void)[];
  beforeEach(() => {
    vi.useFakeTimers();
    frames = [];
    vi.stubGlobal("requestAnimationFrame", (f: () => void) => frames.push(f));
    vi.stubGlobal("cancelAnimationFrame", (id: number) => {
      frames[id - 1] = () => {};
    });
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });
  const drawFrame = () => frames.splice(0).forEach((f) => f());

  it.each([
    ["in the task after a drawn frame", true, 0, 1],
    ["after the wait when no frame is drawn", false, FRAME_WAIT_MS, 1],
    ["not before the wait when no frame is drawn", false, FRAME_WAIT_MS - 1, 0],
    ["once, when a frame comes and then the wait passes", true, FRAME_WAIT_MS * 2, 1],
  ])("runs %s", (_what, frame, wait, runs) => {
    const run = vi.fn();
    afterNextFrame(run);
    if (frame) drawFrame();
    vi.advanceTimersByTime(wait);
    expect(run).toHaveBeenCalledTimes(runs);
  });

  it("runs never once cancelled, frame or not", () => {
    const run = vi.fn();
    const cancel = afterNextFrame(run);
    cancel();
    drawFrame();
    vi.advanceTimersByTime(FRAME_WAIT_MS * 2);
    expect(run).not.toHaveBeenCalled();
  });
});
