// The page's one copy of the settings. Writes reach the program in the order
// they were made, and while the file on disk could not be read, changes are
// written so that the user's file is never replaced by the defaults shown.
import { SerialQueue } from "../bridge/serialQueue";
import { SETTINGS_DEFAULTS, type SettingsRecord } from "./defaults";

export type Changes = SettingsRecord | ((current: SettingsRecord) => SettingsRecord);

export interface SettingsStoreDeps {
  invoke: (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;
  applyTheme: (theme: unknown) => void;
  applyLanguage: (language: unknown) => void;
  setLaunchAtLogin?: (enabled: boolean) => void;
  /** Called on a write failure the user has not been told of yet. */
  writeFailed?: (error: unknown) => void;
}

export const REREAD_FIRST_MS = 2000;
export const REREAD_MAX_MS = 30_000;

function isRecord(value: unknown): value is SettingsRecord {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export class SettingsStore {
  #settings: SettingsRecord = { ...SETTINGS_DEFAULTS };
  #loaded = false;
  #pending: SettingsRecord | null = null;
  #queue = new SerialQueue();
  #listeners = new Set<() => void>();
  #disposed = false;
  #rereadTimer: ReturnType<typeof setTimeout> | null = null;
  #attempt = 0;
  #failureShown = false;

  constructor(private readonly deps: SettingsStoreDeps) {}

  get settings(): SettingsRecord {
    return this.#settings;
  }

  get loaded(): boolean {
    return this.#loaded;
  }

  /** The keys changed since the record was shown from an unreadable file (null: the file was read). */
  get pendingChanges(): SettingsRecord | null {
    return this.#pending;
  }

  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  start(): void {
    this.deps.invoke("load_settings_retrying").then(
      (answer) => {
        if (this.#disposed) return;
        if (!isRecord(answer)) {
          this.#loadFailed(new Error("the settings answer is not a record"));
          return;
        }
        this.#pending = answer.readFailed === true ? {} : null;
        this.#adopt(answer);
        this.#loaded = true;
        this.#emit();
        this.#scheduleReread();
      },
      (error: unknown) => {
        if (this.#disposed) return;
        this.#loadFailed(error);
      },
    );
  }

  dispose(): void {
    this.#disposed = true;
    this.#stopReread();
  }

  /** Resolves once every queued write has settled (quit and close wait for it). */
  flush(): Promise<void> {
    return this.#queue.idle();
  }

  update(changes: Changes): Promise<void> {
    const resolved = typeof changes === "function" ? changes(this.#settings) : changes;
    const next = { ...this.#settings, ...resolved, readFailed: false };
    this.#settings = next;
    this.#stopReread();
    this.#emit();
    if ("theme" in resolved) this.deps.applyTheme(resolved.theme);
    if ("appLanguage" in resolved) this.deps.applyLanguage(resolved.appLanguage);
    if ("launchAtLogin" in resolved) this.deps.setLaunchAtLogin?.(resolved.launchAtLogin === true);
    if ("alwaysOnTop" in resolved) {
      this.deps.invoke("set_always_on_top", { enabled: resolved.alwaysOnTop === true }).catch((e: unknown) => console.warn("could not change always-on-top", e));
    }
    if ("snapEnabled" in resolved) {
      this.deps.invoke("set_snap_enabled", { enabled: resolved.snapEnabled === true }).catch((e: unknown) => console.warn("could not change snapping", e));
    }
    if (this.#pending !== null) {
      this.#pending = { ...this.#pending, ...resolved };
      const args = { shown: next, changes: this.#pending, confirm: false };
      return this.#write("save_settings_over_failed_read", args).then(
        (answer) => {
          if (this.#pending === null) return;
          const reply = isRecord(answer) ? answer : {};
          if (reply.replaced !== true && isRecord(reply.settings)) this.#adopt({ ...reply.settings, ...this.#pending });
          this.#pending = null;
          this.#emit();
        },
        () => {
          // The file still cannot be replaced by a change alone (no copy of it
          // could be kept): offer the explicit "Use these" again, which can.
          if (this.#pending === null || this.#disposed) return;
          this.#settings = { ...this.#settings, readFailed: true };
          this.#emit();
        },
      );
    }
    return this.#write("save_settings", { settings: next }).then(
      () => {},
      () => {},
    );
  }

  record(changes: SettingsRecord): Promise<void> {
    this.#settings = { ...this.#settings, ...changes };
    this.#emit();
    return this.#write("update_settings", { patch: changes }).then(
      () => {},
      () => {},
    );
  }

  adopt(record: SettingsRecord): void {
    this.#adopt(record);
    this.#emit();
  }

  async recheck(): Promise<boolean> {
    const answer = await this.deps.invoke("load_settings_retrying");
    if (!isRecord(answer) || answer.readFailed === true || this.#settings.readFailed !== true) return false;
    this.#pending = null;
    this.#stopReread();
    this.adopt(answer);
    return true;
  }

  async keepShown(): Promise<boolean> {
    const answer = await this.#queue.run(() => this.deps.invoke("save_settings_over_failed_read", { shown: this.#settings, changes: {}, confirm: true }));
    const reply = isRecord(answer) ? answer : {};
    this.#pending = null;
    if (isRecord(reply.settings)) this.adopt(reply.settings);
    return reply.replaced === true;
  }

  /**
   * Confirms the retention limits shown as defaults. It waits its turn in the
   * write queue, so a save made before it (which still carried the unconfirmed
   * flag) cannot land after it; the answered record is adopted.
   */
  async confirmRetention(): Promise<SettingsRecord> {
    const answer = await this.#queue.run(() => this.deps.invoke("confirm_retention"));
    if (!isRecord(answer)) throw new Error("the confirmation answer is not a record");
    if (!this.#disposed) this.adopt(answer);
    return answer;
  }

  #loadFailed(error: unknown): void {
    // The page defaults stay on screen and the store counts as loaded: nothing
    // says the file is unreadable, only that the program did not answer. Yet
    // nothing was read, so the defaults shown must never be written over the
    // user's file: the first change goes the way of an unreadable file (only
    // the changed keys reach a file that can be read).
    console.warn("could not load settings", error);
    this.#pending = {};
    this.#loaded = true;
    this.#emit();
  }

  #write(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    const call = this.#queue.run(() => this.deps.invoke(cmd, args));
    call.then(
      () => {
        this.#failureShown = false;
      },
      (error: unknown) => {
        console.warn("could not save settings", error);
        if (this.#failureShown) return;
        this.#failureShown = true;
        this.deps.writeFailed?.(error);
      },
    );
    return call;
  }

  #adopt(record: SettingsRecord): void {
    this.#settings = { ...SETTINGS_DEFAULTS, ...record };
    this.deps.applyTheme(this.#settings.theme);
    this.deps.applyLanguage(this.#settings.appLanguage);
  }

  #scheduleReread(): void {
    this.#stopReread();
    if (this.#disposed || this.#settings.readFailed !== true || this.#settings.readRetryable !== true) return;
    const wait = Math.min(REREAD_FIRST_MS * 2 ** this.#attempt, REREAD_MAX_MS);
    this.#attempt += 1;
    this.#rereadTimer = setTimeout(() => {
      this.#rereadTimer = null;
      this.deps.invoke("load_settings_retrying").then(
        (answer) => {
          if (this.#disposed || this.#settings.readFailed !== true) return;
          if (!isRecord(answer)) return;
          if (answer.readFailed === true && answer.readRetryable === true) {
            this.#scheduleReread();
          } else if (answer.readFailed === true) {
            this.#settings = { ...this.#settings, readRetryable: false };
            this.#emit();
          } else {
            this.#pending = null;
            this.adopt(answer);
          }
        },
        (error: unknown) => console.warn("could not read settings again", error),
      );
    }, wait);
  }

  #stopReread(): void {
    if (this.#rereadTimer !== null) clearTimeout(this.#rereadTimer);
    this.#rereadTimer = null;
  }

  #emit(): void {
    for (const listener of [...this.#listeners]) listener();
  }
}

/**
 * The one-time repair default: what to record once the settings are loaded,
 * or null while there is nothing to record yet. With repair on this device it
 * is only marked as done; with a cloud provider it turns repair on (and the
 * grammar checker off) the first time a key for that provider is known to be stored.
 */
export function repairDefaultChanges(settings: SettingsRecord, providerKeyStored: boolean | null): SettingsRecord | null {
  if (settings.repairDefaultApplied === true) return null;
  if (settings.repairProvider === "local") return { repairDefaultApplied: true };
  if (providerKeyStored === true) return { repairEnabled: true, grammarEnabled: false, repairDefaultApplied: true };
  return null;
}
