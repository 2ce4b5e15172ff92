import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeControl } from "../bridge/fake";
import { initTranslations } from "../i18n/setup";
import { rebindGlobalShortcut } from "./operations";

let fake: FakeControl;
beforeEach(() => {
  initTranslations("en");
  fake = installFakeBridge();
});
afterEach(() => {
  delete (globalThis as { __murrelet?: unknown }).__murrelet;
  vi.restoreAllMocks();
});

describe("rebinding a global shortcut", () => {
  it("saves the accelerator only after the program accepted it", async () => {
    const saved: string[] = [];
    const error = await rebindGlobalShortcut("dictate", "Alt+D", { saveShortcut: (_a, acc) => saved.push(acc), announce: () => {} });
    expect(error).toBeNull();
    expect(saved).toEqual(["Alt+D"]);
    expect(fake.callsOf("rebind_shortcut")[0].args).toEqual({ action: "dictate", accelerator: "Alt+D" });
  });

  it("a refusal keeps the old binding, announces and explains with the display text", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    fake.answer("rebind_shortcut", { error: "taken" });
    const saved: string[] = [];
    const spoken: [string, boolean][] = [];
    const error = await rebindGlobalShortcut("toggleWindow", "CommandOrControl+Shift+Space", {
      saveShortcut: (_a, acc) => saved.push(acc),
      announce: (t, a) => spoken.push([t, a]),
    });
    expect(error).toBe("Ctrl+Shift+Space is taken by another app. Pick a different combination.");
    expect(saved).toEqual([]);
    expect(spoken).toEqual([["Shortcut unavailable", true]]);
  });
});
