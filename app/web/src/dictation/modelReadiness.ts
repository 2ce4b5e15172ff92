// The page's view of the downloadable models: the catalogue with each model's
// state, which one serves dictation, and the downloads started, followed,
// cancelled and deleted from here.
import { useCallback, useEffect, useRef, useState } from "react";
import { invokeCommand, isNotBuilt, listenToEvent, subscription } from "../bridge/bridge";

export type ModelState =
  | { state: "absent" }
  | { state: "downloading"; receivedBytes: number; totalBytes: number }
  | { state: "paused"; receivedBytes: number; totalBytes: number }
  | { state: "ready" };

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
}

export interface ModelHandle extends ModelView {
  start: () => void;
  cancel: () => void;
  remove: () => void;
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
  if (tag === "ready") return { state: "ready" };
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
  known: { progress: Record<string, { receivedBytes: number; totalBytes: number }>; starting: Record<string, boolean>; disabled: Record<string, boolean> },
): ModelView {
  const entry = catalogue.find((m) => m.id === id) ?? null;
  const state = entry?.state;
  const downloading = known.starting[id] === true || state?.state === "downloading";
  const progress = known.progress[id];
  const receivedBytes = progress ? progress.receivedBytes : state && (state.state === "downloading" || state.state === "paused") ? state.receivedBytes : 0;
  return { entry, downloading, receivedBytes, disabled: known.disabled[id] === true };
}

export function useModelReadiness({ enabled, repairLocal, onFailure }: { enabled: boolean; repairLocal: boolean; onFailure: (error: unknown, id: string, action: "download" | "delete") => void }): ModelReadiness {
  const active = enabled || repairLocal;
  const [catalogue, setCatalogue] = useState<CatalogueEntry[]>([]);
  const [dictationId, setDictationId] = useState<string | null>(null);
  const [dictationUnbuilt, setDictationUnbuilt] = useState(false);
  const [progress, setProgress] = useState<Record<string, { receivedBytes: number; totalBytes: number }>>({});
  const [starting, setStarting] = useState<Record<string, boolean>>({});
  const [disabled, setDisabled] = useState<Record<string, boolean>>({});
  const inFlight = useRef(new Set<string>());
  const corrupt = useRef(new Map<string, number>());
  const activeRef = useRef(active);
  activeRef.current = active;
  const failure = useRef(onFailure);
  failure.current = onFailure;

  const readCatalogueNow = useCallback(() => {
    invokeCommand<unknown>("model_catalogue").then(
      (answer) => {
        const list = readCatalogue(answer);
        if (list) setCatalogue(list);
      },
      (error: unknown) => console.warn("could not read the model catalogue", error),
    );
  }, []);

  useEffect(() => {
    if (active) readCatalogueNow();
  }, [active, readCatalogueNow]);

  // Which model serves dictation (English is the one dictation language).
  useEffect(() => {
    if (!enabled) return;
    let live = true;
    invokeCommand<unknown>("dictation_model_id", { language: "english" }).then(
      (id) => {
        if (live && typeof id === "string" && id !== "") setDictationId((old) => (old === id ? old : id));
      },
      (error: unknown) => {
        if (live && isNotBuilt(error)) setDictationUnbuilt(true);
        console.warn("could not learn the dictation model", error);
      },
    );
    return () => {
      live = false;
    };
  }, [enabled]);

  useEffect(
    () =>
      subscription(
        listenToEvent<unknown>("model-download-progress", (d) => {
          const p = d.payload;
          if (!activeRef.current || !isRecord(p) || typeof p.id !== "string") return;
          const id = p.id;
          setProgress((all) => ({ ...all, [id]: { receivedBytes: bytes(p.receivedBytes), totalBytes: bytes(p.totalBytes) } }));
        }),
      ),
    [],
  );

  const forget = <T,>(all: Record<string, T>, id: string) => {
    if (!(id in all)) return all;
    const next = { ...all };
    delete next[id];
    return next;
  };

  const clearCorrupt = useCallback((id: string) => {
    corrupt.current.delete(id);
    setDisabled((all) => forget(all, id));
  }, []);

  const start = useCallback(
    (id: string) => {
      if (inFlight.current.has(id)) return;
      inFlight.current.add(id);
      setStarting((all) => ({ ...all, [id]: true }));
      setProgress((all) => ({ ...all, [id]: { receivedBytes: 0, totalBytes: 0 } }));
      invokeCommand("model_download", { id })
        .then(
          () => clearCorrupt(id),
          (error: unknown) => {
            if (isRecord(error) && error.kind === "corrupt") {
              const count = (corrupt.current.get(id) ?? 0) + 1;
              corrupt.current.set(id, count);
              if (count >= 2) setDisabled((all) => ({ ...all, [id]: true }));
            }
            failure.current(error, id, "download");
          },
        )
        .finally(() => {
          inFlight.current.delete(id);
          setStarting((all) => forget(all, id));
          setProgress((all) => forget(all, id));
          readCatalogueNow();
        });
    },
    [clearCorrupt, readCatalogueNow],
  );

  const cancel = useCallback((id: string) => {
    invokeCommand("model_cancel_download", { id }).catch(() => {});
  }, []);

  const remove = useCallback(
    (id: string) => {
      invokeCommand("model_delete", { id })
        .then(
          () => clearCorrupt(id),
          (error: unknown) => failure.current(error, id, "delete"),
        )
        .finally(readCatalogueNow);
    },
    [clearCorrupt, readCatalogueNow],
  );

  const known = { progress, starting, disabled };
  const handle = (id: string): ModelHandle => ({ ...viewOf(id, catalogue, known), start: () => start(id), cancel: () => cancel(id), remove: () => remove(id) });
  const repairEntry = catalogue.find((m) => m.purpose === "repair");
  // Unused models only once the dictation model is known, so the one in use is never offered for deletion as unused.
  const orphans = dictationId === null ? [] : catalogue.filter((m) => m.purpose !== "repair" && m.state.state !== "absent" && m.id !== dictationId).map((m) => handle(m.id));
  return {
    dictation: dictationId === null ? null : handle(dictationId),
    dictationUnbuilt,
    repair: repairEntry ? handle(repairEntry.id) : null,
    orphans,
  };
}
