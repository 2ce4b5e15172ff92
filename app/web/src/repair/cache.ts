// The last complete repairs, kept in memory and mirrored into local storage so
// that repairing the same text with the same settings again asks no model.
import type { RepairResult } from "./engine";

export const CACHE_KEY = "murrelet.repair.cache.v1";
export const CACHE_SIZE = 8;

/** 32-bit FNV-1a over UTF-16 code units, in base 36. */
export function promptHash(text: string): string {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h.toString(36);
}

export function cacheKey(model: string, tier: string, system: string, text: string): string {
  return ["19", model, tier, promptHash(system), text].join("\u0000");
}

type Store = Pick<Storage, "getItem" | "setItem" | "removeItem">;

function defaultStore(): Store | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export class RepairCache {
  #entries = new Map<string, RepairResult>();

  constructor(private readonly storage: Store | null = defaultStore()) {
    try {
      const raw = storage?.getItem(CACHE_KEY);
      if (!raw) return;
      const list: unknown = JSON.parse(raw);
      if (!Array.isArray(list)) return;
      const kept = list.filter(
        (e): e is { key: string; result: RepairResult } =>
          typeof e === "object" && e !== null && typeof e.key === "string" && typeof e.result === "object" && e.result !== null && typeof e.result.text === "string",
      );
      for (const e of kept.slice(-CACHE_SIZE)) this.#entries.set(e.key, e.result);
    } catch {
      this.#entries.clear();
    }
  }

  get size(): number {
    return this.#entries.size;
  }

  lookup(key: string): RepairResult | undefined {
    return this.#entries.get(key);
  }

  store(key: string, result: RepairResult): void {
    this.#entries.set(key, result);
    while (this.#entries.size > CACHE_SIZE) this.#entries.delete(this.#entries.keys().next().value!);
    this.#write();
  }

  /** Pad text leaves History: what repair remembered of it goes too. */
  clear(): void {
    this.#entries.clear();
    try {
      this.storage?.removeItem(CACHE_KEY);
    } catch {
      // nothing stored, nothing to remove
    }
  }

  #write(): void {
    try {
      this.storage?.setItem(CACHE_KEY, JSON.stringify([...this.#entries].map(([key, result]) => ({ key, result }))));
    } catch {
      // the memory copy still serves this page
    }
  }
}
