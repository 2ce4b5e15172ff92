// Hints the user has seen, remembered per machine in local storage.
import { useCallback, useSyncExternalStore } from "react";

export const SEEN_KEY = "murrelet.seen";
export const LEGACY_TYPED_KEY = "murrelet.hasEverTyped";

export type InstallState = "fresh" | "upgraded";

interface StorageLike {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

function defaultStorage(): StorageLike | undefined {
  return (globalThis as { localStorage?: StorageLike }).localStorage;
}

function parseMap(text: string | null): Record<string, string> {
  if (text === null) return {};
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return {};
  }
  if (typeof value !== "object" || value === null || Array.isArray(value)) return {};
  const map: Record<string, string> = {};
  for (const [k, v] of Object.entries(value)) if (typeof v === "string") map[k] = v;
  return map;
}

export class SeenHints {
  #map: Record<string, string> | null = null;
  #state: InstallState = "fresh";
  #listeners = new Set<() => void>();
  #version = 0;

  constructor(private readonly storage: () => StorageLike | undefined = defaultStorage) {}

  #load(): Record<string, string> {
    if (this.#map) return this.#map;
    let map: Record<string, string>;
    let storage: StorageLike | undefined;
    try {
      storage = this.storage();
      if (!storage) throw new Error("no local storage");
      map = parseMap(storage.getItem(SEEN_KEY));
    } catch {
      this.#map = { "pad.paste": "1" };
      this.#state = "fresh";
      return this.#map;
    }
    const wasEmpty = Object.keys(map).length === 0;
    this.#map = map;
    try {
      const typed = storage.getItem(LEGACY_TYPED_KEY) === "1";
      if (typed) {
        if (!("pad.paste" in map)) {
          map["pad.paste"] = "1";
          this.#write();
        }
        storage.removeItem(LEGACY_TYPED_KEY);
      }
      this.#state = typed || !wasEmpty ? "upgraded" : "fresh";
    } catch {
      this.#state = Object.keys(map).length === 0 ? "fresh" : "upgraded";
    }
    return map;
  }

  #write(): void {
    try {
      this.storage()?.setItem(SEEN_KEY, JSON.stringify(this.#map));
    } catch {
      // the in-memory map keeps the change for this page's life
    }
  }

  #changed(): void {
    this.#version += 1;
    for (const listener of [...this.#listeners]) listener();
  }

  get installState(): InstallState {
    this.#load();
    return this.#state;
  }

  seenValue(name: string): string | undefined {
    return this.#load()[name];
  }

  markSeen(name: string, value = "1"): void {
    const map = this.#load();
    if (map[name] === value) return;
    map[name] = value;
    this.#write();
    this.#changed();
  }

  forgetSeen(name: string): void {
    const map = this.#load();
    if (!(name in map)) return;
    delete map[name];
    this.#write();
    this.#changed();
  }

  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  get version(): number {
    return this.#version;
  }
}

export const seenHints = new SeenHints();

export function useSeen(name: string): [string | undefined, (value?: string) => void] {
  useSyncExternalStore(
    (l) => seenHints.subscribe(l),
    () => seenHints.version,
  );
  const mark = useCallback((value = "1") => seenHints.markSeen(name, value), [name]);
  return [seenHints.seenValue(name), mark];
}

/** Dots on controls that lead to a set-up step, until the user has seen them. */
export class SetUpMarks {
  #targets: (string | null)[] = [];

  constructor(private readonly hints: SeenHints = seenHints) {}

  setTargets(next: (string | null)[]): void {
    const length = Math.max(this.#targets.length, next.length);
    for (let i = 0; i < length; i += 1) {
      const old = this.#targets[i];
      if (old && next[i] !== old) this.hints.forgetSeen(`setUp.${old}`);
    }
    this.#targets = [...next];
  }

  isMarked(target: string | null | undefined): boolean {
    return Boolean(target) && this.hints.seenValue(`setUp.${target}`) === undefined;
  }

  noteSeen(): void {
    for (const target of this.#targets) if (target) this.hints.markSeen(`setUp.${target}`);
  }
}
