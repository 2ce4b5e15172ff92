import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import { createElement } from "react";
import { renderFailureReport } from "./renderFailure";
import { backTarget, padStepOnHide } from "./screens";
import { onceThen } from "../feedback/conventions";
import { globalActionFor, ShortcutNoticeList, upsertNotice } from "../feedback/shortcutNotices";
import { standardSizeOffer } from "../window/standardSize";
import { readFrameSettings } from "../settings/snapshot";
import { Rich } from "../kit/Rich";
import { initTranslations } from "../i18n/setup";
import { previewText } from "../pad/text";

initTranslations("en");

describe("render failure report", () => {
  it.each([
    ["an error with frames", Object.assign(new TypeError("x"), { stack: "TypeError: x\n    at render (a.js:1)\n  garbage\n    at b (b.js:2)" }), "\n    in Pill\n    in Frame", "TypeError", "    at render (a.js:1)\n    at b (b.js:2)\n    in Pill\n    in Frame"],
    ["no frame lines", Object.assign(new Error("x"), { stack: "Error: x" }), "", "Error", null],
    ["a thrown string", "oops", null, "string", null],
    ["a thrown object", new (class Weird {})(), "\n    in Frame", "Weird", "    in Frame"],
  ])("%s", (_n, error, componentStack, name, stack) => {
    expect(renderFailureReport(error, componentStack)).toEqual({ name, stack });
  });
});

describe("back navigation", () => {
  it.each([
    ["whatsNew", { from: "settings" }, "settings"],
    ["notices", { from: "settings" }, "settings"],
    ["report", { from: "settings" }, "settings"],
    ["report", { from: "toast", error: "e" }, "editor"],
    ["history", { from: "settings" }, "editor"],
    ["settings", { from: "settings" }, "editor"],
  ] as const)("from %s", (screen, origin, target) => {
    expect(backTarget(screen, origin)).toBe(target);
  });
});

describe("onceThen", () => {
  it("runs the callback after the toast's own commit, before its action, and only once", () => {
    const log: string[] = [];
    const t = onceThen({ message: "m", onCommit: () => log.push("own"), action: { label: "a", run: () => log.push("action") } }, () => log.push("then"));
    t.action!.run();
    t.onCommit!();
    expect(log).toEqual(["then", "action", "own"]);
  });
});

describe("shortcut notices", () => {
  it("replace by accelerator and move to the end; map to the bound global action", () => {
    const list = upsertNotice(upsertNotice([], { accelerator: "A", message: "1" }), { accelerator: "B", message: "2" });
    expect(upsertNotice(list, { accelerator: "A", message: "3" })).toEqual([
      { accelerator: "B", message: "2" },
      { accelerator: "A", message: "3" },
    ]);
    const shortcuts = { toggleWindow: "CommandOrControl+Shift+Space", dictate: "Ctrl+Shift+D" };
    expect(globalActionFor("shift+ctrl+d", shortcuts)).toBe("dictate");
    expect(globalActionFor("Mod+Shift+Space", shortcuts)).toBe("toggleWindow");
    expect(globalActionFor("Alt+X", shortcuts)).toBeNull();
  });
});

describe("shortcut notice list", () => {
  it("adopts the start-up list, reports its last entry, and removes entries that became available", () => {
    const list = new ShortcutNoticeList();
    const last = list.adopt([
      { accelerator: "Ctrl+.", message: "a" },
      { accelerator: "Alt+D", message: "b" },
      { accelerator: "Ctrl+.", message: "c" },
      { nonsense: true },
    ]);
    expect(last).toEqual({ accelerator: "Ctrl+.", message: "c" });
    expect(list.list.map((n) => n.message)).toEqual(["b", "c"]);
    expect(list.adopt([])).toBeNull();
    expect(list.adopt("not a list")).toBeNull();
    expect(list.available({ accelerator: "Nope" })).toBeNull();
    expect(list.available({ accelerator: "Alt+D" })).toEqual({ accelerator: "Alt+D", message: "b" });
    expect(list.unavailable({ accelerator: 5 })).toBeNull();
    expect(list.list).toHaveLength(1);
  });
});

describe("standard size", () => {
  it.each([
    [440, 560, null],
    [500, 600, "inward"],
    [400, 500, "outward"],
    [500, 500, "inward"],
    [440, 600, "inward"],
    [400, 560, "outward"],
  ])("%d x %d", (w, h, offer) => {
    expect(standardSizeOffer(w, h)).toBe(offer);
  });
});

describe("frame settings", () => {
  it("keeps defaults for missing or wrong values", () => {
    const s = readFrameSettings({ theme: "neon", pillColor: "sage", hoverDwellMs: "fast", shortcuts: { collapse: "", bogus: "X", search: 5 } });
    expect(s.theme).toBe("system");
    expect(s.pillColor).toBe("sage");
    expect(s.hoverDwellMs).toBe(400);
    expect(s.shortcuts.collapse).toBe("");
    expect(s.shortcuts.search).toBe("Mod+F");
    expect("bogus" in s.shortcuts).toBe(false);
    expect(readFrameSettings(null).theme).toBe("system");
  });
});

describe("rich translations", () => {
  it("puts components in place of placeholders and values in as text only", () => {
    const html = renderToStaticMarkup(
      createElement(Rich, {
        k: "app:emptyHint.paste",
        components: { keys: () => createElement("kbd", null, "Ctrl") },
      }),
    );
    expect(html).toBe("<kbd>Ctrl</kbd> pastes your clipboard here.");
    const hostile = renderToStaticMarkup(
      createElement(Rich, { k: "app:pad.setAside", values: { name: '<keys></keys><img src=x onerror="alert(1)">' }, components: { keys: () => createElement("b", null, "!") } }),
    );
    expect(hostile).toContain("&lt;keys&gt;&lt;/keys&gt;&lt;img src=x");
    expect(hostile).not.toContain("<b>");
  });
});

describe("preview text", () => {
  it.each([
    ["# Title\nbody", "Title"],
    ["\n\n  - [ ] task  \n", "task"],
    ["> quote **bold**", "quote bold"],
    ["", ""],
    ["x".repeat(100), "x".repeat(80)],
  ])("%j", (text, preview) => {
    expect(previewText(text)).toBe(preview);
  });
});

describe("hiding and the pad", () => {
  it.each([
    [{ clearPadOnCollapse: false, historyOff: false, historyKeepForever: false }, "flush"],
    [{ clearPadOnCollapse: true, historyOff: false, historyKeepForever: false }, "clear"],
    [{ clearPadOnCollapse: true, historyOff: true, historyKeepForever: false }, "flush"],
    [{ clearPadOnCollapse: true, historyOff: true, historyKeepForever: true }, "clear"],
  ])("%j", (settings, step) => {
    expect(padStepOnHide(settings)).toBe(step);
  });
});
