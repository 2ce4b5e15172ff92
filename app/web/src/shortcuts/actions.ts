import type { SettingsRecord } from "../settings/defaults";

export const SHORTCUT_ACTIONS = [
  "toggleWindow",
  "dictate",
  "copyAll",
  "copyAndClear",
  "copyRecentDictation",
  "clearPad",
  "newPadFromClipboard",
  "search",
  "replace",
  "fixAll",
  "collapse",
] as const;

export type ShortcutAction = (typeof SHORTCUT_ACTIONS)[number];
export type ShortcutMap = Partial<Record<ShortcutAction, string>>;

export const DEFAULT_SHORTCUTS: Record<ShortcutAction, string> = {
  toggleWindow: "CommandOrControl+Shift+Space",
  dictate: "CommandOrControl+Shift+D",
  copyAll: "Mod+Shift+C",
  copyAndClear: "",
  copyRecentDictation: "",
  clearPad: "Mod+Shift+K",
  newPadFromClipboard: "Mod+Shift+V",
  search: "Mod+F",
  replace: "Mod+H",
  fixAll: "Mod+.",
  collapse: "Escape",
};

/** The groups the settings screen shows, in order. */
export const SHORTCUT_GROUPS: ShortcutAction[][] = [
  ["toggleWindow", "dictate"],
  ["copyAll", "copyAndClear", "copyRecentDictation", "clearPad", "newPadFromClipboard"],
  ["search", "replace", "fixAll"],
  ["collapse"],
];

export const GLOBAL_ACTIONS: ShortcutAction[] = ["toggleWindow", "dictate"];

/** The shortcut of every action: the stored one where the record has it, else the default. */
export function effectiveShortcuts(settings: SettingsRecord): Record<ShortcutAction, string> {
  const stored = typeof settings.shortcuts === "object" && settings.shortcuts !== null ? (settings.shortcuts as Record<string, unknown>) : {};
  const out = { ...DEFAULT_SHORTCUTS };
  for (const action of SHORTCUT_ACTIONS) if (typeof stored[action] === "string") out[action] = stored[action] as string;
  return out;
}
