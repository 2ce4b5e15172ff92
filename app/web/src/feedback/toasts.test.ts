import { describe, expect, it } from "vitest";
import { Toasts, type TimerApi } from "./toasts";
import { Announcer } from "./announcer";
import { firstSentence } from "./firstSentence";

function fakeTimers() {
  let now = 0;
  const timers = new Map<number, { at: number; fn: () => void }>();
  let next = 1;
  const api: TimerApi = {
    set: (fn, ms) => {
      timers.set(next, { at: now + ms, fn });
      return next++;
    },
    clear: (h) => void timers.delete(h as number),
  };
  const advance = (ms: number) => {
    now += ms;
    for (const [id, t] of [...timers].sort((a, b) => a[1].at - b[1].at)) {
      if (t.at <= now && timers.has(id)) {
        timers.delete(id);
        t.fn();
      }
    }
  };
  return { api, advance, pending: () => timers.size };
}

describe("toast queue", () => {
  it("the same message twice replaces the first and never queues a duplicate", () => {
    const { api } = fakeTimers();
    const q = new Toasts(api);
    const log: string[] = [];
    q.show({ message: "Saved", onCommit: () => log.push("first") });
    q.show({ message: "Saved", onCommit: () => log.push("second") });
    expect(log).toEqual(["first"]);
    expect(q.live?.key).toBe(1);
    expect(q.waiting).toHaveLength(0);
  });

  it("a sticky toast interrupted by a timed one comes back after it, its commit runs only at its end", () => {
    const { api, advance } = fakeTimers();
    const q = new Toasts(api);
    const log: string[] = [];
    q.show({ message: "Sticky", durationMs: 0, onCommit: () => log.push("sticky") });
    q.show({ message: "Timed", onCommit: () => log.push("timed") });
    expect(q.live?.message).toBe("Timed");
    expect(log).toEqual([]);
    advance(10_000);
    expect(log).toEqual(["timed"]);
    expect(q.live?.message).toBe("Sticky");
    expect(q.live?.key).toBe(0);
    advance(60_000);
    expect(q.live?.message).toBe("Sticky");
    q.commit();
    expect(log).toEqual(["timed", "sticky"]);
    expect(q.live).toBeNull();
  });

  it("a timed toast interrupted by anything ends and runs its commit", () => {
    const { api } = fakeTimers();
    const q = new Toasts(api);
    const log: string[] = [];
    q.show({ message: "A", durationMs: 3000, onCommit: () => log.push("A") });
    q.show({ message: "B", durationMs: 0 });
    expect(log).toEqual(["A"]);
    expect(q.waiting).toHaveLength(0);
  });

  it("act runs the chosen button and not the commit callback; dismiss runs onDismiss then commits", () => {
    const { api } = fakeTimers();
    const q = new Toasts(api);
    const log: string[] = [];
    q.show({
      message: "Deleted",
      action: { label: "Undo", run: () => log.push("undo") },
      secondary: { label: "Other", run: () => log.push("other") },
      onCommit: () => log.push("commit"),
    });
    q.act();
    q.show({ message: "X", durationMs: 0, onDismiss: () => log.push("dismiss"), onCommit: () => log.push("commit X") });
    q.dismiss();
    q.show({ message: "Y", secondary: { label: "S", run: () => log.push("secondary") } });
    q.act("secondary");
    expect(log).toEqual(["undo", "dismiss", "commit X", "secondary"]);
  });

  it("withdraw removes waiting copies and commits the live one with that message", () => {
    const { api } = fakeTimers();
    const q = new Toasts(api);
    const log: string[] = [];
    q.show({ message: "Ctrl+. is in use", durationMs: 0, onCommit: () => log.push("waiting") });
    q.show({ message: "Other", durationMs: 0, onCommit: () => log.push("other") });
    q.withdraw("Ctrl+. is in use");
    expect(log).toEqual(["waiting"]);
    expect(q.live?.message).toBe("Other");
    q.withdraw("Other");
    expect(q.live).toBeNull();
  });

  it("stop clears the timer", () => {
    const timers = fakeTimers();
    const q = new Toasts(timers.api);
    q.show({ message: "A" });
    q.stop();
    expect(timers.pending()).toBe(0);
  });
});

describe("announcer", () => {
  it("the same text twice gets a new tick; the other region keeps its text", () => {
    const a = new Announcer();
    a.announce("Copied");
    const first = a.state.tick;
    a.announce("Copied");
    a.announce("Shortcut unavailable", true);
    expect(a.state).toEqual({ polite: "Copied", assertive: "Shortcut unavailable", tick: first + 2 });
  });
});

describe("firstSentence", () => {
  it.each([
    ["Ctrl+. is in use by another app. murrelet will take it as soon as it is free.", "Ctrl+. is in use by another app."],
    ["Ctrl+Shift+D could not be set up. murrelet will take it as soon as it is free.", "Ctrl+Shift+D could not be set up."],
    ["Ctrl+. could not be set up.", "Ctrl+. could not be set up."],
    ["Really? Yes.", "Really?"],
    ["هل هذا؟ نعم", "هل هذا؟"],
    ["使用中です。後で", "使用中です。"],
    ["no sentence end", "no sentence end"],
    ["<img src=x onerror=alert(1)>. Then", "<img src=x onerror=alert(1)>."],
  ])("%j", (message, sentence) => {
    expect(firstSentence(message)).toBe(sentence);
  });
});
