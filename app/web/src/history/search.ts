// The backend search behind the History filter fields: one query a tab, sent
// after a 200 ms pause in typing. An answer only ever counts for the query it
// was asked for, and an older answer never replaces a newer one.
import { readIds } from "./records";
import { realTimers, type Invoke, type Timers } from "./deferred";

export type HistoryTab = "text" | "dictations";

export interface MatchRecord {
  query: string;
  ids: ReadonlySet<string>;
}

export interface SearchState {
  text: MatchRecord | null;
  dictations: MatchRecord | null;
}

export const SEARCH_PAUSE_MS = 200;

const COMMAND: Record<HistoryTab, string> = { text: "search_history", dictations: "search_recordings" };

export class HistorySearch {
  #state: SearchState = { text: null, dictations: null };
  #listeners = new Set<() => void>();
  #timers: Record<HistoryTab, unknown> = { text: null, dictations: null };
  #asked: Record<HistoryTab, number> = { text: 0, dictations: 0 };
  #answered: Record<HistoryTab, number> = { text: 0, dictations: 0 };
  readonly #clock: Timers;

  constructor(
    private readonly invoke: Invoke,
    timers?: Timers,
  ) {
    this.#clock = timers ?? realTimers;
  }

  get state(): SearchState {
    return this.#state;
  }

  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  setQuery(tab: HistoryTab, query: string): void {
    const trimmed = query.trim();
    if (this.#timers[tab] !== null) this.#clock.clear(this.#timers[tab]);
    this.#timers[tab] = null;
    if (trimmed === "") {
      // Answers still on their way are older than this and must not come back.
      this.#answered[tab] = ++this.#asked[tab];
      this.#set(tab, null);
      return;
    }
    this.#timers[tab] = this.#clock.set(() => {
      this.#timers[tab] = null;
      this.#ask(tab, trimmed);
    }, SEARCH_PAUSE_MS);
  }

  dispose(): void {
    for (const tab of ["text", "dictations"] as const) if (this.#timers[tab] !== null) this.#clock.clear(this.#timers[tab]);
  }

  #ask(tab: HistoryTab, query: string): void {
    const turn = ++this.#asked[tab];
    const settle = (record: MatchRecord | null) => {
      if (turn < this.#answered[tab]) return;
      this.#answered[tab] = turn;
      this.#set(tab, record);
    };
    this.invoke(COMMAND[tab], { query })
      .then((answer) => ({ query, ids: new Set(readIds(answer)) }))
      .then(settle, () => settle(null));
  }

  #set(tab: HistoryTab, record: MatchRecord | null): void {
    this.#state = { ...this.#state, [tab]: record };
    for (const listener of [...this.#listeners]) listener();
  }
}

/** Whether a match record belongs to the query the list filters by now. */
export function applies(record: MatchRecord | null, query: string): record is MatchRecord {
  return record !== null && record.query.toLowerCase() === query.trim().toLowerCase();
}

/** A text a row shows, read once and kept while the page lives (entry texts, transcripts). */
export class TextCache<V> {
  #map = new Map<string, V>();
  #version = 0;
  #listeners = new Set<() => void>();

  get version(): number {
    return this.#version;
  }

  get(id: string): V | undefined {
    return this.#map.get(id);
  }

  has(id: string): boolean {
    return this.#map.has(id);
  }

  set(id: string, value: V): void {
    this.#map.set(id, value);
    this.#changed();
  }

  drop(ids: Iterable<string>): void {
    let changed = false;
    for (const id of ids) changed = this.#map.delete(id) || changed;
    if (changed) this.#changed();
  }

  keepOnly(ids: ReadonlySet<string>): void {
    this.drop([...this.#map.keys()].filter((id) => !ids.has(id)));
  }

  clear(): void {
    if (this.#map.size === 0) return;
    this.#map.clear();
    this.#changed();
  }

  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  #changed(): void {
    this.#version += 1;
    for (const listener of [...this.#listeners]) listener();
  }
}
