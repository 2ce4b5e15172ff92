import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge, type FakeControl } from "../bridge/fake";
import { registerLayer } from "../kit/layers";
import { WindowModeController, type ControllerEnv } from "./controller";
import { MoveFilter, pillTransition, type PillEvent, type PillState } from "./pillPointer";

const flush = () => new Promise((r) => setTimeout(r, 0));

function manualEnv(reduced = false) {
  const frames: (() => void)[] = [];
  const timers: { fn: () => void; ms: number }[] = [];
  const env: ControllerEnv = {
    reducedMotion: () => reduced,
    documentHidden: () => false,
    nextFrame: (fn) => void frames.push(fn),
    setTimer: (fn, ms) => void timers.push({ fn, ms }),
  };
  const runFrames = () => {
    for (let i = 0; i < 4; i += 1) for (const fn of frames.splice(0)) fn();
  };
  return { env, runFrames, timers };
}

let fake: FakeControl;
beforeEach(() => {
  fake = installFakeBridge();
});
afterEach(() => {
  delete (globalThis as { __murrelet?: unknown }).__murrelet;
});

describe("WindowModeController", () => {
  it("expanding twice quickly sends one set_mode", async () => {
    const { env, runFrames } = manualEnv();
    const c = new WindowModeController(env);
    c.start();
    await flush();
    runFrames();
    c.expand();
    c.expand();
    runFrames();
    await flush();
    expect(fake.callsOf("set_mode").map((x) => x.args)).toEqual([{ mode: "expanded" }]);
    c.stop();
  });

  it("collapsing while an expand waits for its frames sends only the collapse", async () => {
    const { env, runFrames, timers } = manualEnv();
    const c = new WindowModeController(env);
    c.start();
    await flush();
    runFrames();
    fake.state.mode = "expanded";
    fake.emit("mode-changed", { mode: "expanded", corner: "bottomRight" });
    runFrames();
    c.collapse();
    expect(c.snapshot.phase).toBe("collapsing");
    c.expand();
    c.collapse();
    runFrames();
    for (const t of timers.splice(0)) t.fn();
    await flush();
    expect(fake.callsOf("set_mode").map((x) => x.args)).toEqual([{ mode: "pill" }]);
    c.stop();
  });

  it("an expanded answer arriving after a reported mode change is ignored", async () => {
    const { env, runFrames } = manualEnv();
    fake.answer("get_window_state", { value: { mode: "expanded", corner: "topLeft" }, delayMs: 5 });
    const c = new WindowModeController(env);
    c.start();
    await flush();
    fake.emit("mode-changed", { mode: "pill", corner: "topRight" });
    await new Promise((r) => setTimeout(r, 15));
    runFrames();
    expect(c.snapshot).toMatchObject({ mode: "pill", corner: "topRight", phase: "idle" });
    c.stop();
  });

  it("the program turning the window into a pill closes open layers; expanding keeps them", async () => {
    const { env, runFrames } = manualEnv();
    const c = new WindowModeController(env);
    c.start();
    await flush();
    runFrames();
    let closed = 0;
    const release = registerLayer(() => (closed += 1), false);
    fake.emit("mode-changed", { mode: "expanded", corner: "bottomRight" });
    expect(closed).toBe(0);
    fake.emit("mode-changed", { mode: "pill", corner: "bottomRight" });
    expect(closed).toBe(1);
    release();
    c.stop();
  });

  it("a repeated mode while idle causes no animation; reduced motion stays idle", async () => {
    const { env, runFrames } = manualEnv();
    const c = new WindowModeController(env);
    c.start();
    await flush();
    runFrames();
    fake.emit("mode-changed", { mode: "pill", corner: "bottomRight" });
    expect(c.snapshot.phase).toBe("idle");
    c.stop();

    const reduced = manualEnv(true);
    const r = new WindowModeController(reduced.env);
    expect(r.snapshot.phase).toBe("idle");
    r.start();
    await flush();
    r.expand({ activate: false });
    await flush();
    expect(fake.callsOf("set_mode").at(-1)?.args).toEqual({ mode: "expanded", activate: false });
    fake.emit("mode-changed", { mode: "expanded", corner: "bottomRight" });
    expect(r.snapshot).toMatchObject({ mode: "expanded", phase: "idle" });
    r.stop();
  });

  it("a failed set_mode still draws the asked mode", async () => {
    const { env, runFrames } = manualEnv();
    fake.answer("set_mode", { error: "main window is gone" });
    const c = new WindowModeController(env);
    const warn = console.warn;
    console.warn = () => {};
    c.start();
    await flush();
    runFrames();
    c.expand();
    runFrames();
    await flush();
    console.warn = warn;
    expect(c.snapshot).toMatchObject({ mode: "expanded", phase: "idle" });
    c.stop();
  });

  it("confirms expand-requested with webview_listening and expands on it", async () => {
    const { env, runFrames } = manualEnv();
    const c = new WindowModeController(env);
    c.start();
    await flush();
    runFrames();
    expect(fake.callsOf("webview_listening").map((x) => x.args)).toEqual([{ event: "expand-requested" }]);
    fake.emit("expand-requested");
    runFrames();
    await flush();
    expect(fake.callsOf("set_mode").map((x) => x.args)).toEqual([{ mode: "expanded" }]);
    c.stop();
  });
});

describe("pill pointer machine", () => {
  const run = (events: PillEvent[], hover = true, start: PillState = "idle") => {
    let state = start;
    const effects: string[] = [];
    for (const e of events) {
      const [next, fx] = pillTransition(state, e, hover);
      state = next;
      for (const [k, v] of Object.entries(fx)) if (v) effects.push(k);
    }
    return { state, effects };
  };
  it.each([
    ["hover dwell expands", ["enter", "timerElapsed"], true, "idle", ["startTimer", "expand"]],
    ["hover off never arms", ["enter", "move"], false, "idle", []],
    ["pressing cancels a running dwell", ["enter", "down"], true, "down", ["startTimer", "cancelTimer"]],
    ["dragging never expands", ["down", "thresholdCrossed", "dragHandedOff", "timerElapsed"], true, "cooldown", ["cancelTimer"]],
    ["a click returns to idle", ["down", "up"], true, "idle", []],
    ["suppress while armed cancels", ["enter", "suppress"], true, "cooldown", ["startTimer", "cancelTimer"]],
    ["suppress ignored while down", ["down", "suppress"], true, "down", []],
    ["cooldown then move arms", ["suppress", "move"], true, "armed", ["startTimer"]],
    ["cooldown then leave", ["suppress", "leave"], true, "idle", []],
  ] as const)("%s", (_n, events, hover, state, effects) => {
    expect(run([...events], hover)).toEqual({ state, effects: [...effects] });
  });

  it("in cool-down the first move anchors and only a 4 px move counts", () => {
    const f = new MoveFilter();
    expect(f.counts("cooldown", 100, 100)).toBe(false);
    expect(f.counts("cooldown", 103, 97)).toBe(false);
    expect(f.counts("cooldown", 104, 100)).toBe(true);
    expect(f.counts("armed", 0, 0)).toBe(false);
    expect(f.counts("idle", 0, 0)).toBe(true);
  });
});
