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
