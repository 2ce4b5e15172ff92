// The page's list of History entries: loaded whenever the History screen
// opens, changed in place by pins and names, and with the rows whose deletion
// is pending kept out of every list that arrives. A long History opens with
// its newest rows first and the whole list after, so the screen shows at once.
import { removalHandle, type DeferredDeletions, type Invoke, type RemovalHandle } from "./deferred";
import { isPartial, markPartial, readEntries, readIds, sameList, type HistoryEntry, type PendingDeletion } from "./records";

/** How many of the newest rows come first when the screen opens: more than a screen holds. */
export const FIRST_ROWS = 100;
/** How long an opening again waits at most for the screen to show the list from before. */
export const REFRESH_WAIT_MS = 1000;

export interface HistoryState {
  entries: HistoryEntry[];
  loaded: boolean;
}

export type RemovalFailure = "deleteEntry" | "clearHistory" | "deleteRecording" | "clearRecordings";
/** A pin or a name the program refused (a read-only note, a folder gone): the row goes back to what it was. */
export type ChangeFailure = "pinEntry" | "renameEntry";

export interface HistoryStoreDeps {
  invoke: Invoke;
  /** The pad command queue: pins and names never overtake the commit that made the entry. */
  queued: Invoke;
  deferred: DeferredDeletions;
  now?: () => number;
  /** A delete, clear, pin or name the user asked for did not happen. */
  failed?: (what: RemovalFailure | ChangeFailure, error: unknown) => void;
}

export class HistoryStore {
  #state: HistoryState = { entries: [], loaded: false };
  #listeners = new Set<() => void>();
  #pending = new Set<string>();
  #enabled = false;
  #disposed = false;
  #loadTurn = 0;
  #refresh: { run: () => void; timer: ReturnType<typeof setTimeout> } | null = null;

  constructor(private readonly deps: HistoryStoreDeps) {}

  get state(): HistoryState {
    return this.#state;
  }

  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  /** Enabled while the History screen shows; each time it becomes enabled the list loads. */
  setEnabled(enabled: boolean): void {
    if (enabled === this.#enabled) return;
    this.#enabled = enabled;
    this.#dropRefresh();
    if (!enabled) return;
    const turn = ++this.#loadTurn;
    const current = () => !this.#disposed && this.#enabled && turn === this.#loadTurn;
    if (this.#state.loaded && !isPartial(this.#state.entries)) {
      // Opened again: the whole list from before shows at once, so the newest
      // rows first would only make the screen render its rows one more time.
      // The program is asked again once the screen has drawn that list
      // (`listShown`): reading a long answer while the rows render holds
      // them back.
      const ask = () => {
        this.#dropRefresh();
        if (!current()) return;
        this.deps
          .invoke("list_history")
          .then(readEntries)
          .then((all) => {
            if (current()) this.#adopt(all);
          })
          .catch((error: unknown) => this.#loadFailed(error));
      };
      this.#refresh = { run: ask, timer: setTimeout(ask, REFRESH_WAIT_MS) };
      return;
    }
    this.deps
      .invoke("list_history", { limit: FIRST_ROWS })
      .then(readEntries)
      .then(
        (first) => {
          if (!current()) return;
          // Fewer rows than asked for is all there is; more, a program that lists everything.
          if (first.length !== FIRST_ROWS) return this.#adopt(first);
          this.#adopt(markPartial(first));
          return this.deps
            .invoke("list_history")
            .then(readEntries)
            .then((all) => {
              if (current()) this.#adopt(all);
            });
        },
      )
      .catch((error: unknown) => this.#loadFailed(error));
  }

  /** The screen shows the list it was given: an opening again may ask for the new one now. */
  listShown(): void {
    this.#refresh?.run();
  }

  dispose(): void {
    this.#disposed = true;
    this.#dropRefresh();
  }

  #dropRefresh(): void {
    if (this.#refresh) clearTimeout(this.#refresh.timer);
    this.#refresh = null;
  }

  /** Loads the list now; answers the new entries, or null after a failure. */
  async reload(): Promise<HistoryEntry[] | null> {
    const turn = ++this.#loadTurn;
    try {
      const entries = readEntries(await this.deps.invoke("list_history"));
      // A later load already answered: its list is the newer one.
      if (this.#disposed || turn !== this.#loadTurn) return null;
      this.#adopt(entries);
      return this.#state.entries;
    } catch (error) {
      this.#loadFailed(error);
      return null;
    }
  }

  togglePinned(id: string, pinned: boolean): Promise<void> {
    this.#change(id, { pinned });
    return this.deps.queued("set_history_pinned", { id, pinned }).then(
      () => {},
      (error: unknown) => {
        console.warn("could not change pin", error);
        this.deps.failed?.("pinEntry", error);
        void this.reload();
      },
    );
  }

  rename(id: string, label: string | null): Promise<void> {
    this.#change(id, { label });
    return this.deps.queued("set_history_label", { id, label }).then(
      () => {},
      (error: unknown) => {
        console.warn("could not rename history entry", error);
        this.deps.failed?.("renameEntry", error);
        void this.reload();
      },
    );
  }

  remove(id: string): RemovalHandle {
    const deletion: PendingDeletion = { kind: "history_entry", id };
    this.#pending.add(id);
    this.#set({ ...this.#state, entries: this.#state.entries.filter((e) => e.id !== id) });
    void this.deps.deferred.defer(deletion, "could not defer history entry deletion");
    return removalHandle(
      async () => {
        try {
          await this.deps.invoke("delete_history_entry", { id });
          this.#pending.delete(id);
        } catch (error) {
          console.warn("could not delete history entry", error);
          this.#pending.delete(id);
          this.deps.failed?.("deleteEntry", error);
          await this.reload();
        }
      },
      async () => {
        this.#pending.delete(id);
        const cancelled = this.deps.deferred.cancel(deletion, "could not cancel deferred deletion");
        await this.reload();
        await cancelled;
      },
    );
  }

  /** Clears every entry that is not pinned (within the last `within` seconds, or all). */
  clearAll(within: number | null): RemovalHandle {
    const snapshot = this.#state.entries;
    const cutoff = within === null ? null : (this.deps.now ?? Date.now)() - Math.max(0, within) * 1000;
    const doomed = (e: HistoryEntry) => {
      if (e.pinned) return false;
      if (cutoff === null) return true;
      const seen = Date.parse(e.last_seen_at);
      return !Number.isNaN(seen) && seen >= cutoff;
    };
    this.#set({ ...this.#state, entries: this.#state.entries.filter((e) => !doomed(e)) });
    let undone = false;
    const question: Promise<string[]> = this.deps.invoke("history_to_clear", { withinSecs: within }).then(readIds);
    const deferral = question.then(
      (ids) => {
        if (undone) return;
        for (const id of ids) this.#pending.add(id);
        const hidden = new Set(ids);
        this.#set({ ...this.#state, entries: this.#state.entries.filter((e) => !hidden.has(e.id)) });
        return this.deps.deferred.defer({ kind: "history_clear", ids }, "could not defer history clear");
      },
      (error: unknown) => console.warn("could not decide the history clear", error),
    );
    return removalHandle(
      async () => {
        let ids: string[] = [];
        try {
          ids = await question;
          await deferral;
          await this.deps.invoke("clear_history_entries", { ids });
          for (const id of ids) this.#pending.delete(id);
        } catch (error) {
          console.warn("could not clear history", error);
          for (const id of ids) this.#pending.delete(id);
          this.deps.failed?.("clearHistory", error);
          await this.reload();
        }
      },
      async () => {
        undone = true;
        this.#set({ ...this.#state, entries: snapshot });
        let ids: string[];
        try {
          ids = await question;
        } catch {
          await this.reload();
          return;
        }
        for (const id of ids) this.#pending.delete(id);
        const cancelled = this.deps.deferred.cancel({ kind: "history_clear", ids }, "could not cancel deferred history clear");
        await this.reload();
        await cancelled;
      },
    );
  }

  #change(id: string, patch: Partial<HistoryEntry>): void {
    this.#set({ ...this.#state, entries: this.#state.entries.map((e) => (e.id === id ? { ...e, ...patch } : e)) });
  }

  #adopt(entries: HistoryEntry[]): void {
    const kept = entries.filter((e) => !this.#pending.has(e.id));
    const next = isPartial(entries) ? markPartial(kept) : kept;
    // Each opening asks again; an answer that changes nothing leaves the list
    // alone, so the screen does not render its rows again (nor start over
    // rendering them in the background).
    if (this.#state.loaded && sameList(next, this.#state.entries)) return;
    this.#set({ entries: next, loaded: true });
  }

  #loadFailed(error: unknown): void {
    console.warn("could not load history", error);
    if (this.#disposed) return;
    if (!this.#state.loaded) this.#set({ ...this.#state, loaded: true });
  }

  #set(state: HistoryState): void {
    this.#state = state;
    for (const listener of [...this.#listeners]) listener();
  }
}
