import { normaliseAccelerator } from "../shortcuts/accelerator";
import type { ShortcutMap } from "../shortcuts/actions";

export interface ShortcutNotice {
  accelerator: string;
  message: string;
}

export function readNotice(raw: unknown): ShortcutNotice | null {
  if (typeof raw !== "object" || raw === null) return null;
  const { accelerator, message } = raw as Record<string, unknown>;
  if (typeof accelerator !== "string") return null;
  return { accelerator, message: typeof message === "string" ? message : "" };
}

/** Adds or replaces the entry for its accelerator, at the end of the list. */
export function upsertNotice(list: ShortcutNotice[], notice: ShortcutNotice): ShortcutNotice[] {
  return [...list.filter((n) => n.accelerator !== notice.accelerator), notice];
}

/** Which global action is bound to the accelerator ("dictate" or "toggleWindow"). */
export function globalActionFor(accelerator: string, shortcuts: ShortcutMap): "dictate" | "toggleWindow" | null {
  const wanted = normaliseAccelerator(accelerator);
  if (!wanted) return null;
  for (const action of ["toggleWindow", "dictate"] as const) {
    if (normaliseAccelerator(shortcuts[action] ?? "") === wanted) return action;
  }
  return null;
}
