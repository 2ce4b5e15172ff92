// History as one feature the frame mounts in one line: the entries and
// recordings stores, the search behind the filters, the text caches, the
// events that refresh them, and every row action with its feedback.
import { lazy, useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import "./history.css";
import { invokeBytes, invokeCommand, listenToEvent, subscription } from "../bridge/bridge";
import { showProblem, type Feedback } from "../feedback/conventions";
import { errorText } from "../pad/padStore";
import { registerFlusher } from "../quit/pendingWork";
import { translate } from "../i18n/current";
import { exportFileName } from "../pad/text";
import type { ClearRequest } from "./ClearHistoryDialog";
import { DeferredDeletions, type RemovalHandle } from "./deferred";
import type { EntryActions } from "./EntryList";
import { HistoryStore, type ChangeFailure, type RemovalFailure } from "./historyStore";
import type { HistoryEntry, Recording } from "./records";
import type { RecordingActions } from "./RecordingList";
import { RecordingsStore, type RetranscribeOutcome } from "./recordingsStore";
import { revealLabel } from "./revealLabel";
import { HistorySearch, TextCache } from "./search";
import { retranscribeFailureText } from "./failureText";

/**
 * A list store's state held as React state. An answer that arrives while the
 * screen renders its rows in the background then waits for that render to
 * finish; through an external store it interrupted it, and the rows started
 * over. Changes made in a click still render at once.
 */
function useStoreState<S>(store: { subscribe(listener: () => void): () => void; readonly state: S }): S {
  const [state, setState] = useState(() => store.state);
  useEffect(() => {
    const update = () => setState(store.state);
    update();
    return store.subscribe(update);
  }, [store]);
  return state;
}

// The screen is its own script, fetched when History is first opened.
const HistoryScreen = lazy(() => import("./HistoryScreen").then((m) => ({ default: m.HistoryScreen })));

export interface HistoryFeatureInput {
  screen: string;
  feedback: Feedback;
  /** The pad command queue. */
  queued: (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;
  /** The pad's restore flow; calls `reload` when the restore itself failed. */
  restoreEntry: (id: string, reload: () => void) => void;
  settings: Record<string, unknown>;
  openSettingsAt: (target: string) => void;
  searchRequest: number;
  /** Pad text was deleted from History: copies of it kept elsewhere in the page go too. */
  onPadTextDeleted?: () => void;
}

interface CachedText {
  text: string;
  words: number;
  chars: number;
}

const FAILURE_TEXT: Record<RemovalFailure | ChangeFailure, string> = {
  pinEntry: "history:change.failed",
  renameEntry: "history:change.failed",
  deleteEntry: "history:delete.padFailed",
  deleteRecording: "history:delete.dictationFailed",
  clearHistory: "history:clear.padsFailed",
  clearRecordings: "history:clear.dictationsFailed",
};

/** The program's answer when a change would replace a note the user made read-only. */
const READ_ONLY_NOTE = "This note is read-only";
function isReadOnlyNote(error: unknown): boolean {
  return typeof error === "string" && error.startsWith(READ_ONLY_NOTE);
}

async function writeClipboard(text: string): Promise<void> {
  await invokeCommand("plugin:clipboard-manager|write_text", { text });
}

async function saveDialog(defaultPath: string, filter: { name: string; extensions: string[] }): Promise<string | null> {
  const path = await invokeCommand<unknown>("plugin:dialog|save", { options: { defaultPath, filters: [filter] } });
  return typeof path === "string" && path !== "" ? path : null;
}

export function useHistory(input: HistoryFeatureInput) {
  const latest = useRef(input);
  latest.current = input;
  const { feedback } = input;

  const services = useMemo(() => {
    const failed = (what: RemovalFailure | ChangeFailure, error: unknown) => {
      console.warn("a change the user asked for did not happen", error);
      // A note the user made read-only is theirs to unlock: nothing to report.
      if (isReadOnlyNote(error)) {
        showProblem(latest.current.feedback, { message: translate("history:change.readOnly"), durationMs: 0 });
        return;
      }
      showProblem(latest.current.feedback, { message: translate(FAILURE_TEXT[what]), durationMs: 0 }, { reportable: true });
    };
    const deferred = new DeferredDeletions({
      invoke: invokeCommand,
      onStuck: () => {
        const message = translate("history:delete.cancelStuck");
        latest.current.feedback.announcer.announce(message, true);
        latest.current.feedback.toasts.show({ message, durationMs: 0 });
      },
      onUnstuck: () => latest.current.feedback.toasts.withdraw(translate("history:delete.cancelStuck")),
    });
    const queued = (cmd: string, args?: Record<string, unknown>) => latest.current.queued(cmd, args);
    return {
      deferred,
      history: new HistoryStore({ invoke: invokeCommand, queued, deferred, failed }),
      recordings: new RecordingsStore({ invoke: invokeCommand, invokeBytes, queued, deferred, failed }),
      search: new HistorySearch(invokeCommand),
      texts: new TextCache<CachedText>(),
      transcripts: new TextCache<string>(),
    };
  }, []);
  const { history, recordings, search, texts, transcripts, deferred } = services;

  const historyState = useStoreState(history);
  const recordingsState = useStoreState(recordings);
  const searchState = useSyncExternalStore((l) => search.subscribe(l), () => search.state);
  const textsVersion = useSyncExternalStore((l) => texts.subscribe(l), () => texts.version);
  const transcriptsVersion = useSyncExternalStore((l) => transcripts.subscribe(l), () => transcripts.version);
  const [exporting, setExporting] = useState<ReadonlySet<string>>(new Set());
  const [osType, setOsType] = useState<string | null>(null);
  const [providers, setProviders] = useState<{ id: string; label: string }[]>([]);

  const onHistory = input.screen === "history";
  const onRecordings = onHistory || input.screen === "settings";
  useEffect(() => history.setEnabled(onHistory), [history, onHistory]);
  useEffect(() => recordings.setEnabled(onRecordings), [recordings, onRecordings]);

  const reloadHistory = useCallback(async () => {
    const entries = await history.reload();
    if (entries) texts.keepOnly(new Set(entries.map((e) => e.id)));
  }, [history, texts]);

  useEffect(() => {
    let live = true;
    const releases = [
      subscription(listenToEvent("history-changed", () => void reloadHistory())),
      subscription(listenToEvent("recordings-changed", () => void recordings.reload())),
      subscription(
        listenToEvent<{ recordingId?: unknown }>("recording-retranscribed", (d) => {
          // The stored transcript may have changed: the next expansion reads it again.
          if (typeof d.payload?.recordingId === "string") transcripts.drop([d.payload.recordingId]);
          recordings.retranscribed(d.payload);
        }),
      ),
      subscription(
        listenToEvent("dictation-complete", () => {
          const screen = latest.current.screen;
          if (screen === "history" || screen === "settings") void recordings.reload();
        }),
      ),
      registerFlusher(() => deferred.flush()),
    ];
    invokeCommand<unknown>("plugin:os|os_type").then(
      (type) => live && setOsType(typeof type === "string" ? type : null),
      () => {},
    );
    return () => {
      live = false;
      for (const release of releases) release();
      history.dispose();
      recordings.dispose();
      search.dispose();
      deferred.dispose();
    };
  }, [history, recordings, search, transcripts, deferred, reloadHistory]);

  // Provider names for the recordings' source, asked once History or settings first shows.
  const askedProviders = useRef(false);
  useEffect(() => {
    if (!onRecordings || askedProviders.current) return;
    askedProviders.current = true;
    invokeCommand<unknown>("list_providers").then(
      (list) => {
        if (!Array.isArray(list)) return;
        setProviders(
          list
            .filter((p): p is { id: string; label: string } => typeof p?.id === "string" && typeof p?.label === "string")
            .map((p) => ({ id: p.id, label: p.label })),
        );
      },
      (error: unknown) => console.warn("could not list providers", error),
    );
  }, [onRecordings]);

  // Re-transcription outcomes are announced; failures become a toast with a way on.
  const announcedOutcomes = useRef<Record<string, RetranscribeOutcome>>({});
  useEffect(() => {
    const previous = announcedOutcomes.current;
    announcedOutcomes.current = recordingsState.retranscribed;
    for (const [id, outcome] of Object.entries(recordingsState.retranscribed)) {
      if (previous[id] === outcome) continue;
      if (outcome === "heardLess") {
        // The earlier transcript stays: say so where it cannot be missed.
        const message = translate("history:recording.heardLessDetail");
        feedback.announcer.announce(message);
        feedback.toasts.show({ message });
        continue;
      }
      const key = outcome === "transcribed" ? "transcribedAgain" : outcome === "unchanged" ? "noChange" : "nothingHeard";
      feedback.announcer.announce(translate(`history:recording.${key}`));
    }
  }, [recordingsState.retranscribed, feedback]);
  useEffect(() => {
    const failure = recordingsState.retranscribeFailure;
    if (!failure) return;
    const message = retranscribeFailureText(failure.error) ?? translate("history:recording.couldNotRetranscribe");
    const kind = (failure.error as { kind?: unknown } | null)?.kind;
    feedback.announcer.announce(message, true);
    feedback.toasts.show({
      message,
      action:
        kind === "badKey"
          ? { label: translate("app:toast.settings"), run: () => latest.current.openSettingsAt("transcriptionKey") }
          : { label: translate("history:recording.tryAgain"), run: () => void recordings.retranscribe(failure.recordingId) },
    });
  }, [recordingsState.retranscribeFailure, feedback, recordings]);

  const announce = useCallback((key: string, assertive = false) => feedback.announcer.announce(translate(key), assertive), [feedback]);
  /** An export's outcome, on screen as well as to assistive technology. */
  const exported = useCallback(
    (ok: boolean) => {
      const message = translate(ok ? "history:announce.exported" : "history:announce.couldNotExport");
      feedback.announcer.announce(message, !ok);
      feedback.toasts.show({ message });
    },
    [feedback],
  );
  /** A deletion held back behind an undo toast: Undo brings the rows back, the toast running out deletes for good. */
  const offerUndo = useCallback(
    (handle: RemovalHandle, says: { message: string; undoHint: string; undone: string }, afterCommit: () => unknown) => {
      announce(says.undoHint);
      feedback.toasts.show({
        message: translate(says.message),
        action: {
          label: translate("app:toast.undo"),
          run: () => {
            void handle.undo();
            announce(says.undone);
          },
        },
        onCommit: () => void Promise.resolve(handle.commit()).then(afterCommit),
      });
    },
    [feedback, announce],
  );

  const entryActions: EntryActions = useMemo(
    () => ({
      restore: (entry) => latest.current.restoreEntry(entry.id, () => void reloadHistory()),
      copy: async (entry) => {
        try {
          const text = await invokeCommand<unknown>("read_history_entry", { id: entry.id });
          await writeClipboard(typeof text === "string" ? text : "");
          announce("history:announce.copied");
        } catch (error) {
          console.warn("could not copy history entry", error);
          announce("history:announce.couldNotCopy", true);
        }
      },
      togglePinned: (entry) => void history.togglePinned(entry.id, !entry.pinned),
      rename: (entry, label) => void history.rename(entry.id, label),
      exportText: async (entry) => {
        try {
          const path = await saveDialog(exportFileName(entry.label ?? entry.preview, entry.last_seen_at, "md"), {
            name: translate("history:entry.markdown"),
            extensions: ["md", "txt"],
          });
          if (path === null) return;
          await invokeCommand("export_history_entry", { id: entry.id, path });
          exported(true);
        } catch (error) {
          console.warn(`could not export the entry's text: ${errorText(error)}`);
          exported(false);
        }
      },
      reveal: (entry) =>
        invokeCommand("reveal_history_entry_file", { id: entry.id }).catch((error: unknown) => {
          console.warn("could not show the entry's file", error);
          announce("history:announce.couldNotShow", true);
        }),
      remove: (entry) =>
        offerUndo(
          history.remove(entry.id),
          { message: "history:delete.pad", undoHint: "history:delete.padUndo", undone: "history:delete.undone" },
          () => {
            texts.drop([entry.id]);
            latest.current.onPadTextDeleted?.();
          },
        ),
      needText: (entry) => {
        invokeCommand<unknown>("read_history_entry", { id: entry.id }).then(
          (text) => {
            if (typeof text === "string") texts.set(entry.id, { text, words: entry.words, chars: entry.chars });
          },
          (error: unknown) => console.warn("could not read history entry", error),
        );
      },
    }),
    [history, texts, announce, exported, offerUndo, reloadHistory],
  );

  const recordingActions: RecordingActions = useMemo(
    () => ({
      play: (r) => void recordings.play(r.id),
      seek: (r, ms) => recordings.seek(r.id, ms),
      retranscribe: (r) => void recordings.retranscribe(r.id),
      copy: async (r) => {
        try {
          const text = await invokeCommand<unknown>("read_recording_transcript", { id: r.id });
          await writeClipboard(typeof text === "string" ? text : "");
          announce("history:announce.copied");
        } catch (error) {
          console.warn("could not copy dictation", error);
          announce("history:announce.couldNotCopy", true);
        }
      },
      togglePinned: (r) => void recordings.togglePinned(r.id, !r.pinned),
      rename: (r, label) => void recordings.rename(r.id, label),
      exportAudio: async (r) => {
        let path: string | null;
        try {
          path = await saveDialog(exportFileName(r.label ?? r.preview ?? "dictation", new Date(r.startedAtMs).toISOString(), "flac"), {
            name: translate("history:recording.flac"),
            extensions: ["flac"],
          });
        } catch (error) {
          console.warn(`could not export the dictation's audio: ${errorText(error)}`);
          exported(false);
          return;
        }
        if (path === null) return;
        setExporting((s) => new Set([...s, r.id]));
        try {
          await invokeCommand("export_recording_audio", { id: r.id, path });
          exported(true);
        } catch (error) {
          console.warn(`could not export the dictation's audio: ${errorText(error)}`);
          exported(false);
        } finally {
          setExporting((s) => new Set([...s].filter((id) => id !== r.id)));
        }
      },
      reveal: (r) =>
        invokeCommand("reveal_recording_file", { id: r.id }).catch((error: unknown) => {
          console.warn("could not show the dictation's file", error);
          announce("history:announce.couldNotShow", true);
        }),
      remove: (r) =>
        offerUndo(
          recordings.remove(r.id),
          { message: "history:delete.dictation", undoHint: "history:delete.dictationUndo", undone: "history:delete.undone" },
          () => transcripts.drop([r.id]),
        ),
      needTranscript: (r) => {
        invokeCommand<unknown>("read_recording_transcript", { id: r.id }).then(
          (text) => {
            if (typeof text === "string") transcripts.set(r.id, text);
          },
          (error: unknown) => console.warn("could not read dictation transcript", error),
        );
      },
    }),
    [recordings, transcripts, announce, exported, offerUndo],
  );

  /** A clear confirmed in the settings screen's dialog. */
  const clear = useCallback(
    (request: ClearRequest) => {
      if (request.what === "text") {
        offerUndo(
          history.clearAll(request.within),
          { message: "history:clear.padsCleared", undoHint: "history:clear.padsClearedUndo", undone: "history:clear.undone" },
          () => {
            texts.clear();
            latest.current.onPadTextDeleted?.();
          },
        );
        return;
      }
      const audioOnly = request.what === "audio";
      const handle = recordings.clear(request.within, audioOnly);
      offerUndo(
        handle,
        audioOnly
          ? { message: "history:clear.audioCleared", undoHint: "history:clear.audioClearedUndo", undone: "history:clear.undone" }
          : { message: "history:clear.dictationsCleared", undoHint: "history:clear.dictationsClearedUndo", undone: "history:clear.undone" },
        async () => {
          if (!audioOnly) transcripts.drop(await handle.ids.catch(() => []));
        },
      );
    },
    [history, recordings, texts, transcripts, offerUndo],
  );

  const textOf = useCallback(
    (entry: HistoryEntry) => {
      const cached = texts.get(entry.id);
      return cached && cached.words === entry.words && cached.chars === entry.chars ? cached.text : null;
    },
    // The version makes a new function whenever the cache changes, so the lists filter again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [texts, textsVersion],
  );
  const transcriptOf = useCallback(
    (id: string) => transcripts.get(id) ?? null,
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [transcripts, transcriptsVersion],
  );
  const providerName = useCallback((id: string) => providers.find((p) => p.id === id)?.label ?? id, [providers]);
  const onQueryChange = useCallback((tab: "text" | "dictations", query: string) => search.setQuery(tab, query), [search]);
  const onListShown = useCallback(() => history.listShown(), [history]);

  const settings = input.settings;
  const historyOff = settings.historyOff === true && settings.historyKeepForever !== true;
  const renderScreen = () => (
    <HistoryScreen
      entries={historyState.entries}
      entriesLoaded={historyState.loaded}
      historyOff={historyOff}
      recordingsOff={settings.recordingsOff === true}
      recordings={recordingsState}
      readPosition={recordings.readPosition}
      textOf={textOf}
      transcriptOf={transcriptOf}
      search={searchState}
      searchRequest={input.searchRequest}
      exporting={exporting}
      providerName={providerName}
      revealText={revealLabel(osType)}
      entryActions={entryActions}
      recordingActions={recordingActions}
      onQueryChange={onQueryChange}
      onListShown={onListShown}
    />
  );

  return { renderScreen, clear, recordings: recordingsState, reloadRecordings: () => recordings.reload() };
}

export type { Recording };
