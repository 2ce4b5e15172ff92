// The page's list of recordings, playback of one recording at a time in one
// audio element, the position of each, and re-transcriptions under way.
import { readIds, readRecordings, sameList, type PendingDeletion, type Recording } from "./records";
import { realTimers, removalHandle, type DeferredDeletions, type Invoke, type RemovalHandle, type Timers } from "./deferred";
import type { RemovalFailure } from "./historyStore";

/** heardLess: fewer words than the stored transcript were heard, so that one was kept. */
export type RetranscribeOutcome = "transcribed" | "unchanged" | "nothingHeard" | "heardLess";

export interface RecordingsState {
  recordings: Recording[];
  loaded: boolean;
  playingId: string | null;
  positions: Readonly<Record<string, number>>;
  retranscribing: ReadonlySet<string>;
  retranscribed: Readonly<Record<string, RetranscribeOutcome>>;
  retranscribeFailure: { recordingId: string; error: unknown } | null;
}

/** What the store needs of the page's media element. */
export interface AudioElement {
  src: string;
  currentTime: number;
  onended: (() => void) | null;
  play(): Promise<void>;
  pause(): void;
  removeAttribute(name: "src"): void;
  load(): void;
}

export interface RecordingsStoreDeps {
  invoke: Invoke;
  /** The program's binary answer path (a WAV file's bytes), never a JSON list of numbers. */
  invokeBytes: (cmd: string, args: Record<string, unknown>) => Promise<ArrayBuffer>;
  queued: Invoke;
  deferred: DeferredDeletions;
  createAudio?: () => AudioElement;
  objectUrls?: { create(bytes: ArrayBuffer): string; revoke(url: string): void };
  timers?: Timers;
  failed?: (what: RemovalFailure, error: unknown) => void;
}

export const OUTCOME_MS = 4000;
/** A recording played to within this of its end starts again from the beginning. */
export const END_SLACK_MS = 250;

const browserUrls = {
  create: (bytes: ArrayBuffer) => URL.createObjectURL(new Blob([bytes], { type: "audio/wav" })),
  revoke: (url: string) => URL.revokeObjectURL(url),
};

export class RecordingsStore {
  #state: RecordingsState = {
    recordings: [],
    loaded: false,
    playingId: null,
    positions: {},
    retranscribing: new Set(),
    retranscribed: {},
    retranscribeFailure: null,
  };
  #listeners = new Set<() => void>();
  #pending = new Set<string>();
  #enabled = false;
  #disposed = false;
  #loadTurn = 0;
  #audio: AudioElement | null = null;
  #url: string | null = null;
  #loadedId: string | null = null;
  #playTurn = 0;
  /** The recording whose audio is being read to play, while it is. */
  #readingId: string | null = null;
  #outcomeTimers = new Map<string, unknown>();
  readonly #timers: Timers;
  readonly #urls: { create(bytes: ArrayBuffer): string; revoke(url: string): void };

  constructor(private readonly deps: RecordingsStoreDeps) {
    this.#timers = deps.timers ?? realTimers;
    this.#urls = deps.objectUrls ?? browserUrls;
  }

  get state(): RecordingsState {
    return this.#state;
  }

  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  /** Enabled while the History or settings screen shows: loads each time, stops playback on leaving. */
  setEnabled(enabled: boolean): void {
    if (enabled === this.#enabled) return;
    this.#enabled = enabled;
    if (!enabled) {
      this.#stop(true);
      return;
    }
    const turn = ++this.#loadTurn;
    this.deps
      .invoke("list_recordings")
      .then(readRecordings)
      .then(
        (list) => {
          if (this.#disposed || !this.#enabled || turn !== this.#loadTurn) return;
          this.#adopt(list);
        },
        (error: unknown) => this.#loadFailed(error),
      );
  }

  dispose(): void {
    this.#disposed = true;
    this.#playTurn += 1;
    this.#audio?.pause();
    if (this.#url) this.#urls.revoke(this.#url);
    this.#url = null;
    for (const timer of this.#outcomeTimers.values()) this.#timers.clear(timer);
    this.#outcomeTimers.clear();
  }

  async reload(): Promise<void> {
    const turn = ++this.#loadTurn;
    try {
      const recordings = readRecordings(await this.deps.invoke("list_recordings"));
      if (this.#disposed || turn !== this.#loadTurn) return;
      this.#adopt(recordings);
    } catch (error) {
      this.#loadFailed(error);
    }
  }

  /** The loaded recording's current position in milliseconds, else 0. */
  readPosition = (): number => (this.#audio && this.#loadedId !== null ? this.#audio.currentTime * 1000 : 0);

  async play(id: string): Promise<void> {
    const audioNow = this.#audio;
    if (this.#state.playingId === id && audioNow) {
      audioNow.pause();
      this.#set({ playingId: null, positions: { ...this.#state.positions, [id]: audioNow.currentTime * 1000 } });
      return;
    }
    const turn = ++this.#playTurn;
    try {
      if (this.#loadedId !== id) {
        this.#stop(true);
        this.#readingId = id;
        const bytes = await this.deps.invokeBytes("read_recording_audio", { id }).finally(() => {
          if (turn === this.#playTurn) this.#readingId = null;
        });
        if (turn !== this.#playTurn) return;
        // Another click may have loaded something meanwhile; it is stopped the same way.
        this.#stop(true);
        const url = this.#urls.create(bytes);
        const audio = (this.#audio ??= (this.deps.createAudio ?? (() => new Audio() as unknown as AudioElement))());
        this.#url = url;
        audio.src = url;
        this.#loadedId = id;
        audio.onended = () => this.#ended(id);
        audio.currentTime = this.#startMs(id) / 1000;
      } else if (this.#audio) {
        this.#audio.currentTime = this.#startMs(id) / 1000;
      }
      await this.#audio!.play();
      if (turn !== this.#playTurn) return;
      this.#set({ playingId: id });
    } catch (error) {
      console.warn("could not play dictation", error);
      if (turn === this.#playTurn) this.#stop(false);
    }
  }

  seek(id: string, ms: number): void {
    const at = Math.max(0, ms);
    if (this.#audio && this.#loadedId === id) this.#audio.currentTime = at / 1000;
    this.#set({ positions: { ...this.#state.positions, [id]: at } });
  }

  togglePinned(id: string, pinned: boolean): Promise<void> {
    this.#change(id, { pinned });
    return this.deps.queued("set_recording_pinned", { id, pinned }).then(
      () => {},
      (error: unknown) => {
        console.warn("could not change dictation pin", error);
        void this.reload();
      },
    );
  }

  rename(id: string, label: string | null): Promise<void> {
    this.#change(id, { label });
    return this.deps.queued("set_recording_label", { id, label }).then(
      () => {},
      (error: unknown) => {
        console.warn("could not rename dictation", error);
        void this.reload();
      },
    );
  }

  retranscribe(id: string): Promise<void> {
    this.#set({ retranscribing: new Set([...this.#state.retranscribing, id]) });
    return this.deps.invoke("retranscribe_recording", { recordingId: id }).then(
      () => {},
      (error: unknown) => {
        const retranscribing = new Set(this.#state.retranscribing);
        retranscribing.delete(id);
        this.#set({ retranscribing, retranscribeFailure: { recordingId: id, error } });
      },
    );
  }

  /** The "recording-retranscribed" event. */
  retranscribed(payload: unknown): void {
    const p = (typeof payload === "object" && payload !== null ? payload : {}) as Record<string, unknown>;
    if (typeof p.recordingId !== "string") return;
    const id = p.recordingId;
    const retranscribing = new Set(this.#state.retranscribing);
    retranscribing.delete(id);
    if (p.outcome === "transcribed" || p.outcome === "unchanged" || p.outcome === "nothingHeard" || p.outcome === "heardLess") {
      const outcome = p.outcome;
      const previous = this.#outcomeTimers.get(id);
      if (previous !== undefined) this.#timers.clear(previous);
      this.#outcomeTimers.set(
        id,
        this.#timers.set(() => {
          this.#outcomeTimers.delete(id);
          const rest = { ...this.#state.retranscribed };
          delete rest[id];
          this.#set({ retranscribed: rest });
        }, OUTCOME_MS),
      );
      this.#set({ retranscribing, retranscribed: { ...this.#state.retranscribed, [id]: outcome } });
    } else {
      this.#set({ retranscribing, retranscribeFailure: { recordingId: id, error: p.error ?? null } });
    }
    void this.reload();
  }

  /** A recording that goes never starts playing: a read of its audio under way is dropped. */
  #forgetPlayback(ids: readonly string[]): void {
    if (this.#readingId !== null && ids.includes(this.#readingId)) {
      this.#playTurn += 1;
      this.#readingId = null;
    }
    if (this.#loadedId !== null && ids.includes(this.#loadedId)) this.#stop(false);
  }

  remove(id: string): RemovalHandle {
    this.#forgetPlayback([id]);
    const positions = { ...this.#state.positions };
    delete positions[id];
    const deletion: PendingDeletion = { kind: "recording", id };
    this.#pending.add(id);
    this.#set({ positions, recordings: this.#state.recordings.filter((r) => r.id !== id) });
    void this.deps.deferred.defer(deletion, "could not defer dictation deletion");
    return removalHandle(
      async () => {
        try {
          await this.deps.invoke("delete_recording", { id });
          this.#pending.delete(id);
        } catch (error) {
          console.warn("could not delete dictation", error);
          this.#pending.delete(id);
          this.deps.failed?.("deleteRecording", error);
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

  /** Clears the recordings (or only their audio) of the last `within` seconds, or all; rows stay until the clear is done. */
  clear(within: number | null, audioOnly: boolean): RemovalHandle & { ids: Promise<string[]> } {
    let undone = false;
    const question: Promise<string[]> = this.deps.invoke("recordings_to_clear", { withinSecs: within }).then(readIds);
    const deferral = question.then(
      (ids) => {
        if (undone) return;
        return this.deps.deferred.defer({ kind: "recordings_clear", ids, audioOnly }, "could not defer the dictations clear");
      },
      (error: unknown) => console.warn("could not decide the dictations clear", error),
    );
    const handle = removalHandle(
      async () => {
        let ids: string[];
        try {
          ids = await question;
        } catch (error) {
          this.deps.failed?.("clearRecordings", error);
          return;
        }
        await deferral;
        if (!audioOnly) this.#forgetPlayback(ids);
        try {
          await this.deps.invoke("clear_recordings", { ids, audioOnly });
        } catch (error) {
          console.warn("could not clear recordings", error);
          this.deps.failed?.("clearRecordings", error);
        }
        await this.reload();
      },
      async () => {
        undone = true;
        let ids: string[];
        try {
          ids = await question;
        } catch {
          return;
        }
        await this.deps.deferred.cancel({ kind: "recordings_clear", ids, audioOnly }, "could not cancel the dictations clear");
      },
    );
    return { ...handle, ids: question };
  }

  #startMs(id: string): number {
    const stored = this.#state.positions[id] ?? 0;
    const duration = this.#state.recordings.find((r) => r.id === id)?.durationMs ?? 0;
    return duration > 0 && stored >= duration - END_SLACK_MS ? 0 : stored;
  }

  #ended(id: string): void {
    if (this.#loadedId !== id || !this.#audio) return;
    this.#audio.currentTime = 0;
    this.#set({ positions: { ...this.#state.positions, [id]: 0 }, playingId: this.#state.playingId === id ? null : this.#state.playingId });
  }

  /** Unloads the recording (remembering where it was when asked) and frees its audio. */
  #stop(remember: boolean): void {
    const audio = this.#audio;
    const id = this.#loadedId;
    let positions = this.#state.positions;
    if (audio && id !== null) {
      if (remember) positions = { ...positions, [id]: audio.currentTime * 1000 };
      audio.pause();
      audio.onended = null;
      audio.removeAttribute("src");
      audio.load();
    }
    if (this.#url) this.#urls.revoke(this.#url);
    this.#url = null;
    this.#loadedId = null;
    if (positions !== this.#state.positions || this.#state.playingId !== null) this.#set({ positions, playingId: null });
  }

  #change(id: string, patch: Partial<Recording>): void {
    this.#set({ recordings: this.#state.recordings.map((r) => (r.id === id ? { ...r, ...patch } : r)) });
  }

  #adopt(recordings: Recording[]): void {
    const kept = recordings.filter((r) => !this.#pending.has(r.id));
    // An answer that changes nothing leaves the list (and the screen) alone.
    if (this.#state.loaded && sameList(kept, this.#state.recordings)) return;
    this.#set({ recordings: kept, loaded: true });
  }

  #loadFailed(error: unknown): void {
    console.warn("could not load dictations", error);
    if (!this.#disposed && !this.#state.loaded) this.#set({ loaded: true });
  }

  #set(patch: Partial<RecordingsState>): void {
    this.#state = { ...this.#state, ...patch };
    for (const listener of [...this.#listeners]) listener();
  }
}
