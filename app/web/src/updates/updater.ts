// The page's side of self-update: a quiet check at start and every few hours,
// a check the user asks for, the download with its progress, and the restart
// that installs. The program keeps the release and the package between calls.
import { logToProgram } from "../bridge/programLog";
import { i18n, translate } from "../i18n/current";

export const TIMER_MS = 900_000;
export const RECHECK_AFTER_MS = 21_600_000;

export type ErrorKey =
  | "updater.checkFailed"
  | "updater.notConfigured"
  | "updater.downloadFailed"
  | "updater.untrusted"
  | "updater.installFailed"
  | "updater.diskFull"
  | "updater.refused.notOwnTree"
  | "updater.refused.sharedTree"
  | "updater.refused.readOnly";

/** The program's answer when its build names no release endpoint or key. */
export const NOT_CONFIGURED = "updates are not configured in this build of murrelet";
/** How the program's answer begins when a package's signature is refused. */
export const UNTRUSTED = "the update could not be trusted and was not installed";

/** Why the program refuses to replace the folder it is installed in. */
const REFUSALS: Record<string, ErrorKey> = {
  notOwnTree: "updater.refused.notOwnTree",
  sharedTree: "updater.refused.sharedTree",
  readOnly: "updater.refused.readOnly",
};

export type UpdateState =
  | { status: "idle" }
  | { status: "checking" }
  | { status: "upToDate" }
  | { status: "available"; version: string; notes: string | null }
  | { status: "downloading"; version: string; progress: number | null }
  | { status: "readyToRestart"; version: string; waitingForDictation?: true }
  | { status: "error"; message: string };

type InnerState = Exclude<UpdateState, { status: "error" }> | { status: "error"; key: ErrorKey };

interface Release {
  version: string;
  notes: string | null;
}

/** A progress channel as the bridge makes it: messages go to `onmessage`, `close` drops it. */
export interface ProgressChannel {
  onmessage: (message: unknown) => void;
  close(): void;
}

export interface UpdaterDeps {
  invoke: (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;
  channel: () => ProgressChannel;
  now?: () => number;
  setInterval?: (run: () => void, ms: number) => unknown;
  clearInterval?: (handle: unknown) => void;
}

const QUIET = new Set(["idle", "upToDate", "error"]);

function readRelease(answer: unknown): Release | null {
  if (typeof answer !== "object" || answer === null) return null;
  const a = answer as { version?: unknown; notes?: unknown };
  if (typeof a.version !== "string") return null;
  return { version: a.version, notes: typeof a.notes === "string" ? a.notes : null };
}

function isInstallError(error: unknown, type: string): boolean {
  return typeof error === "object" && error !== null && (error as { type?: unknown }).type === type;
}

export class Updater {
  #state: InnerState = { status: "idle" };
  #shown: UpdateState = { status: "idle" };
  #found: Release | null = null;
  #lastCheck = 0;
  #timer: unknown = null;
  #stopped = false;
  #listeners = new Set<() => void>();

  constructor(private readonly deps: UpdaterDeps) {}

  /** The state with an error's message in the current language. */
  get state(): UpdateState {
    return this.#shown;
  }

  /** The settings button's dot: an update to take or to finish. */
  get updateAvailable(): boolean {
    return this.#state.status === "available" || this.#state.status === "readyToRestart";
  }

  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  start(): void {
    // An error shown before the user's language has loaded, or before a switch, is said again in it.
    i18n.on("languageChanged", this.#retranslate);
    void this.#check(true).then((outcome) => {
      if (!this.#stopped) this.#set(outcome);
    });
    const every = this.deps.setInterval ?? ((run: () => void, ms: number) => setInterval(run, ms));
    this.#timer = every(() => this.#tick(), TIMER_MS);
  }

  stop(): void {
    this.#stopped = true;
    i18n.off("languageChanged", this.#retranslate);
    if (this.#timer !== null) (this.deps.clearInterval ?? ((h: unknown) => clearInterval(h as ReturnType<typeof setInterval>)))(this.#timer);
    this.#timer = null;
  }

  async checkManually(): Promise<void> {
    this.#set({ status: "checking" });
    this.#set(await this.#check(false));
  }

  /** Downloads the found release. */
  async install(): Promise<void> {
    const release = this.#found;
    if (!release) return;
    this.#set({ status: "downloading", version: release.version, progress: null });
    const channel = this.deps.channel();
    channel.onmessage = (message) => {
      const current = this.#state;
      if (current.status !== "downloading") return;
      const m = (message ?? {}) as { downloaded?: unknown; total?: unknown };
      const downloaded = typeof m.downloaded === "number" ? m.downloaded : 0;
      const progress = typeof m.total === "number" && m.total !== 0 ? downloaded / m.total : null;
      // The whole frame redraws on a new state: only a change the control shows makes one.
      const shown = current.progress;
      if (shown !== null && progress !== null && Math.round(shown * 100) === Math.round(progress * 100)) return;
      if (shown === null && progress === null) return;
      this.#set({ status: "downloading", version: release.version, progress });
    };
    try {
      await this.deps.invoke("update_download", { onProgress: channel });
      this.#set({ status: "readyToRestart", version: release.version });
    } catch (error) {
      logToProgram("warn", "update download failed", error);
      // A package refused for its signature is not a matter of trying later.
      const untrusted = typeof error === "string" && error.startsWith(UNTRUSTED);
      this.#set({ status: "error", key: untrusted ? "updater.untrusted" : "updater.downloadFailed" });
    } finally {
      channel.close();
    }
  }

  /** Installs the downloaded package; `prepare` (the pad's flush) runs first. */
  async restart(prepare?: () => Promise<unknown>): Promise<void> {
    const state = this.#state;
    if (state.status !== "readyToRestart") return;
    try {
      if (prepare) await prepare();
      await this.deps.invoke("update_install");
    } catch (error) {
      if (isInstallError(error, "busy")) {
        this.#set({ status: "readyToRestart", version: state.version, waitingForDictation: true });
        return;
      }
      logToProgram("warn", "could not install the update", error);
      // A folder the program may not replace is said as such, with what to do instead.
      const reason = String((error as { reason?: unknown } | null)?.reason);
      const refusal = isInstallError(error, "refused") && Object.hasOwn(REFUSALS, reason) ? REFUSALS[reason] : undefined;
      // A disk too full for the new program is the user's to clear: trying later alone would not help.
      const diskFull = isInstallError(error, "failed") && reason === "diskFull";
      this.#set({ status: "error", key: refusal ?? (diskFull ? "updater.diskFull" : "updater.installFailed") });
    }
  }

  /** Re-translates an error message after a language switch. */
  refresh(): void {
    this.#set(this.#state);
  }

  #retranslate = () => this.refresh();

  async #check(quiet: boolean): Promise<InnerState> {
    this.#lastCheck = (this.deps.now ?? Date.now)();
    try {
      const release = readRelease(await this.deps.invoke("update_check"));
      this.#found = release;
      if (release) return { status: "available", version: release.version, notes: release.notes };
      return quiet ? { status: "idle" } : { status: "upToDate" };
    } catch (error) {
      logToProgram("warn", "update check failed", error);
      this.#found = null;
      // A build without releases is told as such, from the start, not as a connection to check.
      if (error === NOT_CONFIGURED) return { status: "error", key: "updater.notConfigured" };
      if (quiet) return { status: "idle" };
      return { status: "error", key: "updater.checkFailed" };
    }
  }

  #tick(): void {
    if ((this.deps.now ?? Date.now)() - this.#lastCheck < RECHECK_AFTER_MS) return;
    if (!QUIET.has(this.#state.status)) return;
    void this.#check(true).then((outcome) => {
      // A timed check only ever brings an update; it never replaces what the user produced meanwhile.
      if (this.#stopped || !QUIET.has(this.#state.status) || outcome.status === "idle") return;
      this.#set(outcome);
    });
  }

  #set(state: InnerState): void {
    this.#state = state;
    this.#shown = state.status === "error" ? { status: "error", message: translate(`about:${state.key}`) } : state;
    for (const listener of this.#listeners) listener();
  }
}
