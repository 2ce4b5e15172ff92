// The page's one repair session: whether repair can run, starting, caching,
// applying, stopping and undoing a pass, and what the user is told. Only the
// current pass may apply its result; a failed or stopped pass leaves the pad
// as it was.
import { logToProgram } from "../bridge/programLog";
import { translate } from "../i18n/current";
import type { RepairNoticeKind } from "../feedback/conventions";
import { cacheKey, RepairCache } from "./cache";
import { isProviderError, runRepair, type Complete, type RepairResult } from "./engine";
import { selectVocabulary, systemPrompt, type Punctuation, type Tier } from "./prompts";
import type { RepairEdit } from "./validate";

export type RepairStatus = "off" | "idle" | "running" | "applied";
export type PassOutcome = "unavailable" | "applied" | "nothingToChange" | "stopped" | "failed";
export type PassMode = "toast" | "silent";
export interface Scope {
  from: number;
  to: number;
}

/** How far the running pass is: windows answered of all, and when it began (ms, the page's clock). */
export interface PassProgressState {
  done: number;
  total: number;
  startedAt: number;
}

export interface SessionInputs {
  enabled: boolean;
  tier: Tier;
  dialect?: string;
  language?: string;
  /** The model the cache key names: "local" on this device, else the provider's model in use. */
  modelId: string | null;
  local: boolean;
  complete: Complete | null;
  vocabulary: string[];
}

export interface SessionDeps {
  padText: () => string;
  apply: (edits: RepairEdit[]) => boolean;
  revert: (text: string, edits: { from: number; to: number }[]) => void;
  /** A pass's failure; it replaces the notice of an earlier pass. */
  notify: (text: string, kind: RepairNoticeKind, settingsAt: string | null) => void;
  /** A pass ended another way: the earlier pass's notice no longer holds. */
  clearNotice?: () => void;
  announce: (text: string) => void;
  /** Asked when a cloud pass met no key: whether the key store still lists one (then it could not be read). */
  keyStored?: () => Promise<boolean>;
  /** The repair model did not load, or is gone: the model store looks again. */
  modelTrouble?: (trouble: "damaged" | "missing") => void;
  cancel: (pass: string) => void;
  release: (pass: string) => void;
  cache?: RepairCache;
  /** The first pass id; ids of later page loads start higher, so a reload never reuses one. */
  firstPass?: number;
}

interface Applied {
  raw: string;
  applied: string;
  result: RepairResult;
  scope: Scope | null;
}

const OFF: SessionInputs = { enabled: false, tier: "faithful", modelId: null, local: false, complete: null, vocabulary: [] };

export interface FailureNotice {
  key: string;
  values?: Record<string, string | number>;
  kind: RepairNoticeKind;
  /** The settings target its "Settings" action opens; null: no action. */
  settingsAt: string | null;
}

/** Why a cloud pass had no key although the page knew one was saved. */
export type MissingKey = "locked" | "missing";

// The program's own texts that begin these details (its completion and repair
// helper client): how the page tells the causes of one kind apart.
const REPLY_TOO_LARGE = "the reply is larger than";
const REPLY_CUT_OFF = "the reply was cut off";
const TIMED_OUT = /no response within|took longer than|no data received for|timed out/i;
const HELPER_STOPPED = "the repair helper stopped:";
const HELPER_STALLED = "the repair helper stopped making progress";
const MODEL_MISSING = "the repair model is not downloaded";

const failure = (key: string, kind: RepairNoticeKind = "toastTransient", settingsAt: string | null = null, values?: FailureNotice["values"]): FailureNotice => ({
  key: "repair:failure." + key,
  kind,
  settingsAt,
  ...(values ? { values } : {}),
});

/**
 * Notice of a failed pass: every provider error says what happened and what the
 * user can do; only a cancelled pass (the user's own stop) and what is not a
 * provider error say nothing.
 */
export function failureNotice(error: unknown, local: boolean, missingKey: MissingKey = "missing"): FailureNotice | null {
  if (!isProviderError(error)) return null;
  const kind = error.kind;
  const detail = typeof error.detail === "string" ? error.detail : "";
  if (kind === "cancelled") return null;
  if (kind === "localModelLoadFailed") return { key: "repair:notice.localModelLoadFailed", kind: "toastTransient", settingsAt: "repairModel" };
  if (kind === "localFailed") {
    if (detail.startsWith(MODEL_MISSING)) return failure("modelMissing", "toastSticky", "repairModel");
    if (detail.startsWith(HELPER_STOPPED)) return failure("helperStopped");
    if (detail.startsWith(HELPER_STALLED)) return failure("helperStalled");
    return { key: "repair:notice.localFailed", kind: "notice", settingsAt: null };
  }
  if (local && (kind === "unreachable" || kind === "modelUnavailable")) return { key: "repair:notice.localFailed", kind: "notice", settingsAt: null };
  if (kind === "tooLong") return failure("tooLong");
  if (kind === "badKey") return { key: "settings:providerFailure.badKey", kind: "toastSticky", settingsAt: "repairKey" };
  if (kind === "rateLimited") return { key: "settings:providerFailure.rateLimited", kind: "toastSticky", settingsAt: null };
  if (kind === "modelUnavailable") return { key: "settings:providerFailure.modelUnavailable", kind: "toastSticky", settingsAt: null };
  if (kind === "truncated") return { key: "repair:notice.truncated", kind: "notice", settingsAt: null };
  if (kind === "noKey") return missingKey === "locked" ? failure("keyringLocked", "toastSticky") : failure("noKey", "toastSticky", "repairKey");
  if (kind === "unknownProvider") return failure("unknownProvider", "toastSticky", "repairProvider");
  if (kind === "refused") {
    const status = typeof error.status === "number" ? error.status : 0;
    return failure(status >= 500 ? "providerDown" : "refused", "toastTransient", null, { status });
  }
  if (kind === "unreachable") return failure(TIMED_OUT.test(detail) ? "timedOut" : "unreachable");
  if (kind === "badResponse") {
    if (detail.startsWith(REPLY_TOO_LARGE)) return failure("tooLarge");
    if (detail.startsWith(REPLY_CUT_OFF)) return failure(TIMED_OUT.test(detail) ? "stalled" : "cutOff");
    return failure("notCompletion");
  }
  return failure("other");
}

/** What a failed cloud dictation says, or null: the same texts as a failed re-transcription. */
export { retranscribeFailureText as dictationFailureText } from "../history/failureText";

export class RepairSession {
  #inputs: SessionInputs = OFF;
  #running = false;
  #current: string | null = null;
  #counter: number;
  #applied: Applied | null = null;
  #cache: RepairCache | null;
  #listeners = new Set<() => void>();
  #version = 0;
  #progress: PassProgressState | null = null;

  constructor(private readonly deps: SessionDeps) {
    this.#counter = deps.firstPass ?? Date.now() * 1000;
    this.#cache = deps.cache ?? null;
  }

  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  setInputs(inputs: SessionInputs): void {
    this.#inputs = inputs;
    this.#emit();
  }

  /** Changes whenever the session's state does (for subscribers that compare snapshots). */
  get version(): number {
    return this.#version;
  }

  get running(): boolean {
    return this.#running;
  }

  /** The running pass's progress; null when no pass runs. */
  get progress(): PassProgressState | null {
    return this.#running ? this.#progress : null;
  }

  get available(): boolean {
    const i = this.#inputs;
    return i.enabled && i.modelId !== null && i.complete !== null;
  }

  /** The pad's text may be the pad's document: it is read out only when its length is the repaired text's. */
  status(padText: string | { readonly length: number; toString(): string } = this.deps.padText()): RepairStatus {
    if (!this.available) return "off";
    if (this.#running) return "running";
    const applied = this.#applied?.applied;
    if (applied !== undefined && padText.length === applied.length && padText.toString() === applied) return "applied";
    return "idle";
  }

  /** Pad text may have left for History: forget what the cache holds of it. */
  forgetCache(): void {
    this.#cachedStore().clear();
  }

  toggle(): void {
    if (!this.available) return;
    if (this.#running) {
      const given = this.#current;
      this.#counter++;
      this.#current = null;
      this.#running = false;
      if (given !== null) this.deps.cancel(given);
      this.#emit();
      return;
    }
    const a = this.#applied;
    if (a && this.deps.padText() === a.applied) {
      if (a.scope === null) this.deps.revert(a.raw, a.result.edits);
      else {
        const pad = this.deps.padText();
        const restored = pad.slice(0, a.scope.from) + a.raw + pad.slice(a.scope.from + a.result.text.length);
        this.deps.revert(restored, a.result.edits);
      }
      this.#applied = null;
      this.#emit();
      return;
    }
    void this.runPass(null, "toast", "spoken");
  }

  async runPass(scope: Scope | null = null, mode: PassMode = "toast", punctuation: Punctuation = "spoken"): Promise<PassOutcome> {
    if (!this.available) return "unavailable";
    const inputs = this.#inputs;
    const pad = this.deps.padText();
    const text = scope ? pad.slice(scope.from, scope.to) : pad;
    const system = systemPrompt(inputs.tier, {
      vocabulary: selectVocabulary(text, inputs.vocabulary),
      dialect: inputs.dialect,
      language: inputs.language,
      punctuation,
      local: inputs.local,
    });
    const key = cacheKey(inputs.modelId!, inputs.tier, system, text);
    const hit = this.#cachedStore().lookup(key);
    if (hit) return this.#finish(hit, text, scope, mode);

    this.#running = true;
    this.#counter++;
    const pass = String(this.#counter);
    this.#current = pass;
    this.#progress = { done: 0, total: 0, startedAt: Date.now() };
    this.#emit();
    let outcome: PassOutcome;
    try {
      const result = await runRepair(
        { text, tier: inputs.tier, vocabulary: inputs.vocabulary, dialect: inputs.dialect, language: inputs.language, pass, punctuation, local: inputs.local },
        inputs.complete!,
        (done, total) => {
          if (this.#current !== pass || !this.#progress) return;
          this.#progress = { ...this.#progress, done, total };
          this.#emit();
        },
      );
      if (result.complete) this.#cachedStore().store(key, result);
      if (this.#current !== pass) outcome = "stopped";
      else if (this.#padChanged(text, scope)) outcome = "failed";
      else outcome = this.#finish(result, text, scope, mode);
    } catch (error) {
      if (this.#current !== pass) outcome = "stopped";
      else {
        logToProgram("warn", `repair pass failed (${inputs.local ? "on this device" : "cloud"})`, error);
        if (mode === "toast") await this.#tellFailure(error, inputs.local);
        outcome = "failed";
      }
    }
    this.deps.release(pass);
    if (this.#current === pass) {
      this.#current = null;
      this.#running = false;
    }
    this.#emit();
    return outcome;
  }

  async #tellFailure(error: unknown, local: boolean): Promise<void> {
    let missingKey: MissingKey = "missing";
    if (isProviderError(error) && error.kind === "noKey" && !local && this.deps.keyStored) {
      // The page knew a key was saved: still listed, it could not be read (a locked keyring).
      missingKey = await this.deps.keyStored().then(
        (stored) => (stored ? "locked" : "missing"),
        () => "missing" as const,
      );
    }
    if (isProviderError(error) && error.kind === "localModelLoadFailed") this.deps.modelTrouble?.("damaged");
    const notice = failureNotice(error, local, missingKey);
    if (notice?.key === "repair:failure.modelMissing") this.deps.modelTrouble?.("missing");
    if (notice) this.deps.notify(translate(notice.key, notice.values), notice.kind, notice.settingsAt);
    else this.deps.clearNotice?.();
  }

  #cachedStore(): RepairCache {
    this.#cache ??= new RepairCache();
    return this.#cache;
  }

  #padChanged(text: string, scope: Scope | null): boolean {
    const pad = this.deps.padText();
    if (!scope) return pad !== text;
    return pad.length < scope.to || pad.slice(scope.from, scope.to) !== text;
  }

  #finish(result: RepairResult, text: string, scope: Scope | null, mode: PassMode): PassOutcome {
    // The provider answered: what an earlier pass's failure said no longer holds.
    this.deps.clearNotice?.();
    if (result.edits.length === 0) {
      if (result.diagnostics.skipped.includes("language")) {
        if (mode === "toast") this.deps.announce(translate("repair:notice.englishOnly"));
      } else if (result.diagnostics.repliesRefused) {
        // The model answered, but with nothing that could be applied: the text was
        // not found fine, so saying "Nothing to change" would mislead.
        logToProgram("warn", `every repair reply was refused (${this.#inputs.local ? "on this device" : "cloud"}); nothing applied`);
        if (mode === "toast") this.deps.notify(translate(this.#inputs.local ? "repair:failure.repliesRefusedLocal" : "repair:failure.repliesRefusedCloud"), "toastTransient", null);
        return "failed";
      } else this.deps.announce(translate("repair:notice.nothingToChange"));
      return "nothingToChange";
    }
    const shift = scope?.from ?? 0;
    const edits = result.edits.map((e) => ({ ...e, from: e.from + shift, to: e.to + shift }));
    const issues = result.issues.map((i) => ({ ...i, from: i.from + shift, to: i.to + shift }));
    const pad = this.deps.padText();
    const next = scope ? pad.slice(0, scope.from) + result.text + pad.slice(scope.to) : result.text;
    if (!this.deps.apply(edits)) return "stopped";
    this.#applied = { raw: text, applied: next, result: { ...result, edits, issues }, scope };
    if (mode === "toast") this.deps.announce(translate("repair:notice.applied"));
    this.#emit();
    return "applied";
  }

  #emit(): void {
    this.#version++;
    for (const l of [...this.#listeners]) l();
  }
}
