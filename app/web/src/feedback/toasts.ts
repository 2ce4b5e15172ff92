// One toast at a time; the rest wait. A sticky toast that a newer one
// displaces waits again instead of ending.

export interface ToastButton {
  label: string;
  run: () => void;
}

export interface Toast {
  message: string;
  action?: ToastButton;
  secondary?: ToastButton;
  onDismiss?: () => void;
  onCommit?: () => void;
  /** Absent: 10,000 ms. 0: stays until acted on, dismissed, committed or replaced. */
  durationMs?: number;
}

export interface LiveToast extends Toast {
  key: number;
}

export const DEFAULT_TOAST_MS = 10_000;

export interface TimerApi {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const realTimers: TimerApi = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

function safely(fn: (() => void) | undefined): void {
  if (!fn) return;
  try {
    fn();
  } catch (error) {
    console.warn("could not finish a toast", error);
  }
}

export class Toasts {
  #live: LiveToast | null = null;
  #waiting: LiveToast[] = [];
  #timer: unknown = null;
  #nextKey = 0;
  #listeners = new Set<() => void>();

  constructor(private readonly timers: TimerApi = realTimers) {}

  get live(): LiveToast | null {
    return this.#live;
  }

  get waiting(): readonly LiveToast[] {
    return this.#waiting;
  }

  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  show(toast: Toast): void {
    const dropped = this.#waiting.filter((w) => w.message === toast.message);
    this.#waiting = this.#waiting.filter((w) => w.message !== toast.message);
    for (const w of dropped) safely(w.onCommit);
    const live = this.#live;
    if (live) {
      this.#stopTimer();
      this.#live = null;
      if (live.durationMs === 0 && live.message !== toast.message) this.#waiting.unshift(live);
      else safely(live.onCommit);
    }
    this.#makeLive({ ...toast, key: this.#nextKey++ });
  }

  commit(): void {
    const live = this.#take();
    if (live) safely(live.onCommit);
    this.#advance();
  }

  act(which: "action" | "secondary" = "action"): void {
    const live = this.#take();
    if (live) safely(live[which]?.run);
    this.#advance();
  }

  dismiss(): void {
    if (!this.#live) return;
    safely(this.#live.onDismiss);
    this.commit();
  }

  withdraw(message: string): void {
    const dropped = this.#waiting.filter((w) => w.message === message);
    this.#waiting = this.#waiting.filter((w) => w.message !== message);
    for (const w of dropped) safely(w.onCommit);
    if (this.#live?.message === message) this.commit();
    else if (dropped.length > 0) this.#notify();
  }

  /** Stops the timer (the frame unmounts). */
  stop(): void {
    this.#stopTimer();
  }

  #take(): LiveToast | null {
    const live = this.#live;
    this.#stopTimer();
    this.#live = null;
    return live;
  }

  #advance(): void {
    if (!this.#live) {
      const next = this.#waiting.shift();
      if (next) {
        this.#makeLive(next);
        return;
      }
    }
    this.#notify();
  }

  #makeLive(toast: LiveToast): void {
    this.#live = toast;
    const duration = toast.durationMs ?? DEFAULT_TOAST_MS;
    if (duration > 0) this.#timer = this.timers.set(() => this.#onTimeout(toast.key), duration);
    this.#notify();
  }

  #onTimeout(key: number): void {
    this.#timer = null;
    if (this.#live?.key === key) this.commit();
  }

  #stopTimer(): void {
    if (this.#timer !== null) this.timers.clear(this.#timer);
    this.#timer = null;
  }

  #notify(): void {
    for (const listener of [...this.#listeners]) listener();
  }
}
