// Deletions with undo. The page asks the program to hold each deletion
// (`defer_deletion`) so that it is carried out at exit even if the page never
// commits it; Undo calls the held deletion off again. A call-off that fails is
// tried again until it holds, because a deletion the user undid must never be
// carried out at exit.
import type { PendingDeletion } from "./records";

export type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

/** Two operations of which only the first one called has an effect. */
export interface RemovalHandle {
  commit(): Promise<void>;
  undo(): Promise<void>;
}

export function removalHandle(commit: () => Promise<void> | void, undo: () => Promise<void> | void): RemovalHandle {
  let used = false;
  const first = (fn: () => Promise<void> | void) => async () => {
    if (used) return;
    used = true;
    await fn();
  };
  return { commit: first(commit), undo: first(undo) };
}

export interface Timers {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

export const realTimers: Timers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

/** Waits between attempts to call a deletion off; the last wait repeats. */
export const CANCEL_RETRY_MS = [1000, 3000, 10_000, 30_000];

export interface DeferredDeletionsDeps {
  invoke: Invoke;
  timers?: Timers;
  /** A call-off failed and is being tried again: the user is told once per deletion. */
  onStuck?: (deletion: PendingDeletion) => void;
  /** Every stuck call-off has gone through after all. */
  onUnstuck?: () => void;
}

const key = (d: PendingDeletion) => JSON.stringify(d);

export class DeferredDeletions {
  /** The deferral of each deletion, so a call-off never overtakes it. */
  #deferrals = new Map<string, Promise<unknown>>();
  #stuck = new Map<string, { deletion: PendingDeletion; timer: unknown; attempt: number }>();
  readonly #timers: Timers;

  constructor(private readonly deps: DeferredDeletionsDeps) {
    this.#timers = deps.timers ?? realTimers;
  }

  /** Asks the program to hold the deletion; resolves whether it holds it. */
  defer(deletion: PendingDeletion, failureLog: string): Promise<boolean> {
    const call = this.deps.invoke("defer_deletion", { deletion }).then(
      () => true,
      (error: unknown) => {
        console.warn(failureLog, error);
        return false;
      },
    );
    const k = key(deletion);
    this.#deferrals.set(k, call);
    void call.then(() => {
      if (this.#deferrals.get(k) === call) this.#deferrals.delete(k);
    });
    return call;
  }

  /** Calls the deletion off after its deferral has settled; a failure is tried again until it holds. */
  async cancel(deletion: PendingDeletion, failureLog: string): Promise<boolean> {
    const k = key(deletion);
    await this.#deferrals.get(k);
    this.#dropRetry(k);
    try {
      await this.deps.invoke("cancel_deferred_deletion", { deletion });
      return true;
    } catch (error) {
      console.warn(failureLog, error);
      this.#retryLater(deletion, 0);
      this.deps.onStuck?.(deletion);
      return false;
    }
  }

  /** Call-offs still being tried again. */
  get stuck(): number {
    return this.#stuck.size;
  }

  /** One more attempt for every stuck call-off, now (before the program exits). */
  async flush(): Promise<void> {
    const waiting = [...this.#stuck.values()];
    await Promise.all(waiting.map((s) => this.#attempt(s.deletion, s.attempt)));
  }

  dispose(): void {
    for (const s of this.#stuck.values()) this.#timers.clear(s.timer);
    this.#stuck.clear();
  }

  #retryLater(deletion: PendingDeletion, attempt: number): void {
    const k = key(deletion);
    const wait = CANCEL_RETRY_MS[Math.min(attempt, CANCEL_RETRY_MS.length - 1)];
    const timer = this.#timers.set(() => void this.#attempt(deletion, attempt + 1), wait);
    this.#stuck.set(k, { deletion, timer, attempt });
  }

  async #attempt(deletion: PendingDeletion, attempt: number): Promise<void> {
    const k = key(deletion);
    const entry = this.#stuck.get(k);
    if (!entry) return;
    this.#timers.clear(entry.timer);
    try {
      await this.deps.invoke("cancel_deferred_deletion", { deletion });
    } catch (error) {
      console.warn("could not cancel deferred deletion", error);
      if (this.#stuck.has(k)) this.#retryLater(deletion, attempt);
      return;
    }
    this.#stuck.delete(k);
    if (this.#stuck.size === 0) this.deps.onUnstuck?.();
  }

  #dropRetry(k: string): void {
    const entry = this.#stuck.get(k);
    if (!entry) return;
    this.#timers.clear(entry.timer);
    this.#stuck.delete(k);
  }
}
