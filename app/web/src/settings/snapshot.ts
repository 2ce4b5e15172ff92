// The frame's view of the settings record the settings store holds: the few
// values the frame itself reads, with their defaults, and applying the theme.
import { DEFAULT_SHORTCUTS, type ShortcutMap } from "../shortcuts/actions";

export type Theme = "system" | "light" | "dark";
export type PillColor = "default" | "slate" | "lavender" | "sage";

export interface FrameSettings {
  theme: Theme;
  pillColor: PillColor;
  appLanguage: string;
  hoverToExpand: boolean;
  hoverDwellMs: number;
  hoverCloseOnLeave: boolean;
  hoverLeaveMs: number;
  clearPadOnCollapse: boolean;
  historyOff: boolean;
  historyKeepForever: boolean;
  dictationEnabled: boolean;
  shortcuts: ShortcutMap;
}

export const FRAME_DEFAULTS: FrameSettings = {
  theme: "system",
  pillColor: "default",
  appLanguage: "system",
  hoverToExpand: false,
  hoverDwellMs: 400,
  hoverCloseOnLeave: false,
  hoverLeaveMs: 600,
  clearPadOnCollapse: false,
  historyOff: false,
  historyKeepForever: false,
  dictationEnabled: false,
  shortcuts: DEFAULT_SHORTCUTS,
};

function pick<T>(value: unknown, allowed: readonly T[], fallback: T): T {
  return allowed.includes(value as T) ? (value as T) : fallback;
}

export function readFrameSettings(raw: unknown): FrameSettings {
  const r = (typeof raw === "object" && raw !== null ? raw : {}) as Record<string, unknown>;
  const bool = (key: keyof FrameSettings) => (typeof r[key] === "boolean" ? (r[key] as boolean) : (FRAME_DEFAULTS[key] as boolean));
  const num = (key: keyof FrameSettings) =>
    typeof r[key] === "number" && Number.isFinite(r[key]) ? (r[key] as number) : (FRAME_DEFAULTS[key] as number);
  const shortcuts: ShortcutMap = { ...DEFAULT_SHORTCUTS };
  if (typeof r.shortcuts === "object" && r.shortcuts !== null) {
    for (const [action, accelerator] of Object.entries(r.shortcuts)) {
      if (action in DEFAULT_SHORTCUTS && typeof accelerator === "string") shortcuts[action as keyof ShortcutMap] = accelerator;
    }
  }
  return {
    theme: pick(r.theme, ["system", "light", "dark"] as const, "system"),
    pillColor: pick(r.pillColor, ["default", "slate", "lavender", "sage"] as const, "default"),
    appLanguage: typeof r.appLanguage === "string" ? r.appLanguage : "system",
    hoverToExpand: bool("hoverToExpand"),
    hoverDwellMs: num("hoverDwellMs"),
    hoverCloseOnLeave: bool("hoverCloseOnLeave"),
    hoverLeaveMs: num("hoverLeaveMs"),
    clearPadOnCollapse: bool("clearPadOnCollapse"),
    historyOff: bool("historyOff"),
    historyKeepForever: bool("historyKeepForever"),
    dictationEnabled: bool("dictationEnabled"),
    shortcuts,
  };
}

export function applyTheme(theme: Theme): void {
  const root = document.documentElement;
  if (theme === "system") root.removeAttribute("data-theme");
  else root.setAttribute("data-theme", theme);
}
