// The phase a dictation shows, on top of the recorder: waiting for the
// transcript, the fault to show, the repair right after dictating, discards
// and their confirmation, dismissal and the ready cue.
import type { DictationRecorder, RecorderStatus } from "./recorder";

export type DictationPhase = "off" | "idle" | "arming" | "listening" | "resolving" | "repairing" | "settled";
/**
 * recordingIncomplete: audio was lost for good (the program or the device was
 * held up too long, the disk stayed full or failed otherwise); recordingHeld: the disk is full and
 * the audio waits for room, which clears once it is all saved; microphoneLost:
 * the device went away; all shown from the moment they happen. interrupted:
 * the window reloaded under the recording, which the program then stopped.
 */
export type DictationFault =
  | "transcriptIncomplete"
  | "interrupted"
  | "transcriptionFailed"
  | "microphoneLost"
  | "recordingIncomplete"
  | "recordingHeld"
  | "nothingRecognised"
  | "repairFailed";
export type RepairOutcome = "applied" | "nothingToChange" | "failed" | "stopped" | "unavailable";

/** Earlier outranks later: a transcript that never finished says more than anything after it. */
const FAULT_ORDER: DictationFault[] = [
  "transcriptIncomplete",
  "interrupted",
  "transcriptionFailed",
  "microphoneLost",
  "recordingIncomplete",
  "recordingHeld",
  "nothingRecognised",
  "repairFailed",
];

export const LOCAL_TIMEOUT_MS = 30_000;
export const CLOUD_TIMEOUT_MS = 330_000;
export const READY_CUE_AFTER_STOP_MS = 450;

export interface Completion {
  recordingId: string | null;
  utteranceCount: number;
  cancelled: boolean;
}

export interface SessionClock {
  now(): number;
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const realClock: SessionClock = {
  now: () => Date.now(),
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

export interface SessionDeps {
  recorder: DictationRecorder;
  clock?: SessionClock;
  /** Dictation goes to a cloud provider (else it runs on this device). */
  cloud: () => boolean;
  repairAvailable: () => boolean;
  /** The silent repair of the dictated text (the host knows where the text went). */
  repair: () => Promise<RepairOutcome>;
  /** Takes the dictated words back out of where they went. */
  removeDictated: () => void;
  readyCue: () => void;
  /** Ends a running cloud transcription (its recording stays). */
  cancelCloud: () => void;
  /** The page ignores anything more about this recording. */
  discardRecording: (id: string) => void;
  setUpTarget: () => string | null;
  openSettingsAt: (target: string) => void;
  /** A dictation that ends with a fault in the expanded window, where no settled pill shows it. */
  faultInWindow?: (fault: DictationFault) => void;
}

export class DictationSession {
  #phase: DictationPhase;
  #fault: DictationFault | null = null;
  #expanded = false;
  #discardKey: string | null = null;
  #generation = 0;
  #hearingAtEnd = true;
  #readyTimer: unknown = null;
  #discardRequested = false;
  /** A discard came before the recording had its id: the id joins the discarded ones when it comes. */
  #discardId = false;
  // Per-dictation bookkeeping (reset together).
  #stopped = false;
  #completed = false;
  #utterances = 0;
  #completionCancelled = false;
  #completedId: string | null = null;
  #failedWhileResolving = false;
  #failureWhileSettled = false;
  #resolving = false;
  #repairStarted = false;
  #repairStopped = false;
  #readyEligible = false;
  #wordsSeen = false;
  #stopInstant: number | null = null;
  #timeout: unknown = null;

  #listeners = new Set<() => void>();
  #version = 0;
  readonly #clock: SessionClock;
  readonly #release: () => void;

  constructor(private readonly deps: SessionDeps) {
    this.#clock = deps.clock ?? realClock;
    this.#phase = deps.recorder.status === "off" ? "off" : "idle";
    this.#release = deps.recorder.listen({
      status: (next, prev) => this.#onStatus(next, prev),
      recordingId: (id) => {
        if (this.#discardId) this.deps.discardRecording(id);
      },
      hearing: () => {
        if (deps.recorder.status === "recording") this.#hearingAtEnd = deps.recorder.rawHearing;
        this.#emit();
      },
    });
  }

  dispose(): void {
    this.#release();
    this.#clearTimeout();
    this.#cancelReadyCue();
  }

  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  get version(): number {
    return this.#version;
  }

  get phase(): DictationPhase {
    return this.#phase;
  }

  get fault(): DictationFault | null {
    return this.#fault;
  }

  get active(): boolean {
    return this.#phase !== "off" && this.#phase !== "idle";
  }

  get confirmingDiscard(): boolean {
    return this.#discardKey !== null && this.#discardKey === this.#viewKey();
  }

  get meter() {
    return this.deps.recorder.meter;
  }

  get hearing(): boolean {
    return this.deps.recorder.hearing;
  }

  get quietSinceMs(): number | null {
    return this.deps.recorder.quietSinceMs;
  }

  /** The window mode: a settled dictation lasts only in the pill. */
  setExpanded(expanded: boolean): void {
    if (expanded === this.#expanded) return;
    this.#expanded = expanded;
    this.#discardKey = null;
    if (expanded && this.#phase === "settled") this.#dismiss();
    this.#emit();
  }

  /** The words now in the dictated range; clearing them all after there were some ends a settled dictation. */
  setWordCount(count: number): void {
    if (count > 0) this.#wordsSeen = true;
    else if (this.#wordsSeen && this.#phase === "settled") this.#dismiss();
  }

  toggle(): void {
    this.#discardKey = null;
    const phase = this.#phase;
    if (phase === "resolving" || phase === "repairing") return this.#emit();
    if (phase === "idle" || phase === "settled") {
      const target = this.deps.setUpTarget();
      if (target) {
        this.#emit();
        return this.deps.openSettingsAt(target);
      }
    }
    if (phase === "settled") this.#dismiss();
    this.#emit();
    this.deps.recorder.toggle();
  }

  /** The pill finished the dictation (copied it, or copied and cleared the pad). */
  release(): void {
    if (this.#phase === "settled") this.#dismiss();
  }

  requestDiscard(): void {
    if (!this.#canDiscard()) return;
    this.#discardKey = this.#viewKey();
    this.#emit();
  }

  keepRecording(): void {
    if (this.#discardKey === null) return;
    this.#discardKey = null;
    this.#emit();
  }

  confirmDiscard(): void {
    if (!this.confirmingDiscard) return;
    this.#discardKey = null;
    this.cancel();
  }

  cancel(): void {
    const phase = this.#phase;
    const id = this.deps.recorder.recordingId;
    if (phase === "arming" || phase === "listening") {
      this.#discardRequested = true;
      if (id !== null) this.deps.discardRecording(id);
      else this.#discardId = true;
      this.deps.removeDictated();
      this.deps.recorder.cancel();
    } else if (phase === "resolving" && this.deps.cloud()) {
      if (id !== null) this.deps.discardRecording(id);
      this.deps.cancelCloud();
      this.#reset();
      this.#fault = null;
      this.#setPhase("idle");
    }
  }

  /**
   * A failure the page reports (it reaches the session before anything is
   * shown). `diskFull`: a storage failure whose audio waits for room.
   */
  failure(kind: string | null = null, diskFull = false): void {
    // Audio that could not be written is no transcription failure: what was
    // heard still comes, and the pill says at once that the disk holds it up,
    // or, for any other cause, that part of the recording was not saved.
    if (kind === "storage" || kind === "deviceLost") {
      if (this.active) {
        this.#addFault(kind === "deviceLost" ? "microphoneLost" : diskFull ? "recordingHeld" : "recordingIncomplete");
        this.#emit();
      }
      return;
    }
    // Told through interrupted(); the words of that recording still come.
    if (kind === "windowReloaded") return;
    if (this.#resolving) this.#failedWhileResolving = true;
    else if (this.#phase === "settled") this.#failureWhileSettled = true;
  }

  /** Audio of the dictation was lost for good: silence stands in its place. */
  audioLost(): void {
    if (this.#phase === "idle" || this.#phase === "off") return;
    this.#addFault("recordingIncomplete");
    this.#emit();
  }

  /** Everything the full disk held up is saved after all: nothing to tell any more. */
  audioSaved(): void {
    if (this.#fault !== "recordingHeld") return;
    this.#fault = null;
    this.#emit();
  }

  /**
   * The window reloaded under a recording and the program stopped it: this
   * page waits for the rest of its words as after a stop, and the pill says
   * why the dictation ended.
   */
  interrupted(): void {
    if (this.#phase !== "idle") return;
    this.#generation += 1;
    this.#reset();
    this.#fault = "interrupted";
    this.#stopped = true;
    this.#stopInstant = this.#clock.now();
    this.#beginResolving();
    this.#emit();
  }

  completion(c: Completion): void {
    if (this.#resolving) {
      this.#completed = true;
      this.#utterances = c.utteranceCount;
      this.#completionCancelled = c.cancelled;
      this.#completedId = c.recordingId;
      this.#tryFinish();
      return;
    }
    // A successful retry in the cloud takes the failure back, unless it failed again meanwhile.
    if (this.#phase === "settled" && this.#fault === "transcriptionFailed" && c.recordingId !== null && c.recordingId === this.#completedId) {
      if (this.#failureWhileSettled) this.#failureWhileSettled = false;
      else this.#fault = null;
      this.#emit();
    }
  }

  #canDiscard(): boolean {
    const phase = this.#phase;
    return phase === "arming" || phase === "listening" || (phase === "resolving" && this.deps.cloud());
  }

  #viewKey(): string {
    const phase = this.#phase;
    const kind = phase === "arming" || phase === "listening" ? "recording" : phase;
    return `${kind}:${this.#expanded ? "window" : "pill"}`;
  }

  #onStatus(next: RecorderStatus, prev: RecorderStatus): void {
    const phase = this.#phase;
    if (next === "off") {
      this.#reset();
      this.#fault = null;
      this.#setPhase("off");
    } else if (this.#discardRequested && (phase === "arming" || phase === "listening")) {
      this.#discardRequested = false;
      this.#reset();
      this.#fault = null;
      this.#setPhase("idle");
    } else if (next === "idle" && prev === "starting") {
      this.#reset();
      this.#fault = null;
      this.#setPhase("idle");
    } else if (prev === "off") {
      this.#setPhase("idle");
    } else if (next === "starting") {
      this.#generation += 1;
      this.#discardId = false;
      this.#hearingAtEnd = true;
      this.#reset();
      this.#fault = null;
      this.#setPhase("arming");
    } else if (next === "recording") {
      this.#setPhase("listening");
    } else if (next === "stopping") {
      this.#beginResolving();
    } else if (next === "idle" && (prev === "stopping" || prev === "recording") && phase !== "idle" && phase !== "off") {
      if (!this.#resolving && phase !== "settled" && phase !== "repairing") this.#beginResolving();
      this.#stopped = true;
      this.#stopInstant = this.#clock.now();
      this.#tryFinish();
    }
    this.#emit();
  }

  #beginResolving(): void {
    this.#resolving = true;
    const cloud = this.deps.cloud();
    this.#readyEligible = cloud;
    this.#setPhase("resolving");
    this.#clearTimeout();
    this.#timeout = this.#clock.set(
      () => {
        this.#timeout = null;
        if (!this.#resolving) return;
        this.#resolving = false;
        this.#addFault("transcriptIncomplete");
        this.#setPhase("settled");
        this.#emit();
      },
      cloud ? CLOUD_TIMEOUT_MS : LOCAL_TIMEOUT_MS,
    );
  }

  #tryFinish(): void {
    if (!(this.#resolving && this.#stopped && this.#completed)) return;
    this.#resolving = false;
    this.#clearTimeout();
    let fault: DictationFault | null = null;
    if (this.#failedWhileResolving) fault = "transcriptionFailed";
    else if (!this.#completionCancelled && this.#utterances === 0 && this.#hearingAtEnd) fault = "nothingRecognised";
    if (this.#utterances === 0 && fault === null && this.#fault === null) {
      this.#reset();
      this.#fault = null;
      this.#setPhase("idle");
      return;
    }
    if (fault) this.#addFault(fault);
    if (this.#utterances === 0 || !this.deps.repairAvailable()) this.#setPhase("settled");
    else this.#setPhase("repairing");
    this.#emit();
  }

  #startRepair(): void {
    if (this.#repairStarted) return;
    this.#repairStarted = true;
    this.#generation += 1;
    const generation = this.#generation;
    const settle = (outcome: RepairOutcome) => {
      if (generation !== this.#generation) return;
      if (outcome === "failed") this.#addFault("repairFailed");
      else if (outcome === "stopped") this.#repairStopped = true;
      else if (outcome === "applied" || outcome === "nothingToChange") this.#readyEligible = true;
      this.#setPhase("settled");
      this.#emit();
    };
    let running: Promise<RepairOutcome>;
    try {
      running = this.deps.repair();
    } catch {
      running = Promise.resolve("failed");
    }
    running.then(settle, () => settle("failed"));
  }

  #setPhase(next: DictationPhase): void {
    const prev = this.#phase;
    if (next === prev) return;
    this.#phase = next;
    this.#discardKey = null;
    if (next === "arming") this.#cancelReadyCue();
    if (next === "repairing") this.#startRepair();
    if (next === "settled") {
      this.#maybeReadyCue();
      if (this.#expanded) {
        if (this.#fault !== null) this.deps.faultInWindow?.(this.#fault);
        this.#dismiss();
      }
    }
    this.#emit();
  }

  #maybeReadyCue(): void {
    if (this.#stopInstant === null || !this.#readyEligible || this.#repairStopped || this.#utterances <= 0 || this.#fault !== null) return;
    this.#cancelReadyCue();
    const wait = Math.max(0, this.#stopInstant + READY_CUE_AFTER_STOP_MS - this.#clock.now());
    this.#readyTimer = this.#clock.set(() => {
      this.#readyTimer = null;
      this.deps.readyCue();
    }, wait);
  }

  #cancelReadyCue(): void {
    if (this.#readyTimer !== null) this.#clock.clear(this.#readyTimer);
    this.#readyTimer = null;
  }

  #dismiss(): void {
    this.#generation += 1;
    this.#reset();
    this.#fault = null;
    if (this.#phase === "settled") this.#setPhase("idle");
    this.#emit();
  }

  #addFault(fault: DictationFault): void {
    if (this.#fault === null || FAULT_ORDER.indexOf(fault) < FAULT_ORDER.indexOf(this.#fault)) this.#fault = fault;
  }

  #reset(): void {
    this.#stopped = false;
    this.#completed = false;
    this.#utterances = 0;
    this.#completionCancelled = false;
    this.#completedId = null;
    this.#failedWhileResolving = false;
    this.#failureWhileSettled = false;
    this.#resolving = false;
    this.#repairStarted = false;
    this.#repairStopped = false;
    this.#readyEligible = false;
    this.#wordsSeen = false;
    this.#stopInstant = null;
    this.#discardRequested = false;
    this.#clearTimeout();
    this.#discardKey = null;
  }

  #clearTimeout(): void {
    if (this.#timeout !== null) this.#clock.clear(this.#timeout);
    this.#timeout = null;
  }

  #emit(): void {
    this.#version += 1;
    for (const l of [...this.#listeners]) l();
  }
}
