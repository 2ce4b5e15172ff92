// The page's owner of the one pad: reads it at start, saves each change after a
// short pause, commits the text to History whenever the pad is emptied,
// pasted over or replaced, and turns failures into states the page shows.
import { SerialQueue } from "../bridge/serialQueue";
import { afterNextFrame } from "../kit/afterFrame";
import { takeStartPadRead } from "../pillStart/handle";
import { PadText } from "./padText";
import { isBlank, normalizeLineEndings } from "./text";

export const AUTOSAVE_MS = 500;
/** The longest a change waits for a pause: a long burst of typing is written anyway. */
export const AUTOSAVE_MAX_WAIT_MS = 2000;
/**
 * A due save waits for the frame being drawn to reach the screen, so that
 * reading out and sending a long pad never holds back the key it follows; a
 * window that draws no frame (hidden) waits this long at most.
 */
export const SAVE_FRAME_WAIT_MS = 100;
export const CLEAR_PAUSE_MS = 90;
export const MISSING_FOLDER = "Your murrelet folder is not there";
/** How the program's refusal of a pad larger than a note may be begins. */
export const PAD_TOO_LARGE = "The pad is too large to save";
/** The most a note, and so the pad, may hold. */
export const PAD_LIMIT_MIB = 64;
/** How the program's answer to a failed `write_pad` names the file that holds the text instead. */
const KEPT_AT = /What was typed is kept at (.+)$/s;

/** What a quit would lose: pad text not in the notes folder, texts not in History. */
export interface UnsavedWork {
  /** The pad's text is not in the notes folder. */
  pad: boolean;
  /** Where the program kept the pad's current text instead, if it could. */
  keptAt: string | null;
  /** Texts that left the pad but never reached History. */
  uncommitted: number;
}

export interface Selection {
  anchor: number;
  head: number;
}

export interface PadSnapshot {
  text: string;
  selection: Selection;
}

export type ClearOutcome =
  | { status: "done"; snapshot: PadSnapshot }
  | { status: "empty" | "notSaved" | "away" | "notCopied" | "locked" };

export type LoadProblem = { kind: "setAside"; path: string } | { kind: "unreadable" } | null;

/** What the store needs of the editor (a subset of its handle). */
export interface PadEditorPort {
  text(): string;
  selection(): Selection;
  replaceAll(text: string, selection?: Partial<Selection>): boolean;
}

export interface PadState {
  /** The text now in the editor; read it out as a string only where the whole is needed. */
  text: PadText;
  loaded: string;
  ready: boolean;
  clearing: boolean;
  loadProblem: LoadProblem;
  saveFailed: boolean;
  /** The failed save was refused because the text is larger than a note may be. */
  saveTooLarge: boolean;
  /** Texts that left the pad but could not be committed yet; they are retried. */
  uncommitted: number;
}

export interface PadStoreDeps {
  invoke: (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;
  locked: () => boolean;
  reducedMotion: () => boolean;
  /** Runs a due save, and tells the followers of a key's text, after the next frame (by default: the frame's own callback, then a task). */
  afterFrame?: (run: () => void) => void;
}

interface HeldCommit {
  text: string;
  recordingIds: string[];
  detached: boolean;
}

export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  if (typeof error === "object" && error !== null && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  try {
    return JSON.stringify(error);
  } catch {
    return String(error);
  }
}

export function isMissingFolder(error: unknown): boolean {
  return errorText(error).startsWith(MISSING_FOLDER);
}

/** The state a failed `write_pad` leaves: the missing folder is the gate's to tell. */
function saveProblem(error: unknown): Partial<PadState> | null {
  if (isMissingFolder(error)) return null;
  return { saveFailed: true, saveTooLarge: errorText(error).startsWith(PAD_TOO_LARGE) };
}

const delay = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export class PadStore {
  #state: PadState = { text: PadText.empty, loaded: "", ready: false, clearing: false, loadProblem: null, saveFailed: false, saveTooLarge: false, uncommitted: 0 };
  #listeners = new Set<() => void>();
  #queue = new SerialQueue();
  #editor: PadEditorPort | null = null;
  #savingEnabled = true;
  #folderText = "";
  /** The text of the last write handed to the queue, written or not yet. */
  #lastWriteQueued: string | null = null;
  #lastSaved: string | null = null;
  /** The text waiting to be saved, read out only when the save runs. */
  #pending: PadText | null = null;
  #timer: ReturnType<typeof setTimeout> | null = null;
  #maxTimer: ReturnType<typeof setTimeout> | null = null;
  /** A save is due and waits for the frame being drawn. */
  #saveDue = false;
  /** The text the program last kept outside the notes folder, and where. */
  #kept: { text: string; path: string } | null = null;
  #recordingIds: string[] = [];
  #held: HeldCommit[] = [];
  #disposed = false;
  #started = false;
  /** The followers have yet to hear of a text the editor reported. */
  #textNoticeDue = false;

  constructor(private readonly deps: PadStoreDeps) {}

  get state(): PadState {
    return this.#state;
  }

  get savingEnabled(): boolean {
    return this.#savingEnabled;
  }

  get pendingRecordingIds(): readonly string[] {
    return this.#recordingIds;
  }

  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  setEditor(editor: PadEditorPort | null): void {
    this.#editor = editor;
  }

  /** The pad commands never overlap: each waits for the one before it. */
  command<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
    return this.#queue.run(() => this.deps.invoke(cmd, args) as Promise<T>);
  }

  /** Start-up read, once. */
  start(): void {
    if (this.#started) return;
    this.#started = true;
    // The pill's start script has read the pad already when the page started with a ready folder.
    const startRead = takeStartPadRead() as Promise<{ text?: unknown; setAside?: unknown }> | null;
    (startRead ? this.#queue.run(() => startRead) : this.command<{ text?: unknown; setAside?: unknown }>("read_pad")).then(
      (answer) => {
        if (this.#disposed) return;
        const raw = typeof answer?.text === "string" ? normalizeLineEndings(answer.text) : "";
        const text = isBlank(raw) ? "" : raw;
        this.#folderText = raw;
        this.#lastSaved = text;
        const setAside = typeof answer?.setAside === "string" ? answer.setAside : null;
        this.#set({ text: PadText.of(text), loaded: text, ready: true, loadProblem: setAside !== null ? { kind: "setAside", path: setAside } : null });
      },
      (error: unknown) => {
        if (this.#disposed) return;
        // Whatever went wrong, the file on disk was not read: writing now could
        // overwrite a pad the user still has. Saving stays off until a restart.
        console.warn("the pad could not be read", error);
        this.#savingEnabled = false;
        this.#set({ ready: true, loadProblem: { kind: "unreadable" } });
      },
    );
  }

  dispose(): void {
    this.#disposed = true;
    this.#stopTimer();
  }

  /**
   * Each change of the editor's text. Nothing here reads the text: it is read
   * out when the save runs (after a pause, or at least every
   * AUTOSAVE_MAX_WAIT_MS during continuous typing).
   */
  onEditorChange(text: PadText): void {
    this.#set({ text }, "afterFrame");
    if (!this.#state.ready || !this.#savingEnabled) return;
    if (this.#lastSaved === null) {
      this.#lastSaved = text.toString();
      return;
    }
    this.#pending = text;
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = setTimeout(() => {
      this.#timer = null;
      this.#saveAfterFrame();
    }, AUTOSAVE_MS);
    // Typing without a pause still reaches the disk: a crash in a long burst loses at most this much.
    if (this.#maxTimer === null) {
      this.#maxTimer = setTimeout(() => {
        this.#maxTimer = null;
        this.#saveAfterFrame();
      }, AUTOSAVE_MAX_WAIT_MS - SAVE_FRAME_WAIT_MS);
    }
  }

  /** The save runs once the frame showing the last change is drawn; what is pending then is what it writes. */
  #saveAfterFrame(): void {
    if (this.#saveDue) return;
    this.#saveDue = true;
    const save = () => {
      this.#saveDue = false;
      if (!this.#disposed) void this.#savePending();
    };
    this.#afterFrame(save);
  }

  #afterFrame(run: () => void): void {
    if (this.deps.afterFrame) this.deps.afterFrame(run);
    else afterNextFrame(run, SAVE_FRAME_WAIT_MS);
  }

  /** Saves a waiting change at once; also retries texts that could not reach History. */
  async flush(): Promise<void> {
    this.#stopTimer();
    await Promise.all([this.#savePending(), this.#retryHeld()]);
  }

  /**
   * After a flush: what quitting now would lose, or null when everything typed
   * is in the notes folder or in History.
   */
  unsavedWork(): UnsavedWork | null {
    const text = this.#currentText();
    const pad = this.#savingEnabled && this.#state.ready && (this.#pending !== null || this.#state.saveFailed) && text !== this.#folderText;
    const uncommitted = this.#held.length;
    if (!pad && uncommitted === 0) return null;
    return { pad, keptAt: pad && this.#kept?.text === text ? this.#kept.path : null, uncommitted };
  }

  addRecordingId(id: string): void {
    this.#recordingIds.push(id);
  }

  clear(options: { text?: string; gate?: Promise<boolean> } = {}): Promise<ClearOutcome> {
    const outgoing = options.text ?? this.#currentText();
    if (outgoing === "") return Promise.resolve({ status: "empty" });
    return this.#commitAndReplace({
      next: () => "",
      outgoing,
      gate: options.gate,
      commit: (text, ids) => this.command("commit_text_now", withIds({ text }, ids)),
    });
  }

  replaceWithClipboard(clipboard: string): Promise<ClearOutcome> {
    const next = normalizeLineEndings(clipboard);
    if (next === "") return Promise.resolve({ status: "empty" });
    return this.#commitAndReplace({
      next: () => next,
      commit: (text, ids) => this.command("commit_text_now", withIds({ text }, ids)),
    });
  }

  async restoreEntry(id: string, fallback: string): Promise<ClearOutcome> {
    let answered: unknown = undefined;
    let failure: unknown = undefined;
    const outcome = await this.#commitAndReplace({
      next: () => normalizeLineEndings(typeof answered === "string" ? answered : fallback),
      commit: async (text, ids) => {
        try {
          answered = await this.command("restore_history_entry", withIds({ id, text }, ids));
        } catch (error) {
          failure = error;
          throw error;
        }
      },
    });
    if (outcome.status === "notSaved") throw failure;
    if (outcome.status === "locked") this.command("forget_pad_origin").catch(() => {});
    return outcome;
  }

  undoClear(snapshot: PadSnapshot): boolean {
    if (this.deps.locked() || !this.#editor) return false;
    return this.#editor.replaceAll(snapshot.text, snapshot.selection);
  }

  /** Text that left the pad because the whole text was replaced at once. */
  commitWholeDocumentTransition(outgoing: string): void {
    const ids = this.#recordingIds;
    this.#recordingIds = [];
    this.command("commit_text_now", withIds({ text: outgoing }, ids)).catch((error: unknown) => {
      console.warn("could not commit the outgoing text to history", error);
      // The text is no longer in the pad: keep it (with its recordings) and try again later.
      this.#hold({ text: outgoing, recordingIds: ids, detached: false });
    });
  }

  /** The notes folder came back: write the pad into it again. */
  async resume(): Promise<void> {
    if (!this.#savingEnabled) return;
    try {
      const answer = await this.command<{ text?: unknown }>("read_pad");
      const inFolder = normalizeLineEndings(typeof answer?.text === "string" ? answer.text : "");
      const current = this.#currentText();
      if (!isBlank(inFolder) && inFolder !== this.#folderText && inFolder !== current) {
        await this.command("commit_text_now", { text: inFolder, detached: true });
      }
      await this.command("write_pad", { text: current });
      this.#folderText = current;
      this.#markSaved(current);
      this.#set({ saveFailed: false, saveTooLarge: false });
    } catch (error) {
      console.warn("could not save the pad into its folder", error);
      const problem = saveProblem(error);
      if (problem) this.#set(problem);
    }
    await this.#retryHeld();
  }

  #currentText(): string {
    return this.#editor ? this.#editor.text() : this.#state.text.toString();
  }

  async #commitAndReplace(op: {
    next: () => string;
    commit: (text: string, ids: string[]) => Promise<unknown>;
    outgoing?: string;
    gate?: Promise<boolean>;
  }): Promise<ClearOutcome> {
    const outgoing = op.outgoing ?? this.#currentText();
    const snapshot: PadSnapshot = { text: outgoing, selection: this.#editor ? this.#editor.selection() : { anchor: 0, head: 0 } };
    const ids = this.#recordingIds;
    this.#recordingIds = [];
    const reduced = this.deps.reducedMotion();
    if (!reduced) this.#set({ clearing: true });
    // The folder's pad holds the outgoing text whole before History takes it:
    // a kill between the commit and the next pad's write then leaves that text,
    // never the older part of it that the last autosave wrote.
    if (this.#savingEnabled && outgoing !== this.#folderText && outgoing !== this.#lastWriteQueued) void this.#write(outgoing);

    let commitError: unknown = null;
    const [gateOk, committed] = await Promise.all([
      (op.gate ?? Promise.resolve(true)).then(
        (v) => v === true,
        () => false,
      ),
      op.commit(outgoing, ids).then(
        () => true,
        (error: unknown) => {
          console.warn("could not commit the pad to history", error);
          commitError = error;
          return false;
        },
      ),
      reduced ? Promise.resolve() : delay(CLEAR_PAUSE_MS),
    ]);
    if (!committed) this.#recordingIds = [...ids, ...this.#recordingIds];
    if (!gateOk) {
      this.#set({ clearing: false });
      return { status: "notCopied" };
    }
    if (!committed) {
      this.#set({ clearing: false });
      return { status: isMissingFolder(commitError) ? "away" : "notSaved" };
    }
    this.#set({ clearing: false });
    const next = op.next();
    const editor = this.#editor;
    const now = editor ? editor.text() : this.#state.text.toString();
    if (!editor || this.deps.locked() || !editor.replaceAll(next, undefined)) {
      if (editor && this.#savingEnabled && now !== this.#folderText) this.#write(now);
      return { status: "locked" };
    }
    if (now !== outgoing) {
      // The pad changed while the commit ran (dictation kept arriving): that text goes to History too.
      this.command("commit_text_now", { text: now, detached: true }).catch((error: unknown) => {
        console.warn("could not commit the outgoing text to history", error);
        this.#hold({ text: now, recordingIds: [], detached: true });
      });
    }
    this.#markSaved(next);
    this.#set({ text: PadText.of(next) });
    if (this.#savingEnabled) this.#write(next);
    return { status: "done", snapshot };
  }

  /** Writes a text now; a failure leaves it pending so the next flush writes it again. */
  #write(text: string): Promise<void> {
    this.#lastWriteQueued = text;
    return this.command("write_pad", { text }).then(
      () => {
        this.#folderText = text;
        this.#kept = null;
        if (this.#state.saveFailed) this.#set({ saveFailed: false, saveTooLarge: false });
      },
      (error: unknown) => {
        console.warn("autosave failed", error);
        const kept = KEPT_AT.exec(errorText(error));
        this.#kept = kept ? { text, path: kept[1] } : null;
        if (this.#lastSaved === text) {
          this.#lastSaved = this.#folderText;
          if (this.#pending === null) this.#pending = PadText.of(text);
        }
        const problem = saveProblem(error);
        if (problem) this.#set(problem);
      },
    );
  }

  #savePending(): Promise<void> {
    this.#stopTimer();
    if (this.#pending === null || !this.#savingEnabled) return Promise.resolve();
    const text = this.#pending.toString();
    this.#pending = null;
    // Typed and taken back since the last save: nothing to write (after a failed write, write anyway).
    if (text === this.#lastSaved && !this.#state.saveFailed) return Promise.resolve();
    this.#lastSaved = text;
    return this.#write(text);
  }

  #markSaved(text: string): void {
    this.#stopTimer();
    this.#pending = null;
    this.#lastSaved = text;
  }

  #hold(commit: HeldCommit): void {
    this.#held.push(commit);
    this.#set({ uncommitted: this.#held.length });
  }

  async #retryHeld(): Promise<void> {
    const held = this.#held;
    if (held.length === 0) return;
    this.#held = [];
    for (const commit of held) {
      const args = commit.detached ? { text: commit.text, detached: true } : withIds({ text: commit.text, detached: true }, commit.recordingIds);
      try {
        await this.command("commit_text_now", args);
      } catch (error) {
        console.warn("could not commit the outgoing text to history", error);
        this.#held.push(commit);
      }
    }
    this.#set({ uncommitted: this.#held.length });
  }

  #stopTimer(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    if (this.#maxTimer !== null) clearTimeout(this.#maxTimer);
    this.#timer = null;
    this.#maxTimer = null;
  }

  /**
   * The state is new at once; its followers hear of it at once, or, for a key's
   * text (`afterFrame`), once the frame showing the key is drawn: what they
   * show (counts, the title, the pill) follows a frame later, and the key's
   * own frame does not wait for them. Any other change tells them of both.
   */
  #set(patch: Partial<PadState>, notice: "now" | "afterFrame" = "now"): void {
    const next = { ...this.#state, ...patch };
    if (Object.keys(patch).every((k) => next[k as keyof PadState] === this.#state[k as keyof PadState])) return;
    this.#state = next;
    if (notice === "afterFrame") return this.#noticeAfterFrame();
    this.#textNoticeDue = false;
    this.#notify();
  }

  #noticeAfterFrame(): void {
    if (this.#textNoticeDue) return;
    this.#textNoticeDue = true;
    const notice = () => {
      if (!this.#textNoticeDue || this.#disposed) return;
      this.#textNoticeDue = false;
      this.#notify();
    };
    this.#afterFrame(notice);
  }

  #notify(): void {
    for (const listener of [...this.#listeners]) listener();
  }
}

function withIds(args: Record<string, unknown>, ids: string[]): Record<string, unknown> {
  return ids.length > 0 ? { ...args, recordingIds: ids } : args;
}
