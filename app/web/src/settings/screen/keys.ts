// What the shortcut recorder does with key presses and recorded combinations.
import { normaliseAccelerator, typingRefusal } from "../../shortcuts/accelerator";
import { GLOBAL_ACTIONS, SHORTCUT_ACTIONS, type ShortcutAction } from "../../shortcuts/actions";

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

export type RecorderStep = { kind: "cancel" } | { kind: "wait" } | { kind: "clear" } | { kind: "record"; text: string };

/** One key press while recording. */
export function recorderStep(e: KeyLike): RecorderStep {
  if (e.key === "Escape") return { kind: "cancel" };
  if (["Control", "Shift", "Alt", "Meta", "OS", "Super", "Hyper", "AltGraph"].includes(e.key)) return { kind: "wait" };
  const modifiers = e.ctrlKey || e.shiftKey || e.altKey || e.metaKey;
  if ((e.key === "Backspace" || e.key === "Delete") && !modifiers) return { kind: "clear" };
  const parts: string[] = [];
  if (e.ctrlKey) parts.push("CommandOrControl");
  if (e.metaKey) parts.push("Super");
  if (e.shiftKey) parts.push("Shift");
  if (e.altKey) parts.push("Alt");
  parts.push(e.key === " " ? "Space" : e.key);
  return { kind: "record", text: parts.join("+") };
}

export type RecordedOutcome =
  | { kind: "nothing" }
  | { kind: "error"; message: string }
  | { kind: "rebind"; action: ShortcutAction; accelerator: string }
  | { kind: "update"; shortcuts: Record<string, string> };

export interface RecordedInput {
  action: ShortcutAction;
  text: string;
  /** The effective accelerator of every action. */
  current: Record<ShortcutAction, string>;
  refusal: (accelerator: string) => string | null;
  conflict: (other: ShortcutAction) => string;
}

export const isGlobal = (action: ShortcutAction) => GLOBAL_ACTIONS.includes(action);

/** What a recorded combination does for an action. */
export function recordedOutcome({ action, text, current, refusal, conflict }: RecordedInput): RecordedOutcome {
  // A text ending in "+" came from the key named "+": with the parts split on "+", it has no key.
  const normal = text.endsWith("+") ? "" : normaliseAccelerator(text);
  if (normal === "" || normal === normaliseAccelerator(current[action])) return { kind: "nothing" };
  const refused = refusal(text);
  if (refused) return { kind: "error", message: refused };
  const other = SHORTCUT_ACTIONS.find((a) => a !== action && normaliseAccelerator(current[a] ?? "") === normal);
  if (other) return { kind: "error", message: conflict(other) };
  if (isGlobal(action)) return { kind: "rebind", action, accelerator: text };
  return { kind: "update", shortcuts: { ...current, [action]: normal } };
}

export { typingRefusal };

const SPOKEN: Record<string, string> = {
  ".": "period",
  ",": "comma",
  "/": "slash",
  "\\": "backslash",
  ";": "semicolon",
  "'": "quote",
  "`": "backquote",
  "-": "minus",
  "=": "equals",
  "[": "leftBracket",
  "]": "rightBracket",
};

/** The key labels as a screen reader should say them. */
export function spokenKeys(labels: string[], say: (key: string) => string): string {
  return labels.map((label) => (SPOKEN[label] ? say(SPOKEN[label]) : label)).join(" ");
}
