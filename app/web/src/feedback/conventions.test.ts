import { describe, expect, it } from "vitest";
import { Announcer } from "./announcer";
import { showProblem, UndoOffer, type Feedback } from "./conventions";
import { LockNotice, lockMessageKey } from "./lockNotice";
import { Toasts, type TimerApi } from "./toasts";
import { NoticeLine } from "./views";
import { initTranslations } from "../i18n/setup";

initTranslations("en");

function manualTimers() {
  const pending = new Map<number, { fn: () => void; at: number }>();
  let now = 0;
  let id = 0;
  const api: TimerApi = {
    set: (fn, ms) => (pending.set(++id, { fn, at: now + ms }), id),
    clear: (h) => void pending.delete(h as number),
  };
  return {
    api,
    advance(ms: number) {
      now += ms;
      for (const [k, t] of [...pending]) if (t.at <= now && pending.delete(k)) t.fn();
    },
  };
}

function feedback(): Feedback & { reports: unknown[] } {
  const reports: unknown[] = [];
  return { toasts: new Toasts(manualTimers().api), announcer: new Announcer(), notices: new NoticeLine(), openReport: (o) => reports.push(o), reports };
}

describe("showProblem", () => {
  it.each([
    ["no buttons: Report becomes the action", {}, ["Report", undefined]],
    ["an action: Report becomes the secondary", { action: { label: "Retry", run: () => {} } }, ["Retry", "Report"]],
    [
      "both: no Report",
      { action: { label: "Retry", run: () => {} }, secondary: { label: "Other", run: () => {} } },
      ["Retry", "Other"],
    ],
  ])("%s", (_n, buttons, labels) => {
    const f = feedback();
    showProblem(f, { message: "The pad could not be saved.", durationMs: 0, ...buttons }, { reportable: true });
    expect([f.toasts.live?.action?.label, f.toasts.live?.secondary?.label]).toEqual(labels);
    expect(f.announcer.state.assertive).toBe("The pad could not be saved.");
    if (labels[0] === "Report") {
      f.toasts.act();
      expect(f.reports).toEqual([{ from: "toast", error: "The pad could not be saved." }]);
    }
  });
});

describe("undo offers", () => {
  it("typing into the pad removes the toast; acting runs the undo and not the commit", () => {
    const toasts = new Toasts(manualTimers().api);
    const undo = new UndoOffer(toasts);
    const log: string[] = [];
    undo.show("old text", { message: "Cleared", run: () => log.push("undo") });
    undo.padChanged("old text");
    expect(toasts.live?.message).toBe("Cleared");
    undo.padChanged("old text!");
    expect(toasts.live).toBeNull();
    undo.show("a", { message: "Cleared again", run: () => log.push("undo") });
    toasts.act();
    undo.padChanged("b");
    expect(log).toEqual(["undo"]);
  });
});

describe("edit lock notice", () => {
  it("ten blocked keystrokes within two seconds announce once; a later burst announces again", () => {
    const timers = manualTimers();
    const spoken: string[] = [];
    const lock = new LockNotice((t) => spoken.push(t), timers.api);
    for (let i = 0; i < 10; i += 1) {
      lock.blocked("Editing is paused while dictating. Stop to edit.");
      timers.advance(200);
    }
    expect(spoken).toHaveLength(1);
    expect(lock.notice?.key).toBe(10);
    timers.advance(2500);
    expect(lock.notice).toBeNull();
    lock.blocked("Editing is paused while dictating. Stop to edit.");
    expect(spoken).toHaveLength(2);
    lock.unlocked();
    expect(lock.notice).toBeNull();
  });

  it.each([
    ["arming", false, "app:notice.lockDictating"],
    ["listening", false, "app:notice.lockDictating"],
    ["resolving", false, "app:notice.lockResolving"],
    ["repairing", false, "app:notice.lockRepairing"],
    ["idle", true, "app:notice.lockRepairing"],
    ["off", false, null],
  ])("phase %s (repair running: %s)", (phase, repair, key) => {
    expect(lockMessageKey(phase, repair)).toBe(key);
  });
});
