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

/** The current notices about global shortcuts held elsewhere, at most one per accelerator. */
export class ShortcutNoticeList {
  #list: ShortcutNotice[] = [];
  #listeners = new Set<() => void>();

  get list(): readonly ShortcutNotice[] {
    return this.#list;
  }

  /** Takes the program's start-up list; answers the entry to report as newly unavailable. */
  adopt(raw: unknown): ShortcutNotice | null {
    if (!Array.isArray(raw)) return null;
    let last: ShortcutNotice | null = null;
    for (const item of raw) {
      const notice = readNotice(item);
      if (!notice) continue;
      this.#list = upsertNotice(this.#list, notice);
      last = notice;
    }
    if (last) this.#emit();
    return last;
  }

  unavailable(raw: unknown): ShortcutNotice | null {
    const notice = readNotice(raw);
    if (!notice) return null;
    this.#list = upsertNotice(this.#list, notice);
    this.#emit();
    return notice;
  }

  /** Answers the removed entry, or null when there was none for that accelerator. */
  available(raw: unknown): ShortcutNotice | null {
    const accelerator = (raw as { accelerator?: unknown } | null)?.accelerator;
    if (typeof accelerator !== "string") return null;
    const found = this.#list.find((n) => n.accelerator === accelerator) ?? null;
    if (!found) return null;
    this.#list = this.#list.filter((n) => n !== found);
    this.#emit();
    return found;
  }

  subscribe(l: () => void): () => void {
    this.#listeners.add(l);
    return () => this.#listeners.delete(l);
  }

  #emit(): void {
    for (const l of [...this.#listeners]) l();
  }
}
