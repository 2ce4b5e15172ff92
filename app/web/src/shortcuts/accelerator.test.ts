import { describe, expect, it } from "vitest";
import { acceleratorKeys, acceleratorText, beginShortcutCapture, detectKeyboard, isCapturing, matchesAccelerator, normaliseAccelerator, prepareShortcuts, shortcutFor, typingRefusal } from "./accelerator";

const linux = detectKeyboard("Linux x86_64", "Mozilla/5.0 (X11; Linux x86_64)");
const mac = detectKeyboard("MacIntel", "Mozilla/5.0 (Macintosh)");
const windows = detectKeyboard("Win32", "Mozilla/5.0 (Windows NT 10.0)");
const t = (key: string, o: Record<string, unknown> = {}) => `${key}|${JSON.stringify(o)}`;

describe("normaliseAccelerator", () => {
  it.each([
    ["CommandOrControl+Shift+Space", "Mod+Shift+Space"],
    ["Mod+Shift+Space", "Mod+Shift+Space"],
    ["shift+ctrl+space", "Mod+Shift+Space"],
    ["Shift+Ctrl", ""],
    ["", ""],
    ["alt+option+a", "Alt+A"],
    ["super+f5", "Meta+F5"],
    ["Ctrl+esc", "Mod+Escape"],
    ["ctrl+.", "Mod+."],
    ["Ctrl++", "Mod++"],
    ["ctrl+a+b", "Mod+B"],
    ["ctrl++shift+arrowup", "Mod+Shift+ArrowUp"],
    ["meta+win+PAGEDOWN", "Meta+Pagedown"],
  ])("%j → %j", (input, output) => {
    expect(normaliseAccelerator(input)).toBe(output);
  });
});

describe("keyboards", () => {
  it("Linux names the logo key Super, Windows Win", () => {
    expect(linux).toEqual({ kind: "other", superKey: "Super" });
    expect(windows).toEqual({ kind: "other", superKey: "Win" });
    expect(mac.kind).toBe("mac");
  });
});

const key = (k: string, mods: Partial<Record<"ctrlKey" | "metaKey" | "shiftKey" | "altKey", boolean>> = {}) => ({
  key: k,
  ctrlKey: false,
  metaKey: false,
  shiftKey: false,
  altKey: false,
  ...mods,
});

describe("shortcutFor", () => {
  // Two actions on one combination, one spelt differently, one without a key.
  const map = { copy: "ctrl+shift+c", copyAgain: "Mod+Shift+C", find: "Mod+F", none: "", escape: "Escape" };
  const prepared = prepareShortcuts(map);
  const all = () => true;
  it.each([
    ["the first action in the map's order", key("C", { ctrlKey: true, shiftKey: true }), linux, all, "copy"],
    ["the next one when the first has no handler", key("C", { ctrlKey: true, shiftKey: true }), linux, (a: string) => a !== "copy", "copyAgain"],
    ["nothing for a letter typed", key("m"), linux, all, null],
    ["nothing for Control on a Mac, which is never Mod there", key("f", { ctrlKey: true }), mac, all, null],
    ["Command on a Mac", key("f", { metaKey: true }), mac, all, "find"],
    ["a key without modifiers", key("Escape"), linux, all, "escape"],
    ["nothing when no action with the combination is handled", key("f", { ctrlKey: true }), linux, (a: string) => a !== "find", null],
  ] as const)("finds %s", (_what, event, facts, handles, expected) => {
    expect(shortcutFor(prepared, event, handles, facts)).toBe(expected);
  });
  it("leaves out actions without a key and agrees with matchesAccelerator", () => {
    expect(prepared.map(([a]) => a)).toEqual(["copy", "copyAgain", "find", "escape"]);
    for (const event of [key("C", { ctrlKey: true, shiftKey: true }), key("f", { ctrlKey: true }), key("x"), key("Escape")]) {
      const first = (Object.entries(map) as [string, string][]).find(([, accelerator]) => matchesAccelerator(event, accelerator, linux))?.[0] ?? null;
      expect(shortcutFor(prepared, event, all, linux)).toBe(first);
    }
  });
});

describe("matchesAccelerator", () => {
  it.each([
    ["Escape", key("Escape"), linux, true],
    ["Mod+Shift+C", key("C", { ctrlKey: true, shiftKey: true }), linux, true],
    ["Mod+Shift+C", key("c", { ctrlKey: true }), linux, false],
    ["Mod+Shift+C", key("C", { metaKey: true, shiftKey: true }), mac, true],
    ["Mod+Shift+C", key("C", { metaKey: true, shiftKey: true, ctrlKey: true }), mac, false],
    ["Mod+F", key("f", { ctrlKey: true, metaKey: true }), linux, false],
    ["Mod+.", key(".", { ctrlKey: true }), linux, true],
    ["Shift+!", key("!", { shiftKey: true }), linux, true],
    ["Shift+Ctrl", key("Control", { ctrlKey: true, shiftKey: true }), linux, false],
    ["", key("a"), linux, false],
  ] as const)("%j against %j", (accelerator, event, facts, expected) => {
    expect(matchesAccelerator(event, accelerator, facts)).toBe(expected);
  });
});

describe("display", () => {
  it.each([
    ["Escape", linux, ["Esc"], "Esc"],
    ["Mod+.", linux, ["Ctrl", "."], "Ctrl+."],
    ["Mod+Shift+C", linux, ["Ctrl", "Shift", "C"], "Ctrl+Shift+C"],
    ["Super+Alt+Delete", linux, ["Super", "Alt", "Del"], "Super+Alt+Del"],
    ["Meta+ArrowUp", windows, ["Win", "↑"], "Win+↑"],
    ["Mod+Shift+C", mac, ["⇧", "⌘", "C"], "⇧⌘C"],
    ["Mod+Meta+Enter", mac, ["⌘", "↩"], "⌘↩"],
    ["Alt+Backspace", mac, ["⌥", "⌫"], "⌥⌫"],
    ["Escape", mac, ["esc"], "esc"],
    ["", linux, [], ""],
    ["Shift+Ctrl", linux, [], "Shift+Ctrl"],
  ] as const)("%j", (accelerator, facts, keys, text) => {
    expect(acceleratorKeys(accelerator, facts)).toEqual(keys);
    expect(acceleratorText(accelerator, facts)).toBe(text);
  });
});

describe("typingRefusal", () => {
  it.each([
    ["Shift+A", linux, 'shortcuts:refusal.other|{"keys":"Shift+A","superKey":"Super"}'],
    ["A", linux, 'shortcuts:refusal.other|{"keys":"A","superKey":"Super"}'],
    ["Space", mac, 'shortcuts:refusal.mac|{"keys":"Space"}'],
    ["Shift+F5", linux, null],
    ["F24", linux, null],
    ["Shift+F25", linux, 'shortcuts:refusal.other|{"keys":"Shift+F25","superKey":"Super"}'],
    ["Alt+A", linux, null],
    ["Ctrl+A", linux, null],
    ["MediaPlayPause", linux, null],
    ["Shift+PrintScreen", linux, null],
    ["", linux, null],
  ] as const)("%j", (accelerator, facts, refusal) => {
    expect(typingRefusal(accelerator, t, facts)).toBe(refusal);
  });
});

describe("capture", () => {
  it("counts recorders and releases each once", () => {
    const a = beginShortcutCapture();
    const b = beginShortcutCapture();
    a();
    a();
    expect(isCapturing()).toBe(true);
    b();
    expect(isCapturing()).toBe(false);
  });
});
