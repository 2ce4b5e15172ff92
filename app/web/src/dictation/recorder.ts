// The page's side of the microphone capture: starting, stopping and
// cancelling it through the dictation commands, and what the capture reports
// while it runs (level, silence, a lost device, the two-hour limit).
import { LevelMeter } from "./levelMeter";

export type RecorderStatus = "off" | "idle" | "starting" | "recording" | "stopping";
type OwnStatus = Exclude<RecorderStatus, "off">;

type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

export interface RecorderDeps {
  invoke: Invoke;
  /** The failure path: a command's error or an event payload that carries a kind. */
  report: (failure: Record<string, unknown>) => void;
  /** The two-hour limit stopped the recording. */
  limitReached: () => void;
  /** Whether the repair model should start loading now, for a repair right after this dictation. */
  warmRepair: () => boolean;
  /** The stored microphone: empty for the system default. */
  device: () => string;
}

export interface RecorderListener {
  status?: (next: RecorderStatus, prev: RecorderStatus) => void;
  recordingId?: (id: string) => void;
  hearing?: () => void;
}

export const TWO_HOURS_MS = 7_200_000;

/** An error value that names what went wrong (the program's typed errors). */
export function kindOf(value: unknown): string | null {
  if (typeof value !== "object" || value === null) return null;
  const kind = (value as { kind?: unknown }).kind;
  return typeof kind === "string" ? kind : null;
}

export class DictationRecorder {
  readonly meter = new LevelMeter();
  #enabled = false;
  #status: OwnStatus = "idle";
  #frozen = false;
  #hearing = true;
  #quietSinceMs: number | null = null;
  #recordingId: string | null = null;
  #limitReached = false;
  #pendingCancel = false;
  #listeners = new Set<RecorderListener>();

  constructor(private readonly deps: RecorderDeps) {}

  get status(): RecorderStatus {
    return this.#enabled ? this.#status : "off";
  }

  get recordingId(): string | null {
    return this.#recordingId;
  }

  get hearing(): boolean {
    return this.status === "recording" ? this.#hearing : true;
  }

  get quietSinceMs(): number | null {
    return this.status === "recording" ? this.#quietSinceMs : null;
  }

  /** What the capture itself reports, whatever the page shows (the session keeps the last value heard while recording). */
  get rawHearing(): boolean {
    return this.#hearing;
  }

  listen(listener: RecorderListener): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  /**
   * Turning dictation off never leaves the microphone open without a control:
   * a running capture is stopped (its recording kept) and a capture still
   * opening is cancelled as soon as it exists, before the page shows "off".
   */
  setEnabled(enabled: boolean): void {
    if (enabled === this.#enabled) return;
    if (!enabled) {
      if (this.#status === "recording") this.#stop();
      else if (this.#status === "starting") this.#pendingCancel = true;
    }
    const before = this.status;
    this.#enabled = enabled;
    this.#changed(before);
  }

  toggle(): void {
    if (!this.#enabled) return;
    if (this.#status === "idle") this.#start();
    else if (this.#status === "recording") this.#stop();
  }

  cancel(): void {
    if (!this.#enabled) return;
    if (this.#status === "starting") {
      this.#pendingCancel = true;
    } else if (this.#status === "recording") {
      this.#set("idle");
      this.meter.set(0, 0);
      this.deps.invoke("dictation_cancel").catch(() => {});
    }
  }

  level(payload: unknown): void {
    if (this.#frozen || typeof payload !== "object" || payload === null) return;
    const p = payload as { level?: unknown; elapsedMs?: unknown };
    const level = typeof p.level === "number" && Number.isFinite(p.level) ? p.level : 0;
    const elapsedMs = typeof p.elapsedMs === "number" && Number.isFinite(p.elapsedMs) ? p.elapsedMs : 0;
    this.meter.set(level, elapsedMs);
    if (this.#status === "recording" && !this.#limitReached && elapsedMs >= TWO_HOURS_MS) {
      this.#limitReached = true;
      this.deps.limitReached();
      this.#stop();
    }
  }

  silence(payload: unknown): void {
    const p = (typeof payload === "object" && payload !== null ? payload : {}) as { silent?: unknown; heardBefore?: unknown; silentSinceMs?: unknown };
    const silent = p.silent === true;
    const heardBefore = p.heardBefore === true;
    const since = typeof p.silentSinceMs === "number" && Number.isFinite(p.silentSinceMs) ? p.silentSinceMs : 0;
    const hearing = silent && heardBefore ? true : !silent;
    const quiet = silent && heardBefore ? since : null;
    if (hearing === this.#hearing && quiet === this.#quietSinceMs) return;
    this.#hearing = hearing;
    this.#quietSinceMs = quiet;
    for (const l of [...this.#listeners]) l.hearing?.();
  }

  /** A "dictation-failed" payload: a lost device ends the recording (what was recorded is kept). */
  failed(payload: Record<string, unknown>): void {
    if (kindOf(payload) === "deviceLost" && this.#enabled && this.#status === "recording") {
      this.#frozen = true;
      this.#set("idle");
      this.deps.invoke("dictation_stop").catch(() => {});
    }
  }

  #start(): void {
    this.#frozen = false;
    this.meter.set(0, 0);
    this.#hearing = true;
    this.#quietSinceMs = null;
    this.#limitReached = false;
    this.#pendingCancel = false;
    this.#recordingId = null;
    this.#set("starting");
    if (this.deps.warmRepair()) this.deps.invoke("local_repair_warm").catch(() => {});
    this.deps.invoke("dictation_start", { device: this.deps.device() }).then(
      (answer) => {
        const id = typeof answer === "string" && answer !== "" ? answer : null;
        this.#recordingId = id;
        if (id !== null) for (const l of [...this.#listeners]) l.recordingId?.(id);
        if (this.#pendingCancel) {
          this.#pendingCancel = false;
          this.#set("idle");
          this.meter.set(0, 0);
          this.deps.invoke("dictation_cancel").catch(() => {});
        } else {
          this.#set("recording");
        }
      },
      (error: unknown) => {
        this.#pendingCancel = false;
        if (kindOf(error) !== null) this.deps.report(error as Record<string, unknown>);
        this.#set("idle");
      },
    );
  }

  #stop(): void {
    this.#set("stopping");
    this.#frozen = true;
    this.meter.set(0, this.meter.getElapsedMs());
    this.deps
      .invoke("dictation_stop")
      .catch((error: unknown) => {
        if (kindOf(error) !== null) this.deps.report(error as Record<string, unknown>);
      })
      .finally(() => this.#set("idle"));
  }

  #set(next: OwnStatus): void {
    if (next === this.#status) return;
    const before = this.status;
    this.#status = next;
    this.#changed(before);
  }

  #changed(before: RecorderStatus): void {
    const after = this.status;
    if (after === before) return;
    for (const l of [...this.#listeners]) l.status?.(after, before);
  }
}
