import type { TimerApi } from "./toasts";
import type { NoticeState } from "./noticeLine";

export const LOCK_NOTICE_MS = 2500;

export type LockPhase = "off" | "idle" | "arming" | "listening" | "resolving" | "repairing" | string;

/** The translation key of the pad's lock message, or null while the pad is editable. */
export function lockMessageKey(dictationPhase: LockPhase, repairRunning: boolean): string | null {
  if (dictationPhase === "arming" || dictationPhase === "listening") return "app:notice.lockDictating";
  if (dictationPhase === "resolving") return "app:notice.lockResolving";
  if (dictationPhase === "repairing" || repairRunning) return "app:notice.lockRepairing";
  return null;
}

/** Whether a key press would change the pad's text (typing, deleting, pasting, undoing). */
export function keyEditsText(e: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "altKey" | "isComposing">): boolean {
  const mod = e.ctrlKey || e.metaKey;
  return (
    e.isComposing ||
    (mod && !e.altKey && /^[vxyz]$/i.test(e.key)) ||
    (!e.altKey && !mod && (e.key.length === 1 || e.key === "Enter" || e.key === "Backspace" || e.key === "Delete"))
  );
}

/** Blocked edits while the pad is locked: one announcement per burst, the notice restarts its time. */
export class LockNotice {
  #notice: NoticeState | null = null;
  #burst = false;
  #timer: unknown = null;
  #key = 0;
  #listeners = new Set<() => void>();

  constructor(
    private readonly announce: (text: string) => void,
    private readonly timers: TimerApi = {
      set: (fn, ms) => setTimeout(fn, ms),
      clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    },
  ) {}

  get notice(): NoticeState | null {
    return this.#notice;
  }

  blocked(message: string | null): void {
    if (!message) return;
    if (!this.#burst) this.announce(message);
    this.#burst = true;
    this.#notice = { message, key: ++this.#key };
    if (this.#timer !== null) this.timers.clear(this.#timer);
    this.#timer = this.timers.set(() => {
      this.#timer = null;
      this.#burst = false;
      this.#notice = null;
      this.#emit();
    }, LOCK_NOTICE_MS);
    this.#emit();
  }

  /** The lock ended: the notice goes with it. */
  unlocked(): void {
    if (this.#timer !== null) this.timers.clear(this.#timer);
    this.#timer = null;
    this.#burst = false;
    if (this.#notice) {
      this.#notice = null;
      this.#emit();
    }
  }

  subscribe(l: () => void): () => void {
    this.#listeners.add(l);
    return () => this.#listeners.delete(l);
  }

  #emit(): void {
    for (const l of [...this.#listeners]) l();
  }
}
