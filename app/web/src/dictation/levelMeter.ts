// The live level of a recording and how a level is drawn: the meter scale
// shared by the bars and the trace, the trace's samples and its slots.
import { formatClock } from "../i18n/format";

/** The latest level (a fraction of full scale) and the milliseconds since the recording started. */
export class LevelMeter {
  #level = 0;
  #elapsedMs = 0;
  #listeners = new Set<() => void>();

  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  getLevel(): number {
    return this.#level;
  }

  getElapsedMs(): number {
    return this.#elapsedMs;
  }

  /** Listeners hear only a change of either value. */
  set(level: number, elapsedMs: number): void {
    if (level === this.#level && elapsedMs === this.#elapsedMs) return;
    this.#level = level;
    this.#elapsedMs = elapsedMs;
    for (const listener of [...this.#listeners]) listener();
  }
}

/** Quiet rooms sit near −54 dB of full scale and a voice near the microphone above −14 dB. */
const FLOOR_DB = -54;
const SPAN_DB = 40;

/** A level as a value from 0 to 1 on the meter: −54 dB and below empty, −14 dB and above full. */
export function meterScale(level: number): number {
  if (!(level > 0)) return 0;
  const db = 20 * Math.log10(Math.min(1, level));
  return Math.min(1, Math.max(0, (db - FLOOR_DB) / SPAN_DB));
}

export const TRACE_SAMPLES = 64;
export const TRACE_STEP_MS = 50;
export const TRACE_HEIGHT = 40;

/** One vertical stroke of the trace: its slot's centre and its half height. */
export interface TraceSlot {
  x: number;
  h: number;
}

/** The slots of a trace: at least 64, filled from the right with the newest sample last. */
export function traceSlots(samples: readonly number[]): TraceSlot[] {
  const n = Math.max(TRACE_SAMPLES, samples.length);
  const empty = n - samples.length;
  const slots: TraceSlot[] = [];
  for (let r = 0; r < n; r += 1) {
    const level = r >= empty ? samples[r - empty] : 0;
    slots.push({ x: r + 0.5, h: meterScale(level) * 18 });
  }
  return slots;
}

/** m:ss of a time in milliseconds, rounded down to whole seconds. */
export function clockText(ms: number): string {
  return formatClock((Number.isFinite(ms) ? ms : 0) / 1000);
}

interface Timers {
  every(fn: () => void, ms: number): unknown;
  stop(handle: unknown): void;
}

const realTimers: Timers = {
  every: (fn, ms) => setInterval(fn, ms),
  stop: (h) => clearInterval(h as ReturnType<typeof setInterval>),
};

/**
 * The samples a trace draws: while active, the meter's level every 50 ms,
 * at most 64 kept; when it stops being active the samples stay as they are.
 */
export class TraceStore {
  #samples: number[] = [];
  #active = false;
  #timer: unknown = null;
  #listeners = new Set<() => void>();

  constructor(
    private readonly meter: LevelMeter,
    private readonly timers: Timers = realTimers,
  ) {}

  get samples(): readonly number[] {
    return this.#samples;
  }

  get active(): boolean {
    return this.#active;
  }

  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  setActive(active: boolean): void {
    if (active === this.#active) return;
    this.#active = active;
    if (!active) {
      if (this.#timer !== null) this.timers.stop(this.#timer);
      this.#timer = null;
      return;
    }
    this.#samples = [this.meter.getLevel()];
    this.#timer = this.timers.every(() => this.#sample(), TRACE_STEP_MS);
    this.#emit();
  }

  dispose(): void {
    this.setActive(false);
  }

  #sample(): void {
    const next = this.#samples.length >= TRACE_SAMPLES ? this.#samples.slice(1) : this.#samples.slice();
    next.push(this.meter.getLevel());
    this.#samples = next;
    this.#emit();
  }

  #emit(): void {
    for (const listener of [...this.#listeners]) listener();
  }
}
