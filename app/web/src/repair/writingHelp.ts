// What the page knows of writing help: the cloud providers and whether a key
// is saved for each, where keys are kept, the on-device status and speed
// check, and whether the repair model is downloaded. From these and the
// settings it works out the route a repair takes.
import { logToProgram } from "../bridge/programLog";
import type { SettingsRecord } from "../settings/defaults";
import type { Complete } from "./engine";
import { systemPrompt, type Tier } from "./prompts";

export interface ProviderRow {
  id: string;
  label: string;
  model: string;
  models: { id: string; label: string }[];
  canTranscribe: boolean;
}

export interface LocalStatus {
  offered: boolean;
  gpu: { description?: string } | null;
  unsupported: unknown;
}

export interface Benchmark {
  gpu: string;
  tokensPerSecond: number;
  secondsPerParagraph: number;
  usable: boolean;
  version: number;
}

export interface WritingHelpState {
  /** null until `list_providers` has answered. */
  providers: ProviderRow[] | null;
  keys: Record<string, boolean>;
  /** Every listed provider has answered. */
  keysKnown: boolean;
  backend: "osKeyring" | "encryptedFile" | null;
  localStatus: LocalStatus | null;
  /** null while unknown. */
  modelReady: boolean | null;
  /** The on-device speed check failed this session (it is not tried again until the page restarts). */
  speedCheckFailed: boolean;
  /** When the running speed check began (ms, the page's clock); null while none runs. */
  speedCheckStartedAt: number | null;
}

export type SetUpReason = "repairProvider" | "repairModel" | "repairKey" | null;

export interface Route {
  local: boolean;
  row: ProviderRow | null;
  complete: Complete | null;
  tier: Tier;
  /** The model the cache key names. */
  modelId: string | null;
  setUpReason: SetUpReason;
}

type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

function rowsOf(value: unknown): ProviderRow[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((r): r is Record<string, unknown> => typeof r === "object" && r !== null && typeof (r as { id?: unknown }).id === "string")
    .map((r) => ({
      id: r.id as string,
      label: typeof r.label === "string" ? r.label : (r.id as string),
      model: typeof r.model === "string" ? r.model : "",
      models: Array.isArray(r.models) ? (r.models as { id: string; label: string }[]) : [],
      canTranscribe: r.canTranscribe === true,
    }));
}

export function localUnsupported(status: LocalStatus | null): boolean {
  return status !== null && status.unsupported !== null && status.unsupported !== undefined;
}

/** A stored speed check counts only on the GPU it was measured on. */
export function benchmarkCounts(stored: unknown, status: LocalStatus | null): stored is Benchmark {
  if (typeof stored !== "object" || stored === null) return false;
  const b = stored as Partial<Benchmark>;
  return b.version === 1 && typeof b.gpu === "string" && b.gpu === status?.gpu?.description;
}

export function routeOf(settings: SettingsRecord, state: WritingHelpState, invoke: Invoke): Route {
  const provider = typeof settings.repairProvider === "string" ? settings.repairProvider : "";
  const repairModel = typeof settings.repairModel === "string" ? settings.repairModel : "";
  const local = provider === "local";
  const row = state.providers?.find((p) => p.id === provider) ?? null;
  const unsupported = localUnsupported(state.localStatus);
  let complete: Complete | null = null;
  if (local) {
    if (state.modelReady === true && !unsupported) complete = (system, user, pass) => invoke("local_complete", { system, user, pass }).then(String);
  } else if (row && state.keys[row.id] === true) {
    complete = (system, user, pass) =>
      invoke("provider_complete", { provider: row.id, ...(repairModel !== "" ? { model: repairModel } : {}), system, user, pass }).then(String);
  }
  const tier: Tier = local ? "faithful" : settings.repairTier === "refined" ? "refined" : "faithful";
  // The model actually asked: the one chosen in the settings, else the provider's default.
  const modelId = local ? "local" : row ? (repairModel !== "" ? repairModel : row.model) : null;
  let setUpReason: SetUpReason = null;
  if (settings.repairEnabled === true) {
    if (local) setUpReason = unsupported ? "repairProvider" : state.modelReady === false ? "repairModel" : null;
    else if (state.providers !== null) {
      if (!row) setUpReason = "repairProvider";
      else if (state.keysKnown && state.keys[row.id] !== true) setUpReason = "repairKey";
    }
  }
  return { local, row, complete, tier, modelId, setUpReason };
}

export class WritingHelp {
  #state: WritingHelpState = { providers: null, keys: {}, keysKnown: false, backend: null, localStatus: null, modelReady: null, speedCheckFailed: false, speedCheckStartedAt: null };
  #listeners = new Set<() => void>();
  #disposed = false;
  #statusAsked = false;
  #benchmarkFailed = false;

  constructor(private readonly invoke: Invoke) {}

  get state(): WritingHelpState {
    return this.#state;
  }

  subscribe(l: () => void): () => void {
    this.#listeners.add(l);
    return () => this.#listeners.delete(l);
  }

  start(): void {
    this.#disposed = false;
    this.invoke("list_providers").then(
      (rows) => {
        if (this.#disposed) return;
        this.#set({ providers: rowsOf(rows) });
        this.readKeys();
      },
      () => {
        if (!this.#disposed) this.#set({ providers: [], keysKnown: true });
      },
    );
    this.invoke("secret_backend").then(
      (b) => !this.#disposed && this.#set({ backend: b === "osKeyring" || b === "encryptedFile" ? b : null }),
      () => {},
    );
  }

  dispose(): void {
    this.#disposed = true;
  }

  /** Key presence of every listed provider, all asked at once. */
  readKeys(): void {
    const providers = this.#state.providers ?? [];
    if (providers.length === 0) {
      this.#set({ keysKnown: true });
      return;
    }
    void Promise.all(
      providers.map((p) =>
        this.invoke("has_provider_key", { provider: p.id }).then(
          (has) => [p.id, has === true] as const,
          () => [p.id, false] as const,
        ),
      ),
    ).then((pairs) => !this.#disposed && this.#set({ keys: Object.fromEntries(pairs), keysKnown: true }));
  }

  /**
   * Whether the key store still lists a key for the chosen provider, asked after a
   * pass met none; key presence is read again, so a key removed elsewhere shows.
   */
  async keyStillStored(provider?: string): Promise<boolean> {
    this.readKeys();
    if (provider === undefined) return false;
    return (await this.invoke("has_provider_key", { provider })) === true;
  }

  /** Whether the catalogue's repair model is downloaded (the page's model store knows). */
  setModelReady(modelReady: boolean | null): void {
    if (!this.#disposed) this.#set({ modelReady });
  }

  /** Asked once: when the settings screen opens, or on-device repair is chosen and its model is ready. */
  askLocalStatus(): void {
    if (this.#statusAsked) return;
    this.#statusAsked = true;
    this.invoke("local_repair_status").then(
      (s) => {
        if (this.#disposed || typeof s !== "object" || s === null) return;
        const status = s as LocalStatus;
        this.#set({ localStatus: { offered: status.offered === true, gpu: status.gpu ?? null, unsupported: status.unsupported ?? null } });
      },
      () => {},
    );
  }

  /** Runs the on-device speed check when nothing stored counts for this GPU; one at a time, none after a failure. */
  maybeBenchmark(settings: SettingsRecord, save: (benchmark: Benchmark) => void): void {
    const status = this.#state.localStatus;
    if (settings.repairProvider !== "local" || this.#state.modelReady !== true || !status?.gpu?.description) return;
    if (this.#benchmarkFailed || this.#state.speedCheckStartedAt !== null || benchmarkCounts(settings.localRepairBenchmark, status)) return;
    this.#set({ speedCheckStartedAt: Date.now() });
    const dialect = typeof settings.dialect === "string" ? settings.dialect : undefined;
    this.invoke("local_repair_benchmark", { system: systemPrompt("faithful", { vocabulary: [], dialect, local: true }) }).then(
      (answer) => {
        if (!this.#disposed) this.#set({ speedCheckStartedAt: null });
        const a = (answer ?? {}) as Partial<Benchmark>;
        save({ gpu: String(a.gpu ?? ""), tokensPerSecond: Number(a.tokensPerSecond), secondsPerParagraph: Number(a.secondsPerParagraph), usable: a.usable === true, version: 1 });
      },
      (error: unknown) => {
        this.#benchmarkFailed = true;
        logToProgram("warn", "local repair speed check failed", error);
        if (!this.#disposed) this.#set({ speedCheckFailed: true, speedCheckStartedAt: null });
      },
    );
  }

  #set(patch: Partial<WritingHelpState>): void {
    this.#state = { ...this.#state, ...patch };
    for (const l of [...this.#listeners]) l();
  }
}
