// Dictation as the frame mounts it: one recorder and one session, the events
// of a recording, where dictated text goes, the recordings the page ignores or
// sent again, failures as notices, the set-up target and the dictate shortcut
// claim, and the flag that grows the pill while a dictation shows.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type MutableRefObject } from "react";
import { invokeCommand, listenToBackend, listenToEvent, subscription } from "../bridge/bridge";
import { notify, showProblem, type Feedback } from "../feedback/conventions";
import type { PadEditorHandle } from "../editor/PadEditor";
import { translate } from "../i18n/current";
import { countWords } from "../pad/text";
import type { PadStore } from "../pad/padStore";
import type { RepairSession } from "../repair/session";
import { benchmarkCounts, type Route, type WritingHelpState } from "../repair/writingHelp";
import type { SettingsRecord } from "../settings/defaults";
import { failureNotice } from "./failures";
import { TraceStore } from "./levelMeter";
import { DictationRecorder, kindOf } from "./recorder";
import { DictationSession, type DictationPhase } from "./session";

/** What the page knows of the on-device dictation model. */
export interface DictationModel {
  /** null while the catalogue has not said. */
  ready: boolean | null;
  downloading: boolean;
}

export interface DictationInput {
  record: SettingsRecord;
  settingsLoaded: boolean;
  padStore: PadStore;
  padReady: boolean;
  /** The editor's handle is there (it loads after the pad has been read). */
  editorShown: boolean;
  editorRef: MutableRefObject<PadEditorHandle | null>;
  expanded: boolean;
  screen: string;
  feedback: Feedback;
  openSettingsAt: (target: string) => void;
  showPillNotice: (text: string) => void;
  repair: { session: RepairSession; route: Route; state: WritingHelpState };
  model: DictationModel;
  reloadRecordings: () => void;
  /** Dictated words for the report's description, while the report is what a dictation fills. */
  appendToReport: (text: string) => void;
}

export interface RecentLine {
  id: number;
  text: string;
}

const RECENT_LINES = 3;
const ONE_LINE_MAX = 160;

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const text = (v: unknown) => (typeof v === "string" ? v : "");
const collapse = (s: string) => s.replace(/\s+/gu, " ").trim();

/**
 * The lines the pill shows: the recent pieces while they still end the
 * dictated text, else (after a repair, say) the dictated text as one line of
 * at most 160 characters, cut at a word.
 */
export function pillLines(lines: readonly RecentLine[], dictated: string | null, phase: DictationPhase): readonly RecentLine[] {
  if (phase !== "settled" || dictated === null || lines.length === 0) return lines;
  const whole = collapse(dictated);
  const recent = collapse(lines.map((l) => l.text).join(" "));
  if (whole.endsWith(recent)) return lines;
  if (whole === "") return [];
  let line = whole;
  if ([...line].length > ONE_LINE_MAX) {
    line = [...line].slice(-ONE_LINE_MAX).join("");
    const space = line.indexOf(" ");
    if (space >= 0) line = line.slice(space + 1);
  }
  return [{ id: lines[lines.length - 1].id, text: line }];
}

/**
 * How a page loaded again under a dictation carries it on, from the words the
 * last page was sent: the most of them, from the first, that the pad still
 * holds stay where they are, and later words join them ("continue", at the end
 * of the last place they stand; `at` absent when that is the pad's end); the
 * rest are put back there. When the pad holds none of them, all go back as
 * the new paragraph the dictation began with ("end").
 */
export function takeOverPlan(
  pad: { length: number; slice(from: number, to: number): string },
  delivered: readonly string[],
): { mode: "continue" | "end"; at?: number; missing: string[] } {
  const pieces = delivered.filter((piece) => collapse(piece) !== "");
  if (pieces.length === 0) return { mode: "end", missing: [] };
  // The words of the first `kept` pieces as the editor put them in: any white space
  // between words, none needed between pieces (before a comma, say), whole words at both ends.
  const escape = (word: string) => word.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  const words = (kept: number) =>
    pieces
      .slice(0, kept)
      .map((piece) => collapse(piece).split(" ").map(escape).join("\\s+"))
      .join("\\s*");
  const whole = (kept: number, flags: string, after = "") => new RegExp(`(?<![\\p{L}\\p{N}])${words(kept)}(?![\\p{L}\\p{N}])${after}`, flags);
  // The pad's tail first: where a dictation in the pill put its words, and a pad may be megabytes long.
  const reach = 2 * pieces.reduce((n, piece) => n + piece.length + 1, 0) + 64;
  const tail = pad.slice(Math.max(0, pad.length - reach), pad.length);
  for (let kept = pieces.length; kept > 0; kept -= 1) {
    if (whole(kept, "u", "\\s*$").test(tail)) return { mode: "continue", missing: pieces.slice(kept) };
  }
  // Else wherever they stand (a dictation at the caret): the last place they do.
  const text = pad.slice(0, pad.length);
  for (let kept = pieces.length; kept > 0; kept -= 1) {
    let end = -1;
    for (const match of text.matchAll(whole(kept, "gu"))) end = match.index + match[0].length;
    if (end >= 0) return { mode: "continue", at: end, missing: pieces.slice(kept) };
  }
  return { mode: "end", missing: pieces };
}

/** Where dictation stands in set-up: the settings row it needs, whether it is ready, whether that is known yet. */
export function dictationSetUp(record: SettingsRecord, model: DictationModel, keys: { known: boolean; has: Record<string, boolean> }) {
  const enabled = record.dictationEnabled === true;
  const provider = text(record.transcriptionProvider);
  const cloud = provider !== "";
  let target: string | null = null;
  let ready = false;
  let known = true;
  if (enabled) {
    if (cloud) {
      known = keys.known;
      ready = keys.known && keys.has[provider] === true;
      if (keys.known && !ready) target = "transcriptionKey";
    } else {
      known = model.ready !== null;
      ready = model.ready === true;
      if (model.ready === false) target = "dictationModel";
    }
  }
  return { enabled, cloud, target, ready, known };
}

export function useDictation(input: DictationInput) {
  const latest = useRef(input);
  latest.current = input;
  const discarded = useRef(new Set<string>());
  const retried = useRef(new Set<string>());
  const lostTold = useRef(new Set<string>());
  // A full disk was told, so its room coming back is worth telling too.
  const heldTold = useRef(false);
  const reportTarget = useRef(false);
  const [lines, setLines] = useState<RecentLine[]>([]);
  const lineId = useRef(0);

  const speedCheckUsable = () => {
    const { record, repair } = latest.current;
    const stored = record.localRepairBenchmark;
    return benchmarkCounts(stored, repair.state.localStatus) && stored.usable === true;
  };
  const cloud = () => text(latest.current.record.transcriptionProvider) !== "";

  const { recorder, session, trace, fail } = useMemo(() => {
    const editor = () => latest.current.editorRef.current;
    const fail = (payload: Record<string, unknown>) => {
      const id = payload.recordingId;
      if (typeof id === "string" && discarded.current.has(id)) return;
      const diskFull = payload.diskFull === true;
      if (diskFull) heldTold.current = true;
      // A transcript given up long after its dictation ended: the toast tells
      // it, but it marks no later dictation on the pill.
      const ofEarlier = kindOf(payload) === "storage" && typeof id === "string" && id !== recorder.recordingId;
      if (!ofEarlier) session.failure(kindOf(payload), diskFull);
      const notice = failureNotice(payload);
      if (!notice) return;
      const { feedback, openSettingsAt } = latest.current;
      let action;
      if (notice.action === "settings") action = { label: translate("app:toast.settings"), run: () => openSettingsAt("transcriptionKey") };
      else if (notice.action === "tryAgain" && typeof id === "string") {
        action = {
          label: translate("app:toast.tryAgain"),
          run: () => {
            retried.current.add(id);
            invokeCommand("dictation_retry_cloud", { recordingId: id }).catch(() => {});
          },
        };
      }
      // Where the user keeps no recordings, the words in the pad are all there is to point to.
      const key = kindOf(payload) === "windowReloaded" && latest.current.record.recordingsOff === true ? "dictation:errors.audio.windowReloadedNotKept" : notice.key;
      showProblem(feedback, { message: translate(key), durationMs: notice.durationMs, action }, { reportable: notice.reportable });
    };
    const recorder = new DictationRecorder({
      invoke: invokeCommand,
      report: fail,
      limitReached: () => {
        const message = translate("app:dictation.limitReached");
        latest.current.feedback.announcer.announce(message);
        latest.current.feedback.toasts.show({ message, durationMs: 0 });
      },
      warmRepair: () => {
        const r = latest.current.record;
        return (
          r.repairEnabled === true &&
          r.repairAfterDictating === true &&
          r.repairProvider === "local" &&
          latest.current.repair.state.modelReady === true &&
          speedCheckUsable()
        );
      },
      device: () => text(latest.current.record.dictationDevice),
    });
    const session = new DictationSession({
      recorder,
      cloud,
      repairAvailable: () => {
        const { record, repair } = latest.current;
        // The session's own availability (repair switched on, a model, a route): a
        // stored "repair after dictating" alone must not hold the pad for a pass that cannot run.
        if (record.repairAfterDictating !== true || !repair.session.available) return false;
        return !repair.route.local || speedCheckUsable();
      },
      repair: async () => {
        if (reportTarget.current) return "nothingToChange";
        const range = editor()?.dictationSessionRange();
        if (!range) return "nothingToChange";
        const outcome = await latest.current.repair.session.runPass(range, "silent", cloud() ? "written" : "spoken");
        return outcome;
      },
      removeDictated: () => {
        if (reportTarget.current) return;
        const removed = editor()?.removeDictationSession();
        if (!removed) return;
        const { feedback, showPillNotice } = latest.current;
        feedback.announcer.announce(translate("app:dictation.discarded"));
        feedback.notices.show(translate("app:notice.dictationDiscarded"));
        showPillNotice(translate("app:pill.notice.discarded"));
      },
      readyCue: () => void invokeCommand("dictation_ready_cue").catch(() => {}),
      cancelCloud: () => void invokeCommand("dictation_cancel").catch(() => {}),
      discardRecording: (id) => discarded.current.add(id),
      setUpTarget: () => {
        const { record, model, repair } = latest.current;
        return dictationSetUp(record, model, { known: repair.state.keysKnown, has: repair.state.keys }).target;
      },
      openSettingsAt: (target) => latest.current.openSettingsAt(target),
      faultInWindow: (fault) => {
        // Failures and lost audio have their own toasts; these would otherwise pass unsaid.
        if (fault !== "nothingRecognised" && fault !== "transcriptIncomplete") return;
        notify(latest.current.feedback, translate(`dictation:pill.fault.${fault}`));
      },
    });
    const trace = new TraceStore(recorder.meter);
    return { recorder, session, trace, fail };
    // One recorder and one session for the frame's life; they read the latest input.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useSyncExternalStore(
    (l) => session.subscribe(l),
    () => session.version,
  );
  const phase = session.phase;

  // Where the words of a new dictation go, decided as it starts.
  useEffect(
    () =>
      recorder.listen({
        status: (next, prev) => {
          if (next === "starting") {
            setLines([]);
          }
          if (prev !== "idle" || next === "off") return;
          const { expanded, screen, editorRef } = latest.current;
          const editor = editorRef.current;
          if (expanded && screen === "report") {
            reportTarget.current = true;
            editor?.forgetDictationSession();
            return;
          }
          reportTarget.current = false;
          const caret = expanded && screen === "editor" && document.hasFocus() && editor?.caretChosen() === true;
          editor?.beginDictationSession(caret ? "caret" : "end");
        },
      }),
    [recorder],
  );

  // The events of a recording and the dictate request.
  useEffect(() => {
    const releases = [
      subscription(listenToEvent("dictation-level", (d) => recorder.level(d.payload))),
      subscription(listenToEvent("dictation-silence", (d) => recorder.silence(d.payload))),
      subscription(
        listenToEvent("dictation-failed", (d) => {
          if (!isRecord(d.payload) || kindOf(d.payload) === null) return;
          // The program stopped a recording when this page loaded: its last words are on their way.
          if (kindOf(d.payload) === "windowReloaded") takeOver(Array.isArray(d.payload.delivered) ? d.payload.delivered.filter((t): t is string => typeof t === "string") : []);
          // Told before the recorder ends a recording whose device was lost: what it
          // recorded is still transcribed, so the loss is no transcription failure.
          fail(d.payload);
          recorder.failed(d.payload);
        }),
      ),
      subscription(
        listenToEvent("dictation-complete", (d) => {
          const p = isRecord(d.payload) ? d.payload : {};
          const id = typeof p.recordingId === "string" && p.recordingId !== "" ? p.recordingId : null;
          const wasDiscarded = id !== null && discarded.current.delete(id);
          if (id !== null) retried.current.delete(id);
          if (id !== null && !wasDiscarded && p.dropped !== true) latest.current.padStore.addRecordingId(id);
          if (latest.current.screen === "history" || latest.current.screen === "settings") latest.current.reloadRecordings();
          if (wasDiscarded) return;
          const count = typeof p.utteranceCount === "number" && Number.isFinite(p.utteranceCount) ? p.utteranceCount : 0;
          session.completion({ recordingId: id, utteranceCount: count, cancelled: p.cancelled === true });
        }),
      ),
      subscription(
        listenToEvent("dictation-audio-lost", (d) => {
          const p = isRecord(d.payload) ? d.payload : {};
          const id = typeof p.recordingId === "string" ? p.recordingId : "";
          // Told once a recording, as it happens; its length is what was lost by then.
          if (discarded.current.has(id) || lostTold.current.has(id)) return;
          lostTold.current.add(id);
          session.audioLost();
          const lostMs = typeof p.lostMs === "number" && Number.isFinite(p.lostMs) ? p.lostMs : 0;
          const seconds = (Math.max(lostMs, 100) / 1000).toFixed(1);
          showProblem(latest.current.feedback, { message: translate("dictation:errors.audio.audioLost", { seconds }), durationMs: 0 });
        }),
      ),
      subscription(
        listenToEvent("dictation-audio-saved", (d) => {
          // The full disk has room again: its notice goes. Only when nothing was
          // lost meanwhile is there nothing left to tell (a loss was told as it happened).
          // Writes that failed for another cause and then went through were
          // told as audio not saved, which stays as it was.
          if (!heldTold.current) return;
          heldTold.current = false;
          const { feedback } = latest.current;
          feedback.toasts.withdraw(translate("dictation:errors.audio.storage"));
          if (isRecord(d.payload) && d.payload.complete === false) return;
          session.audioSaved();
          notify(feedback, translate("dictation:errors.audio.audioSaved"));
        }),
      ),
      subscription(listenToBackend("dictate-requested", () => session.toggle())),
    ];
    return () => {
      for (const release of releases) release();
      session.dispose();
      trace.dispose();
    };
    // takeOver reads only refs and the session.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [recorder, session, trace, fail]);

  // Dictated text reaches the pad once it is ready, never before. The editor
  // loads after the pad has been read: pieces that come before it (or while
  // it is away) wait here, in order, and land as soon as it appears.
  const { padReady, editorShown } = input;
  const waiting = useRef<{ piece: string; detached: boolean }[]>([]);
  const beginAtEditor = useRef<{ mode: "continue" | "end"; at?: number } | null>(null);
  const insert = useCallback((piece: string, detached: boolean) => {
    const editor = latest.current.editorRef.current;
    if (!editor || waiting.current.length > 0 || beginAtEditor.current) {
      waiting.current.push({ piece, detached });
      // A session taken over begins once the editor shows it running (an effect does it).
      if (editor && !beginAtEditor.current) insertWaiting();
      return;
    }
    editor.insertDictationText(piece, detached ? { detached: true } : undefined);
  }, []);
  function insertWaiting(): void {
    const editor = latest.current.editorRef.current;
    if (!editor) return;
    if (beginAtEditor.current) {
      editor.beginDictationSession(beginAtEditor.current.mode, beginAtEditor.current.at);
      beginAtEditor.current = null;
    }
    for (const { piece, detached } of waiting.current.splice(0)) editor.insertDictationText(piece, detached ? { detached: true } : undefined);
  }
  /**
   * A dictation the program stopped as this page loaded: the session waits for
   * the rest of its words, which go where the last page's words went; words
   * that page was sent but did not keep are put back first.
   */
  function takeOver(delivered: string[]): void {
    if (session.phase !== "idle") return;
    reportTarget.current = false;
    setLines([]);
    session.interrupted();
    const plan = takeOverPlan(latest.current.padStore.state.text, delivered);
    // Both wait for the editor to show the session as running (the next render).
    beginAtEditor.current = { mode: plan.mode, at: plan.at };
    for (const piece of plan.missing) {
      waiting.current.push({ piece, detached: false });
      addLine(piece);
    }
  }
  function addLine(piece: string): void {
    lineId.current += 1;
    const line = { id: lineId.current, text: piece };
    setLines((all) => [...all, line].slice(-RECENT_LINES));
  }
  useEffect(() => {
    if (beginAtEditor.current) insertWaiting();
  });
  useEffect(() => {
    if (editorShown) insertWaiting();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [editorShown]);
  useEffect(() => {
    if (!padReady) return;
    return subscription(
      listenToBackend("dictation-text", (d) => {
        const p = isRecord(d.payload) ? d.payload : {};
        const piece = text(p.text);
        const id = typeof p.recordingId === "string" ? p.recordingId : null;
        if (piece === "" || (id !== null && discarded.current.has(id))) return;
        if (id !== null && retried.current.has(id)) {
          insert(piece, true);
          return;
        }
        if (reportTarget.current) {
          latest.current.appendToReport(piece);
          return;
        }
        insert(piece, false);
        addLine(piece);
      }),
    );
    // addLine reads only refs and state setters.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [padReady, insert]);

  // Dictation exists only while it is switched on.
  const enabled = input.record.dictationEnabled === true;
  useEffect(() => recorder.setEnabled(enabled), [recorder, enabled]);

  useEffect(() => session.setExpanded(input.expanded), [session, input.expanded]);

  // The trace runs while the microphone is opening or open.
  const live = phase === "arming" || phase === "listening";
  useEffect(() => trace.setActive(live), [trace, live]);

  // The pill grows and stays on top while a dictation shows (the frame said false at start).
  const active = session.active;
  const sentActive = useRef(false);
  useEffect(() => {
    if (sentActive.current === active) return;
    sentActive.current = active;
    invokeCommand("set_dictation_active", { active }).catch(() => {});
  }, [active]);

  // The dictated range, read again whenever the pad changes and after each
  // render (the phase moved, the session was forgotten); only the range is read out of the pad.
  const [dictated, setDictated] = useState<string | null>(null);
  const sessionWords = dictated === null ? 0 : countWords(dictated);
  const { padStore, editorRef } = input;
  const readDictated = useCallback(() => {
    const range = editorRef.current?.dictationSessionRange() ?? null;
    const now = range ? padStore.state.text.slice(range.from, range.to) : null;
    setDictated(now);
    session.setWordCount(now === null ? 0 : countWords(now));
  }, [padStore, editorRef, session]);
  useEffect(() => padStore.subscribe(readDictated), [padStore, readDictated]);
  useEffect(readDictated);

  // The dictate shortcut is claimed only while dictation is ready.
  const setUp = dictationSetUp(input.record, input.model, { known: input.repair.state.keysKnown, has: input.repair.state.keys });
  const claimKnown = input.settingsLoaded && setUp.known;
  const claim = setUp.ready;
  useEffect(() => {
    if (!claimKnown) return;
    invokeCommand("sync_dictate_shortcut", { claim }).catch(() => {});
  }, [claimKnown, claim]);

  return {
    recorder,
    session,
    trace,
    phase,
    fault: session.fault,
    lines: pillLines(lines, dictated, phase),
    sessionWords,
    setUp,
    reportTarget: () => reportTarget.current,
  };
}

export type Dictation = ReturnType<typeof useDictation>;
