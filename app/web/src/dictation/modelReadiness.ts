// The page's view of the downloadable models: the catalogue with each model's
// state, which one serves dictation, and the downloads started, followed,
// cancelled and deleted from here. One store for the whole page: the settings
// rows, the dictation control and repair all read the same catalogue, so they
// never disagree and the catalogue and the progress events are asked for once.
import { useEffect, useMemo, useRef, useSyncExternalStore } from "react";
import { invokeCommand, isNotBuilt, listenToEvent, subscription } from "../bridge/bridge";
import { logToProgram } from "../bridge/programLog";

export type ModelState =
  | { state: "absent" }
  | { state: "downloading"; receivedBytes: number; totalBytes: number }
  | { state: "paused"; receivedBytes: number; totalBytes: number }
  /** Damaged: the program found its files no longer begin as they must. */
  | { state: "ready"; damaged?: true };

export interface CatalogueEntry {
  id: string;
  displayName: string;
  purpose: string;
  totalBytes: number;
  state: ModelState;
}

export interface ModelView {
  entry: CatalogueEntry | null;
  downloading: boolean;
  receivedBytes: number;
  disabled: boolean;
  /** Listed as ready, but its file did not load: it needs downloading again. */
  damaged: boolean;
  /** Was ready this session and is gone from the disk. */
  missing: boolean;
}

export interface ModelHandle extends ModelView {
  start: () => void;
  cancel: () => void;
  remove: () => void;
  /** Deletes the model's files and downloads them afresh. */
  redownload: () => void;
}

export interface ModelReadiness {
  /** Null while the dictation model's id is unknown. */
  dictation: ModelHandle | null;
  /** True when this build cannot say which model serves dictation. */
  dictationUnbuilt: boolean;
  repair: ModelHandle | null;
  orphans: ModelHandle[];
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const bytes = (v: unknown) => (typeof v === "number" && Number.isFinite(v) && v >= 0 ? v : 0);

export function readState(raw: unknown): ModelState {
  const tag = isRecord(raw) ? raw.state : raw;
  if (tag === "ready") return isRecord(raw) && raw.damaged === true ? { state: "ready", damaged: true } : { state: "ready" };
  if ((tag === "downloading" || tag === "paused") && isRecord(raw)) return { state: tag, receivedBytes: bytes(raw.receivedBytes), totalBytes: bytes(raw.totalBytes) };
  return { state: "absent" };
}

export function readCatalogue(answer: unknown): CatalogueEntry[] | null {
  if (!Array.isArray(answer)) return null;
  return answer.filter(isRecord).flatMap((m) => {
    if (typeof m.id !== "string" || m.id === "") return [];
    const displayName = typeof m.displayName === "string" && m.displayName !== "" ? m.displayName : m.id;
    return [{ id: m.id, displayName, purpose: typeof m.purpose === "string" ? m.purpose : "", totalBytes: bytes(m.totalBytes), state: readState(m.state) }];
  });
}

/** The view of one model from the catalogue and what this page knows of its download. */
export function viewOf(
  id: string,
  catalogue: CatalogueEntry[],
  known: { progress: Record<string, { receivedBytes: number; totalBytes: number }>; starting: Record<string, boolean>; disabled: Record<string, boolean>; damaged?: Record<string, boolean>; missing?: Record<string, boolean> },
): ModelView {
  const entry = catalogue.find((m) => m.id === id) ?? null;
  const state = entry?.state;
  const downloading = known.starting[id] === true || state?.state === "downloading";
  const progress = known.progress[id];
  const receivedBytes = progress ? progress.receivedBytes : state && (state.state === "downloading" || state.state === "paused") ? state.receivedBytes : 0;
  const damaged = state?.state === "ready" && (known.damaged?.[id] === true || state.damaged === true) && !downloading;
  const missing = known.missing?.[id] === true && state !== undefined && state.state !== "ready" && !downloading;
  return { entry, downloading, receivedBytes, disabled: known.disabled[id] === true, damaged, missing };
}

type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;
type Listen = (event: string, handler: (d: { payload: unknown }) => void) => () => void;
export type ModelFailure = (error: unknown, id: string, action: "download" | "delete") => void;

export interface ModelStoreState {
  /** Null until the catalogue has been read once. */
  catalogue: CatalogueEntry[] | null;
  dictationId: string | null;
  dictationUnbuilt: boolean;
  progress: Record<string, { receivedBytes: number; totalBytes: number }>;
  starting: Record<string, boolean>;
  disabled: Record<string, boolean>;
  damaged: Record<string, boolean>;
  missing: Record<string, boolean>;
}

const forget = <T,>(all: Record<string, T>, id: string) => {
  if (!(id in all)) return all;
  const next = { ...all };
  delete next[id];
  return next;
};

export class ModelReadinessStore {
  #state: ModelStoreState = { catalogue: null, dictationId: null, dictationUnbuilt: false, progress: {}, starting: {}, disabled: {}, damaged: {}, missing: {} };
  #listeners = new Set<() => void>();
  #inFlight = new Set<string>();
  #corrupt = new Map<string, number>();
  #release: (() => void) | null = null;
  #askedDictation = false;
  #disposed = false;
  #failure: ModelFailure = () => {};
  // Reads can answer out of order; only the latest one asked is shown.
  #reads = 0;

  constructor(
    private readonly invoke: Invoke = invokeCommand,
    private readonly listen: Listen = (event, handler) => subscription(listenToEvent(event, handler)),
  ) {}

  get state(): ModelStoreState {
    return this.#state;
  }

  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  /** Who is told of a failed download or delete (the settings screen's toasts). */
  onFailure(failure: ModelFailure): void {
    this.#failure = failure;
  }

  /** Start-up: one read of the catalogue and one listener of the download progress. */
  start(): void {
    this.#disposed = false;
    if (this.#release) return;
    this.#release = this.listen("model-download-progress", (d) => {
      const p = d.payload;
      if (this.#disposed || !isRecord(p) || typeof p.id !== "string") return;
      const id = p.id;
      const received = bytes(p.receivedBytes);
      const total = bytes(p.totalBytes);
      this.#set({ progress: { ...this.#state.progress, [id]: { receivedBytes: received, totalBytes: total } } });
      // A download that ends (from here or not) changes the catalogue.
      if (total > 0 && received === total && !this.#inFlight.has(id)) this.refresh();
    });
    this.refresh();
  }

  dispose(): void {
    this.#disposed = true;
    this.#release?.();
    this.#release = null;
  }

  refresh(): void {
    const read = ++this.#reads;
    this.invoke("model_catalogue").then(
      (answer) => {
        const list = readCatalogue(answer);
        if (list && !this.#disposed && read === this.#reads) this.#set({ catalogue: list });
      },
      (error: unknown) => logToProgram("warn", "could not read the model catalogue", error),
    );
  }

  /** Which model serves dictation (English is the one dictation language); asked once. */
  learnDictationModel(): void {
    if (this.#askedDictation) return;
    this.#askedDictation = true;
    this.invoke("dictation_model_id", { language: "english" }).then(
      (id) => {
        if (!this.#disposed && typeof id === "string" && id !== "" && id !== this.#state.dictationId) this.#set({ dictationId: id });
      },
      (error: unknown) => {
        // Asked again next time dictation is turned on.
        this.#askedDictation = false;
        if (!this.#disposed && isNotBuilt(error)) this.#set({ dictationUnbuilt: true });
        console.warn("could not learn the dictation model", error);
      },
    );
  }

  download(id: string): void {
    if (this.#inFlight.has(id)) return;
    this.#inFlight.add(id);
    const s = this.#state;
    this.#set({ starting: { ...s.starting, [id]: true }, progress: { ...s.progress, [id]: { receivedBytes: 0, totalBytes: 0 } } });
    this.invoke("model_download", { id })
      .then(
        () => this.#clearCorrupt(id),
        (error: unknown) => {
          if (isRecord(error) && error.kind === "corrupt") {
            const count = (this.#corrupt.get(id) ?? 0) + 1;
            this.#corrupt.set(id, count);
            if (count >= 2) this.#set({ disabled: { ...this.#state.disabled, [id]: true } });
          }
          this.#failure(error, id, "download");
        },
      )
      .finally(() => {
        this.#inFlight.delete(id);
        this.#set({ starting: forget(this.#state.starting, id), progress: forget(this.#state.progress, id) });
        this.refresh();
      });
  }

  cancel(id: string): void {
    this.invoke("model_cancel_download", { id }).catch(() => {});
  }

  remove(id: string): void {
    this.invoke("model_delete", { id })
      .then(
        () => this.#clearCorrupt(id),
        (error: unknown) => this.#failure(error, id, "delete"),
      )
      .finally(() => this.refresh());
  }

  /**
   * Repair met trouble with its model: "damaged" (listed as ready, its file did
   * not load) is remembered until the model is downloaded again or deleted;
   * "missing" reads the catalogue again, which no longer lists it as ready.
   */
  repairModelTrouble(trouble: "damaged" | "missing"): void {
    const id = this.#state.catalogue?.find((m) => m.purpose === "repair")?.id;
    if (id !== undefined) this.#set({ [trouble]: { ...this.#state[trouble], [id]: true } });
    this.refresh();
  }

  redownload(id: string): void {
    if (this.#inFlight.has(id)) return;
    this.invoke("model_delete", { id }).then(
      () => {
        this.#clearCorrupt(id);
        this.download(id);
      },
      (error: unknown) => {
        this.#failure(error, id, "delete");
        this.refresh();
      },
    );
  }

  /** Whether the repair model is downloaded; null until the catalogue is known. */
  repairModelReady(): boolean | null {
    const list = this.#state.catalogue;
    if (list === null) return null;
    return list.find((m) => m.purpose === "repair")?.state.state === "ready";
  }

  #clearCorrupt(id: string): void {
    this.#corrupt.delete(id);
    this.#set({ disabled: forget(this.#state.disabled, id), damaged: forget(this.#state.damaged, id), missing: forget(this.#state.missing, id) });
  }

  #set(patch: Partial<ModelStoreState>): void {
    const next = { ...this.#state, ...patch };
    if (Object.keys(patch).every((k) => next[k as keyof ModelStoreState] === this.#state[k as keyof ModelStoreState])) return;
    this.#state = next;
    for (const listener of [...this.#listeners]) listener();
  }
}

/** The handles the screens use, from the store's state. */
export function readinessOf(store: ModelReadinessStore, state: ModelStoreState): ModelReadiness {
  const catalogue = state.catalogue ?? [];
  const handle = (id: string): ModelHandle => ({
    ...viewOf(id, catalogue, state),
    start: () => store.download(id),
    cancel: () => store.cancel(id),
    remove: () => store.remove(id),
    redownload: () => store.redownload(id),
  });
  const { dictationId } = state;
  const repairEntry = catalogue.find((m) => m.purpose === "repair");
  // Unused models only once the dictation model is known, so the one in use is never offered for deletion as unused.
  const orphans = dictationId === null ? [] : catalogue.filter((m) => m.purpose !== "repair" && m.state.state !== "absent" && m.id !== dictationId).map((m) => handle(m.id));
  return {
    dictation: dictationId === null ? null : handle(dictationId),
    dictationUnbuilt: state.dictationUnbuilt,
    repair: repairEntry ? handle(repairEntry.id) : null,
    orphans,
  };
}

/**
 * The page's one model store as a view. Its owner (the settings feature) calls
 * this once and hands the store and the view to the dictation and repair sides.
 */
export function useModelReadiness({ enabled, onFailure }: { enabled: boolean; onFailure: ModelFailure }): { store: ModelReadinessStore; readiness: ModelReadiness } {
  const store = useMemo(() => new ModelReadinessStore(), []);
  const failure = useRef(onFailure);
  failure.current = onFailure;
  useEffect(() => {
    store.onFailure((error, id, action) => failure.current(error, id, action));
    store.start();
    return () => store.dispose();
  }, [store]);
  useEffect(() => {
    if (enabled) store.learnDictationModel();
  }, [store, enabled]);
  const state = useSyncExternalStore((l) => store.subscribe(l), () => store.state);
  const readiness = useMemo(() => readinessOf(store, state), [store, state]);
  return { store, readiness };
}
