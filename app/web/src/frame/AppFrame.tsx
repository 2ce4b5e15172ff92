import { Suspense, useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type MutableRefObject } from "react";
import { useTranslation } from "react-i18next";
import { CommandChannel, invokeCommand, isNotBuilt, listenToEvent, subscription } from "../bridge/bridge";
import { Announcer } from "../feedback/announcer";
import { onceThen, showProblem, UndoOffer, type Feedback } from "../feedback/conventions";
import { firstSentence } from "../feedback/firstSentence";
import { globalActionFor, ShortcutNoticeList, type ShortcutNotice } from "../feedback/shortcutNotices";
import { Toasts } from "../feedback/toasts";
import { lockMessageKey, type LockPhase } from "../feedback/lockNotice";
import { LiveRegions, NoticeLine, NoticeLineView, ToastView, useLockNotice } from "../feedback/views";
import { seenHints, SetUpMarks, useSeen } from "../hints/seen";
import { translate } from "../i18n/current";
import { AcceleratorKeys } from "../kit/Kbd";
import { closeAllLayers, countEscapeLayers } from "../kit/layers";
import { useReducedMotion } from "../kit/motion";
import { OverlayScrollbar } from "../kit/OverlayScrollbar";
import { Rich } from "../kit/Rich";
import { TooltipProvider } from "../kit/Tooltip";
import { ActionBar, type CopySource, type CopyState } from "../editor/ActionBar";
import { notify } from "../feedback/conventions";
import "../grammar/assist.css";
import type { PlacedIssue } from "../grammar/issueLayer";
import { useGrammar } from "../grammar/useGrammar";
import { RepairToggle } from "../repair/RepairToggle";
import { useRepair } from "../repair/useRepair";
import type { PadEditorHandle } from "../editor/PadEditor";
import { DictatingPill } from "../dictation/DictatingPill";
import { DictationGuidance, guidanceShown } from "../dictation/DictationGuidance";
import { useMicrophoneMonitor, useMicrophones } from "../dictation/microphone";
import { useDictation } from "../dictation/useDictation";
import "../dictation/dictation.css";
import { usePresence } from "../kit/presence";
import { NotesTracker, type NotesStatus } from "../gates/notesStatus";
import { useHistory } from "../history/useHistory";
import { applyLanguageChoice } from "../i18n/setup";
import { useSettingsFeature } from "../settings/screen/useSettingsFeature";
import { PadStore, type ClearOutcome, type UnsavedWork } from "../pad/padStore";
import { appendDictatedText, EMPTY_DRAFT, SCREENSHOTS_MAX, type ReportDraft } from "../report/body";
import type { Stroke } from "../report/CaptureMode";
import { PadText } from "../pad/padText";
import { usePadStatus, WithPadText } from "../pad/usePad";
import { SettingsStore } from "../settings/settingsStore";
import { applyTheme, readFrameSettings, type Theme } from "../settings/snapshot";
import { DEFAULT_SHORTCUTS } from "../shortcuts/actions";
import { usePageShortcuts } from "../shortcuts/usePageShortcuts";
import { Updater } from "../updates/updater";
import { useWhatsNew } from "../whatsnew/whatsNew";
import { browserEnv, frameStyle, WindowModeController } from "../window/controller";
import { useHoverCollapse } from "../window/hoverCollapse";
import { IdlePill, PILL_TEXT_SETTLE_MS } from "../window/IdlePill";
import { useStandardSizeOffer } from "../window/standardSize";
import { flushPendingWork, registerFlusher } from "./pendingWork";
import { backTarget, padStepOnHide, useScreenSwap, type ReportOrigin, type Screen } from "./screens";
import {
  CaptureToolbar,
  DictationPanel,
  DirectImportDialog,
  EditorContextMenu,
  IssueList,
  loadEditor,
  MarkupLayer,
  NoticesScreen,
  NotesGate,
  PadEditor,
  QuitHold,
  ReportDialog,
  WhatsNewScreen,
} from "./lazyParts";
import { WindowChrome } from "./WindowChrome";

const PILL_NOTICE_MS = 1200;
const SCREEN_LAYERS: Screen[] = ["settings", "whatsNew", "notices", "report", "history"];

const COPY_FEEDBACK_MS = 1100;

/** The latest dictation's range holds at least one word. */
function hasDictatedWords(editor: PadEditorHandle | null, text: PadText): boolean {
  const range = editor?.dictationSessionRange();
  return range ? /\S/u.test(text.slice(range.from, range.to)) : false;
}

function themeOf(value: unknown): Theme {
  return value === "light" || value === "dark" ? value : "system";
}

/** The clipboard plug-in's text writer. */
async function writeClipboardText(text: string): Promise<void> {
  await invokeCommand("plugin:clipboard-manager|write_text", { text });
}

export function AppFrame({ initialNotesStatus }: { initialNotesStatus: NotesStatus }) {
  useTranslation(); // re-render on every language switch
  const reducedMotion = useReducedMotion();
  const reducedRef = useRef(reducedMotion);
  reducedRef.current = reducedMotion;

  const lockedRef = useRef(false);
  const writeFailedRef = useRef<(error: unknown) => void>(() => {});
  // One instance of each page service for the life of the frame.
  const services = useMemo(() => {
    const toasts = new Toasts();
    return {
      pad: new PadStore({ invoke: invokeCommand, locked: () => lockedRef.current, reducedMotion: () => reducedRef.current }),
      settingsStore: new SettingsStore({
        invoke: invokeCommand,
        applyTheme: (theme) => applyTheme(themeOf(theme)),
        applyLanguage: (language) => {
          if (typeof language === "string") applyLanguageChoice(language);
        },
        setLaunchAtLogin: (enabled) => {
          invokeCommand("set_login_item", { enabled }).catch((e: unknown) => console.warn("could not change launch-at-login", e));
        },
        writeFailed: (error) => writeFailedRef.current(error),
      }),
      notes: new NotesTracker(initialNotesStatus),
      controller: new WindowModeController(browserEnv(() => reducedRef.current)),
      toasts,
      announcer: new Announcer(),
      notices: new NoticeLine(),
      undo: new UndoOffer(toasts),
      shortcutNotices: new ShortcutNoticeList(),
      updater: new Updater({ invoke: invokeCommand, channel: () => new CommandChannel() }),
    };
  }, []);
  const { controller, toasts, announcer, notices, shortcutNotices, pad: padStore, settingsStore, notes, updater } = services;
  const shortcutNoticeList = useSyncExternalStore(
    (l) => shortcutNotices.subscribe(l),
    () => shortcutNotices.list,
  );
  const mode = useSyncExternalStore(
    (l) => controller.subscribe(l),
    () => controller.snapshot,
  );

  // Start-up requests, in order: window state first, then the pad, then the
  // settings, then the quiet look for an update.
  useEffect(() => {
    controller.start();
    padStore.start();
    settingsStore.start();
    updater.start();
    return () => {
      controller.stop();
      padStore.dispose();
      settingsStore.dispose();
      updater.stop();
    };
  }, [controller, padStore, settingsStore, updater]);
  const updateState = useSyncExternalStore(
    (l) => updater.subscribe(l),
    () => updater.state,
  );
  // The frame follows the pad's status only; the parts that show the text follow it themselves.
  const pad = usePadStatus(padStore);
  const record = useSyncExternalStore(
    (l) => settingsStore.subscribe(l),
    () => settingsStore.settings,
  );
  const settings = useMemo(() => readFrameSettings(record), [record]);
  const notesStatus = useSyncExternalStore(
    (l) => notes.subscribe(l),
    () => notes.status ?? initialNotesStatus,
  );
  // The editor loads after the pill has painted: when its handle arrives (or
  // goes) the store reads and replaces the pad through it, and the focus rules
  // below run again.
  const [editorShown, setEditorShown] = useState(false);
  useEffect(loadEditor, []);
  const editorRef = useMemo(() => {
    let handle: PadEditorHandle | null = null;
    return {
      get current() {
        return handle;
      },
      set current(next: PadEditorHandle | null) {
        handle = next;
        padStore.setEditor(next);
        setEditorShown(next !== null);
      },
    } as MutableRefObject<PadEditorHandle | null>;
  }, [padStore]);
  useEffect(() => {
    // Browser tests drive the editor's handle directly; the program's page has no fake.
    const w = window as unknown as { __murreletFake?: unknown; __murreletPad?: () => PadEditorHandle | null };
    if (w.__murreletFake) w.__murreletPad = () => editorRef.current;
  }, []);

  const [screen, setScreen] = useState<Screen>("editor");
  const [reportOrigin, setReportOrigin] = useState<ReportOrigin>({ from: "settings" });
  const [reportDraft, setReportDraft] = useState<ReportDraft>(EMPTY_DRAFT);
  const [captureMode, setCaptureMode] = useState(false);
  const [marking, setMarking] = useState(false);
  const [strokes, setStrokes] = useState<Stroke[]>([]);
  const [landing, setLanding] = useState<{ target: string; nonce: number } | null>(null);
  const [appVersion, setAppVersion] = useState("");
  const [needFocus, setNeedFocus] = useState(false);
  const [shortcutsBuilt, setShortcutsBuilt] = useState(true);
  const [importKinds, setImportKinds] = useState<string[]>([]);
  const [pillNotice, setPillNotice] = useState<string | null>(null);
  const [copy, setCopy] = useState<{ state: CopyState; source: CopySource | null }>({ state: "idle", source: null });
  const copyTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const [recentDictation, setRecentDictation] = useState(false);
  const [historySearchRequest, setHistorySearchRequest] = useState(0);
  const pillNoticeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const swap = useScreenSwap(screen, reducedMotion);

  const expanded = mode.mode === "expanded";
  const screenRef = useRef(screen);
  screenRef.current = screen;
  const settingsRef = useRef(settings);
  settingsRef.current = settings;

  const showPillNotice = useCallback((text: string) => {
    if (pillNoticeTimer.current) clearTimeout(pillNoticeTimer.current);
    setPillNotice(text);
    pillNoticeTimer.current = setTimeout(() => setPillNotice(null), PILL_NOTICE_MS);
  }, []);

  const switchScreen = useCallback((next: Screen) => {
    closeAllLayers();
    setScreen(next);
  }, []);

  const setUpMarks = useMemo(() => new SetUpMarks(), []);
  const openSettings = useCallback(() => {
    switchScreen("settings");
    setUpMarks.noteSeen();
  }, [switchScreen, setUpMarks]);

  const openSettingsAt = useCallback(
    (target: string) => {
      controller.expand();
      switchScreen("settings");
      setUpMarks.noteSeen();
      setLanding((previous) => ({ target, nonce: (previous?.nonce ?? 0) + 1 }));
    },
    [controller, switchScreen, setUpMarks],
  );

  const openReport = useCallback(
    (origin: ReportOrigin) => {
      closeAllLayers();
      controller.expand();
      setReportOrigin(origin);
      setCaptureMode(false);
      setMarking(false);
      setStrokes([]);
      setScreen("report");
    },
    [controller],
  );

  /** Screenshots for the report: the editor shows with the capture toolbar over it. */
  const startScreenshotCapture = useCallback(() => {
    setCaptureMode(true);
    switchScreen("editor");
  }, [switchScreen]);

  const backToReport = useCallback(() => {
    setMarking(false);
    setStrokes([]);
    setCaptureMode(false);
    switchScreen("report");
  }, [switchScreen]);

  const captureScreenshot = useCallback(async () => {
    closeAllLayers();
    setMarking(false);
    const root = document.getElementById("root");
    if (!root) return;
    const { captureWindow } = await import("../report/capture");
    const shot = await captureWindow(root);
    if (!shot) return;
    setStrokes([]);
    setReportDraft((draft) => (draft.screenshots.length >= SCREENSHOTS_MAX ? draft : { ...draft, screenshots: [...draft.screenshots, shot] }));
  }, []);

  /** The report went out or was saved: the draft is emptied and the window goes back where it came from. */
  const reportDone = useCallback(() => {
    setReportDraft(EMPTY_DRAFT);
    switchScreen(reportOrigin.from === "settings" ? "settings" : "editor");
  }, [reportOrigin, switchScreen]);

  const feedback: Feedback = useMemo(
    () => ({ toasts, announcer, notices, openReport: (origin) => openReport(origin) }),
    [toasts, announcer, notices, openReport],
  );

  // Before the dictation and repair sides: the settings feature owns the page's one model store.
  const settingsFeature = useSettingsFeature({ screen, store: settingsStore, settings: record, loaded: settingsStore.loaded, feedback, openSettingsAt });
  const grammar = useGrammar(padStore, record);
  const repair = useRepair({
    record,
    settingsStore,
    screen,
    padText: () => editorRef.current?.text() ?? padStore.state.text.toString(),
    editorRef,
    feedback,
    openSettingsAt,
    vocabulary: grammar.snapshot.dictionary,
    models: settingsFeature.modelStore,
  });
  const [placedIssues, setPlacedIssues] = useState<PlacedIssue[]>([]);

  const dictationEnabled = record.dictationEnabled === true;
  const dictationModel = settingsFeature.data.models.dictation;
  const reloadRecordings = useRef<() => void>(() => {});
  const dictation = useDictation({
    record,
    settingsLoaded: settingsStore.loaded,
    padStore,
    padReady: pad.ready,
    editorRef,
    expanded,
    screen,
    feedback,
    openSettingsAt,
    showPillNotice,
    repair,
    model: {
      ready: dictationModel?.entry ? dictationModel.entry.state.state === "ready" : null,
      downloading: dictationModel?.downloading === true,
    },
    reloadRecordings: () => reloadRecordings.current(),
    appendToReport: (piece) => setReportDraft((draft) => appendDictatedText(draft, piece)),
  });
  const { session: dictationSession } = dictation;
  useEffect(
    () => setUpMarks.setTargets([repair.route.setUpReason, dictation.setUp.target]),
    [setUpMarks, repair.route.setUpReason, dictation.setUp.target],
  );
  const [dictationMenuOpen, setDictationMenuOpen] = useState(false);
  const dictationDevice = typeof record.dictationDevice === "string" ? record.dictationDevice : "";
  const microphones = useMicrophones(dictationEnabled && dictationMenuOpen);
  const monitor = useMicrophoneMonitor(dictationEnabled && dictationMenuOpen, dictationDevice);
  const transcriptionProvider = typeof record.transcriptionProvider === "string" ? record.transcriptionProvider : "";
  const transcriptionLanguage = typeof record.transcriptionLanguage === "string" ? record.transcriptionLanguage : "";
  const providerLabel = repair.state.providers?.find((p) => p.id === transcriptionProvider)?.label;
  const dictionary = useMemo(
    () => ({
      has: (word: string) => grammar.snapshot.dictionary.includes(word),
      add: (word: string) =>
        void grammar.checker.addToDictionary(word).then((ok) => ok && notify(feedback, translate("app:notice.addedToDictionary"))),
      remove: (word: string) =>
        void grammar.checker.forget(word).then((ok) => ok && notify(feedback, translate("app:notice.removedFromDictionary"))),
    }),
    [grammar.checker, grammar.snapshot.dictionary, feedback],
  );

  const whatsNew = useWhatsNew();
  const openWhatsNew = useCallback(() => {
    switchScreen("whatsNew");
    whatsNew.markSeen();
  }, [switchScreen, whatsNew]);

  const hide = useCallback(() => {
    if (padStepOnHide(settingsRef.current) === "clear") {
      padStore.clear().then((outcome: ClearOutcome) => {
        if (outcome.status !== "notSaved") return;
        showPillNotice(translate("app:pill.notCleared"));
        showProblem(feedback, { message: translate("app:pad.notCleared"), durationMs: 0 }, { reportable: true });
      });
    } else {
      void padStore.flush();
    }
    controller.collapse();
    setScreen("editor");
  }, [controller, feedback, padStore, showPillNotice]);

  /**
   * Saves what is pending, then leaves through the program's ordinary exit.
   * What could not be saved holds the quit until the user chooses.
   */
  const [quitHold, setQuitHold] = useState<UnsavedWork | null>(null);
  const quit = useCallback(
    async (anyway = false) => {
      await flushPendingWork();
      const unsaved = anyway ? null : padStore.unsavedWork();
      if (unsaved) {
        controller.expand();
        setQuitHold(unsaved);
        return;
      }
      await invokeCommand("plugin:process|exit", { code: 0 }).catch((error: unknown) => console.warn("could not quit", error));
    },
    [controller, padStore],
  );

  useEffect(() => {
    const releases = [registerFlusher(() => padStore.flush()), registerFlusher(() => settingsStore.flush())];
    // Losing the window's focus or unloading the page saves a waiting change at once.
    const flushPad = () => void padStore.flush();
    window.addEventListener("blur", flushPad);
    window.addEventListener("beforeunload", flushPad);
    return () => {
      for (const release of releases) release();
      window.removeEventListener("blur", flushPad);
      window.removeEventListener("beforeunload", flushPad);
    };
  }, [padStore, settingsStore]);
  writeFailedRef.current = () =>
    showProblem(feedback, { message: translate("app:settingsStore.saveFailed"), durationMs: 0 }, { reportable: true });

  // The remaining start-up requests and subscriptions.
  useEffect(() => {
    let live = true;
    const releases: (() => void)[] = [];
    invokeCommand<unknown>("direct_import_offer").then(
      (kinds) => {
        if (live && Array.isArray(kinds) && kinds.length > 0) setImportKinds(kinds.filter((k): k is string => typeof k === "string"));
      },
      () => {},
    );
    invokeCommand("set_dictation_active", { active: false }).catch(() => {});
    invokeCommand("notes_status").then(
      (raw) => {
        if (live) notes.answered(raw);
      },
      () => {},
    );
    releases.push(subscription(listenToEvent("notes-status", (d) => notes.event(d.payload))));
    releases.push(
      subscription(
        listenToEvent("shell://focus-changed", (d) => {
          if (d.payload === false) closeAllLayers();
        }),
      ),
    );
    const onBlur = () => closeAllLayers();
    window.addEventListener("blur", onBlur);
    releases.push(() => window.removeEventListener("blur", onBlur));

    invokeCommand<unknown>("shortcuts_need_focus").then(
      (value) => {
        if (!live || value !== true) return;
        setNeedFocus(true);
        if (seenHints.seenValue("shortcuts.needFocus") !== undefined) return;
        toasts.show(
          onceThen(
            {
              message: translate("app:toast.needFocus"),
              durationMs: 0,
              action: { label: translate("app:toast.settings"), run: () => openSettingsAt("toggleWindowShortcut") },
            },
            () => seenHints.markSeen("shortcuts.needFocus"),
          ),
        );
      },
      (error: unknown) => {
        if (live && isNotBuilt(error)) setShortcutsBuilt(false);
      },
    );
    invokeCommand<unknown>("shortcut_notices").then(
      (list) => {
        const last = live ? shortcutNotices.adopt(list) : null;
        if (last) newlyUnavailable(last);
      },
      () => {},
    );
    releases.push(
      subscription(
        listenToEvent("shortcut-unavailable", (d) => {
          const notice = shortcutNotices.unavailable(d.payload);
          if (notice) newlyUnavailable(notice);
        }),
      ),
      subscription(
        listenToEvent("shortcut-available", (d) => {
          const removed = shortcutNotices.available(d.payload);
          if (removed) toasts.withdraw(firstSentence(removed.message));
        }),
      ),
      subscription(
        listenToEvent("open-settings", () => {
          controller.expand();
          openSettings();
        }),
      ),
    );
    invokeCommand<unknown>("plugin:app|version").then(
      (version) => live && typeof version === "string" && setAppVersion(version),
      () => {},
    );
    releases.push(
      subscription(
        listenToEvent("shell://close-requested", () => {
          // Let pending saves land before the window goes.
          void flushPendingWork().then(() =>
            invokeCommand("plugin:window|destroy").catch((error: unknown) => console.warn("could not close the window", error)),
          );
        }),
      ),
    );

    function newlyUnavailable(notice: ShortcutNotice) {
      if (screenRef.current === "settings") return;
      const action = globalActionFor(notice.accelerator, settingsRef.current.shortcuts);
      toasts.show({
        message: firstSentence(notice.message),
        durationMs: 0,
        action: {
          label: translate("app:toast.settings"),
          run: () => openSettingsAt(action === "dictate" ? "dictateShortcut" : "toggleWindowShortcut"),
        },
      });
    }

    const onContextMenu = (e: Event) => e.preventDefault();
    document.addEventListener("contextmenu", onContextMenu);
    releases.push(() => document.removeEventListener("contextmenu", onContextMenu));
    return () => {
      live = false;
      for (const release of releases) release();
      toasts.stop();
      notices.stop();
      if (pillNoticeTimer.current) clearTimeout(pillNoticeTimer.current);
    };
    // Start-up runs once per frame.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Pad toasts of the states the frame learns from the pad's first read.
  useEffect(() => {
    if (!pad.ready) return;
    const problem = pad.loadProblem;
    if (problem?.kind === "setAside") {
      const name = problem.path.split(/[\\/]/).filter(Boolean).at(-1) ?? "pad.md.bad";
      const message = translate("app:pad.setAside", { name });
      announcer.announce(message, true);
      toasts.show(
        onceThen(
          {
            message,
            durationMs: 0,
            action: {
              label: translate("app:toast.show"),
              run: () => void invokeCommand("open_notes_folder").catch((e: unknown) => console.warn("could not show the notes folder", e)),
            },
          },
          () => void invokeCommand("acknowledge_pad_set_aside").catch((e: unknown) => console.warn("could not acknowledge the pad set aside", e)),
        ),
      );
    } else if (problem?.kind === "unreadable") {
      showProblem(feedback, { message: translate("app:pad.unreadable"), durationMs: 0 }, { reportable: true });
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [pad.ready]);

  useEffect(() => {
    const message = translate("app:pad.saveFailed");
    if (pad.saveFailed) showProblem(feedback, { message, durationMs: 0 }, { reportable: true });
    else toasts.withdraw(message);
  }, [pad.saveFailed, feedback, toasts]);

  useEffect(() => {
    const message = translate("app:pad.uncommitted");
    if (pad.uncommitted > 0) showProblem(feedback, { message, durationMs: 0 }, { reportable: true });
    else toasts.withdraw(message);
  }, [pad.uncommitted, feedback, toasts]);

  // The folder came back: the pad is written into it again.
  const wasAway = useRef(notesStatus.state !== "ready");
  useEffect(() => {
    const away = notesStatus.state !== "ready";
    if (wasAway.current && !away) {
      void padStore.resume();
      if (screenRef.current === "editor") editorRef.current?.focus();
    }
    wasAway.current = away;
  }, [notesStatus.state, padStore]);

  // Focus rules around the editor: showing the pad (expanding, coming back to
  // the editor screen, the pad becoming ready) puts the caret at its end and
  // reveals text dictated unseen; collapsing forgets the caret choice.
  const dividerAnnounced = useRef(false);
  useEffect(() => {
    if (mode.mode !== "expanded") {
      dividerAnnounced.current = false;
      editorRef.current?.forgetCaretChoice();
      editorRef.current?.clearUnseenDivider();
      return;
    }
    if (!pad.ready || screen !== "editor") return;
    const frame = requestAnimationFrame(() => {
      if (screenRef.current !== "editor" || notes.away) return;
      editorRef.current?.focusEnd();
      if (editorRef.current?.revealUnseenDivider() && !dividerAnnounced.current) {
        dividerAnnounced.current = true;
        announcer.announce(translate("app:notice.newDictation"));
      }
    });
    return () => cancelAnimationFrame(frame);
  }, [mode.mode, pad.ready, screen, notes, announcer, editorShown, editorRef]);

  // The paste hint is seen once the pad holds text.
  const [pasteSeen, markPasteSeen] = useSeen("pad.paste");
  useEffect(() => {
    if (!pad.empty) markPasteSeen();
  }, [pad.empty, markPasteSeen]);
  // A change of the pad ends the offer to undo its clearing.
  useEffect(() => padStore.subscribe(() => services.undo.padChanged(padStore.state.text)), [padStore, services.undo]);

  // The dictation session and the repair engine hold the pad; until they exist
  // only browser tests set a phase.
  const [holdPhase, setHoldPhase] = useState<LockPhase>("off");
  const lockKey = lockMessageKey(holdPhase !== "off" ? holdPhase : dictation.phase, repair.session.running);
  const lock = useLockNotice(lockKey ? translate(lockKey) : null, announcer);
  const locked = lockKey !== null;
  lockedRef.current = locked;
  useEffect(() => {
    const w = window as unknown as { __murreletFake?: unknown; __murreletHoldPad?: (phase: LockPhase) => void };
    if (w.__murreletFake) w.__murreletHoldPad = setHoldPhase;
  }, []);

  const fixAll = useCallback(() => {
    const count = editorRef.current?.fixAll() ?? 0;
    if (count > 0) announcer.announce(translate("app:pad.fixesApplied", { count }));
  }, [announcer]);

  const showCopy = useCallback((state: CopyState, source: CopySource) => {
    if (copyTimer.current) clearTimeout(copyTimer.current);
    setCopy({ state, source });
    copyTimer.current = setTimeout(() => setCopy((c) => ({ ...c, state: "idle" })), COPY_FEEDBACK_MS);
  }, []);

  const copyText = useCallback(
    async (text: string, source: CopySource): Promise<boolean> => {
      try {
        await writeClipboardText(text);
        showCopy("copied", source);
        announcer.announce(translate("app:padActions.copied"));
        return true;
      } catch (error) {
        console.warn("copy all failed", error);
        showCopy("failed", source);
        announcer.announce(translate("app:padActions.couldNotCopy"), true);
        return false;
      }
    },
    [announcer, showCopy],
  );

  const writeClipboard = useCallback(
    async (text: string) => {
      if (text === "") return false;
      try {
        await writeClipboardText(text);
        announcer.announce(translate("app:padActions.copied"));
        return true;
      } catch (error) {
        console.warn("pad copy failed", error);
        return false;
      }
    },
    [announcer],
  );

  const padActions = useMemo(() => {
    const editorText = () => editorRef.current?.text() ?? padStore.state.text.toString();
    const lockNotice = () => {
      if (lockedRef.current) lock.blocked();
    };
    const offerUndo = (snapshot: Extract<ClearOutcome, { status: "done" }>["snapshot"], toast: string, undone?: string, after?: () => void) => {
      services.undo.show(editorText(), {
        message: toast,
        run: () => {
          if (!padStore.undoClear(snapshot)) return lockNotice();
          after?.();
          if (undone) announcer.announce(translate(undone));
          editorRef.current?.focusEnd();
        },
      });
    };
    const newPad = async (options: { text?: string; gate?: Promise<boolean> } = {}) => {
      if (lockedRef.current) return lockNotice();
      const outcome = await padStore.clear(options);
      if (outcome.status === "notSaved") {
        showProblem(feedback, { message: translate("app:pad.notCleared"), durationMs: 0 }, { reportable: true });
      } else if (outcome.status === "locked") {
        lockNotice();
      } else if (outcome.status === "done") {
        announcer.announce(translate("app:padActions.newPadUndo"));
        offerUndo(outcome.snapshot, translate("app:padActions.newPadToast"), "app:padActions.previousRestored");
      }
    };
    return {
      copy: () => {
        const text = editorText();
        if (text !== "") void copyText(text, "copy");
      },
      copyRecent: async () => {
        const range = editorRef.current?.dictationSessionRange();
        if (!range) return false;
        const ok = await copyText(editorText().slice(range.from, range.to), "copyRecent");
        if (ok) notices.show(translate("app:padActions.dictationCopied"));
        return ok;
      },
      copyAndClear: async () => {
        if (lockedRef.current) return lockNotice();
        const text = editorText();
        if (text === "") return false;
        const copied = copyText(text, "copyAndClear");
        void newPad({ text, gate: copied });
        return copied;
      },
      newPad: () => void newPad(),
      /** The History screen's restore: the entry's text replaces the pad, which goes to History. */
      restoreFromHistory: async (id: string, reloadHistory: () => void = () => {}) => {
        if (lockedRef.current) return lockNotice();
        let text: string;
        try {
          const read = await invokeCommand<unknown>("read_history_entry", { id });
          text = typeof read === "string" ? read : "";
        } catch (error) {
          console.warn("could not read the entry to restore", error);
          return announcer.announce(translate("app:padActions.couldNotRestore"), true);
        }
        let outcome: ClearOutcome;
        try {
          outcome = await padStore.restoreEntry(id, text);
        } catch (error) {
          console.warn("could not restore from history", error);
          announcer.announce(translate("app:padActions.couldNotRestore"), true);
          return reloadHistory();
        }
        if (outcome.status !== "done") return lockNotice();
        switchScreen("editor");
        announcer.announce(translate("app:padActions.restoredUndo"));
        offerUndo(outcome.snapshot, translate("app:padActions.restoredToast"), "app:padActions.restoreUndone", () => {
          padStore.command("forget_pad_origin").catch(() => {});
        });
      },
      newPadFromClipboard: async () => {
        if (lockedRef.current) return lockNotice();
        let clip = "";
        try {
          const read = await invokeCommand<unknown>("plugin:clipboard-manager|read_text");
          clip = typeof read === "string" ? read : "";
        } catch (error) {
          console.warn("could not read the clipboard", error);
        }
        const outcome = await padStore.replaceWithClipboard(clip);
        if (outcome.status === "empty") {
          announcer.announce(translate("app:padActions.nothingToPaste"));
          notices.show(translate("app:padActions.clipboardEmpty"));
        } else if (outcome.status === "notSaved") {
          showProblem(feedback, { message: translate("app:pad.notPastedOver"), durationMs: 0 }, { reportable: true });
        } else if (outcome.status === "done") {
          requestAnimationFrame(() => editorRef.current?.focusEnd());
          announcer.announce(translate("app:padActions.pastedOverUndo"));
          offerUndo(outcome.snapshot, translate("app:padActions.pastedOverToast"), "app:padActions.pasteUndone");
        } else {
          lockNotice();
        }
      },
    };
  }, [padStore, services.undo, announcer, feedback, notices, copyText, lock, switchScreen]);

  useEffect(() => {
    // Browser tests open the settings at a landing target as the frame's toasts do.
    const w = window as unknown as { __murreletFake?: unknown; __murreletOpenSettingsAt?: (target: string) => void };
    if (w.__murreletFake) w.__murreletOpenSettingsAt = openSettingsAt;
  }, [openSettingsAt]);

  useEffect(() => {
    // Browser tests restore an entry as the History screen will.
    const w = window as unknown as { __murreletFake?: unknown; __murreletRestore?: (id: string) => Promise<void> };
    if (w.__murreletFake) w.__murreletRestore = (id) => padActions.restoreFromHistory(id);
  }, [padActions]);

  const history = useHistory({
    screen,
    feedback,
    queued: (cmd, args) => padStore.command(cmd, args),
    restoreEntry: (id, reload) => void padActions.restoreFromHistory(id, reload),
    settings: record,
    openSettingsAt,
    searchRequest: historySearchRequest,
    onPadTextDeleted: () => repair.session.forgetCache(),
  });
  reloadRecordings.current = history.reloadRecordings;


  const collapseChain = useCallback(() => {
    // Escape in a discard question answers it with Keep and goes no further.
    if (dictationSession.confirmingDiscard && document.activeElement?.closest(".discard-question, .pill-question")) dictationSession.keepRecording();
    else if (countEscapeLayers() > 0) closeAllLayers();
    else if (toasts.live) toasts.commit();
    else if (screenRef.current !== "editor") switchScreen("editor");
    else hide();
  }, [toasts, switchScreen, hide, dictationSession]);

  usePageShortcuts(settings.shortcuts, {
    collapse: collapseChain,
    search: () => {
      if (screenRef.current === "history") setHistorySearchRequest((n) => n + 1);
      else if (screenRef.current === "editor") editorRef.current?.openSearch();
    },
    replace: () => {
      if (screenRef.current === "editor") editorRef.current?.openReplace();
    },
    copyAll: () => padActions.copy(),
    copyAndClear: () => void padActions.copyAndClear(),
    copyRecentDictation: () => void padActions.copyRecent(),
    clearPad: () => padActions.newPad(),
    newPadFromClipboard: () => void padActions.newPadFromClipboard(),
    fixAll: () => {
      if (screenRef.current === "editor") fixAll();
    },
  });

  const hoverHandlers = useHoverCollapse(expanded && settings.hoverCloseOnLeave, settings.hoverLeaveMs, hide);
  const sizeOffer = useStandardSizeOffer(expanded);
  const notesReady = notesStatus.state === "ready";

  const unavailable = shortcutNoticeList.filter((n) => {
    const action = globalActionFor(n.accelerator, settings.shortcuts);
    return !(action === "dictate" && !settings.dictationEnabled);
  });
  const settingsNote = unavailable.length > 0 ? "shortcut" : updater.updateAvailable ? "update" : null;
  // The title takes the whole first line (the chrome cuts it at 300 characters).
  const padEmpty = pad.blank;

  const onEditor = screen === "editor";
  const guidance = usePresence(onEditor && padEmpty && guidanceShown(dictation.phase), 140);
  const dictationActive = dictationSession.active;
  const recentCopied = copy.state === "copied" && copy.source === "copyRecent";
  const layerShown = (s: Screen) => swap.view === s || swap.leaving === s;
  const renderLayer = (s: Screen) => {
    switch (s) {
      case "settings":
        return (
          settingsFeature.renderScreen({
            landing,
            onLanded: (nonce) => setLanding((l) => (l?.nonce === nonce ? null : l)),
            corner: mode.corner,
            appVersion,
            notices: unavailable,
            needFocus,
            shortcutsBuilt,
            whatsNew,
            notesFolder: notesStatus.state === "ready" ? notesStatus.path : null,
            recordings: history.recordings.recordings,
            onClearHistory: history.clear,
            onOpenWhatsNew: openWhatsNew,
            onOpenNotices: () => switchScreen("notices"),
            onReportProblem: () => openReport({ from: "settings" }),
            onQuit: () => void quit(),
            updateState,
            updater,
            flushPad: () => padStore.flush(),
          })
        );
      case "whatsNew":
        return <WhatsNewScreen whatsNew={whatsNew} />;
      case "notices":
        return <NoticesScreen />;
      case "report":
        return (
          <ReportDialog
            origin={reportOrigin}
            draft={reportDraft}
            setDraft={setReportDraft}
            settings={record}
            canDictate={record.dictationEnabled === true}
            startScreenshotCapture={startScreenshotCapture}
            reportDone={reportDone}
          />
        );
      case "history":
        return history.renderScreen();
      default:
        return null;
    }
  };

  const body = (
    <>
      <div className="editor-block" inert={!onEditor || undefined} aria-hidden={!onEditor || undefined} data-clearing={pad.clearing || undefined}>
        <Suspense fallback={null}>
        <EditorContextMenu editorRef={editorRef} dictionary={dictionary} onIgnoreIssue={(p) => grammar.checker.ignore(p.issue)}>
          <PadEditor
            initialText={pad.loaded}
            ready={pad.ready}
            onChange={(text) => {
              padStore.onEditorChange(text);
              setRecentDictation(hasDictatedWords(editorRef.current, text));
            }}
            onWholeDocumentTransition={(previous) => padStore.commitWholeDocumentTransition(previous)}
            writeClipboard={writeClipboard}
            locked={locked}
            sessionActive={dictationActive}
            dictationGuidanceActive={guidance.mounted}
            onEditBlocked={() => lock.blocked()}
            padOnScreen={expanded && onEditor}
            spellcheckLanguage={null}
            handleRef={editorRef}
            issues={grammar.snapshot.issues}
            issuesFor={grammar.snapshot.issuesFor}
            onIssuesChange={setPlacedIssues}
            onAddToDictionary={(word) => void grammar.checker.addToDictionary(word)}
            onIgnoreIssue={(p) => grammar.checker.ignore(p.issue)}
          />
        </EditorContextMenu>
        </Suspense>
      </div>
      {guidance.mounted && (
        <DictationGuidance
          phase={dictation.phase}
          samples={dictation.trace}
          frozen={dictation.phase !== "arming" && dictation.phase !== "listening"}
          leaving={guidance.leaving}
        />
      )}
      {onEditor && padEmpty && !guidance.mounted && pasteSeen === undefined && (
        <div className="empty-hint" aria-hidden="true">
          <Rich
            k="app:emptyHint.paste"
            components={{ keys: () => <AcceleratorKeys accelerator={DEFAULT_SHORTCUTS.newPadFromClipboard} /> }}
          />
        </div>
      )}
      {SCREEN_LAYERS.filter(layerShown).map((s) => (
        <div
          key={s}
          className="screen-layer"
          data-screen={s}
          data-leaving={swap.leaving === s || undefined}
          data-revealing={swap.leaving === s && swap.revealing ? "" : undefined}
          inert={swap.leaving === s || undefined}
          aria-hidden={swap.leaving === s || undefined}
        >
          <OverlayScrollbar>
            <Suspense fallback={null}>{renderLayer(s)}</Suspense>
          </OverlayScrollbar>
        </div>
      ))}
      <ToastView toasts={toasts} />
      <Suspense fallback={null}>
        <QuitHold
          unsaved={quitHold}
          onStay={() => setQuitHold(null)}
          onQuit={() => {
            setQuitHold(null);
            void quit(true);
          }}
        />
      </Suspense>
      <Suspense fallback={null}>
        <DirectImportDialog
          kinds={importKinds}
          shown={expanded}
          onStartFresh={() => void invokeCommand("direct_import_decline").catch(() => {})}
        />
      </Suspense>
      <NoticeLineView line={notices} lockNotice={lock.notice} raised={toasts.live !== null} visible={onEditor} />
    </>
  );

  return (
    <TooltipProvider delayMs={500}>
      <div className="frame" data-state={mode.mode} data-phase={mode.phase} data-entrance={mode.entrance} style={frameStyle(mode)} {...hoverHandlers}>
        <div className="pill-area" hidden={expanded} data-pill-color={settings.pillColor === "default" ? undefined : settings.pillColor}>
          {dictationActive ? (
            // The word count follows each dictated piece; the rest of the frame does not.
            <WithPadText pad={padStore}>
              {(text) => (
                <DictatingPill
                  phase={dictation.phase}
                  fault={dictation.fault}
                  meter={dictationSession.meter}
                  onStop={() => dictationSession.toggle()}
                  onCancel={() => dictationSession.requestDiscard()}
                  confirmingDiscard={dictationSession.confirmingDiscard}
                  onConfirmDiscard={() => dictationSession.confirmDiscard()}
                  onKeepRecording={() => dictationSession.keepRecording()}
                  onStopRepair={() => repair.session.toggle()}
                  wordCount={text.counts().words}
                  onCopyAndClear={() => {
                    void Promise.resolve(padActions.copyAndClear()).then((copied) => {
                      if (copied !== true) return;
                      showPillNotice(translate("app:pill.notice.copied"));
                      dictationSession.release();
                    });
                  }}
                  onCopyRecentDictation={
                    dictation.sessionWords > 0
                      ? () => {
                          if (dictation.reportTarget()) return;
                          void padActions.copyRecent().then((ok) => ok && dictationSession.release());
                        }
                      : undefined
                  }
                  recentCopied={recentCopied}
                  lines={dictation.lines}
                  samples={dictation.trace}
                  arrival={transcriptionProvider !== "" ? "batch" : "streaming"}
                  source={transcriptionProvider}
                  transcriptionLanguage={transcriptionLanguage}
                  sourceLabel={providerLabel}
                  hearing={dictationSession.hearing}
                  quietSinceMs={dictationSession.quietSinceMs}
                  onExpand={() => controller.expand()}
                />
              )}
            </WithPadText>
          ) : (
            <WithPadText pad={padStore} settleMs={PILL_TEXT_SETTLE_MS}>
              {(text) => (
                <IdlePill
                  padText={text}
                  notice={pillNotice}
                  notesMissing={notesStatus.state === "missing"}
                  hoverToExpand={settings.hoverToExpand}
                  hoverDwellMs={settings.hoverDwellMs}
                  active={!expanded}
                  expand={(options) => controller.expand(options)}
                />
              )}
            </WithPadText>
          )}
        </div>
        <div className="expanded-area" hidden={!expanded}>
          <div className="window-content" inert={!notesReady || undefined} aria-hidden={!notesReady || undefined} data-covered={!notesReady || undefined}>
            <WindowChrome
              screen={screen}
              padPreview={pad.title}
              shortcuts={settings.shortcuts}
              sizeOffer={sizeOffer}
              settingsNote={settingsNote}
              back={() => switchScreen(backTarget(screen, reportOrigin))}
              openSettings={openSettings}
              openHistory={() => switchScreen("history")}
              openSearch={() => editorRef.current?.openSearch()}
              restoreSize={() => void invokeCommand("restore_default_size").catch(() => {})}
              hide={hide}
              dictationControl={
                dictationEnabled ? (
                  <Suspense fallback={null}>
                    <DictationPanel
                      status={dictation.phase === "resolving" || dictation.phase === "repairing" ? "stopping" : dictation.recorder.status}
                      meter={dictationSession.meter}
                      onToggle={() => dictationSession.toggle()}
                      onCancel={() => dictationSession.requestDiscard()}
                      confirmingDiscard={dictationSession.confirmingDiscard}
                      onConfirmDiscard={() => dictationSession.confirmDiscard()}
                      onKeepRecording={() => dictationSession.keepRecording()}
                      devices={microphones}
                      device={dictationDevice}
                      onDeviceChange={(device) => void settingsStore.update({ dictationDevice: device })}
                      source={transcriptionProvider}
                      transcriptionLanguage={transcriptionLanguage}
                      onTranscriptionLanguageChange={(language) => void settingsStore.update({ transcriptionLanguage: language })}
                      sourceLabel={providerLabel}
                      modelReady={transcriptionProvider !== "" || dictationModel?.entry?.state.state === "ready"}
                      modelDownloading={transcriptionProvider === "" && dictationModel?.downloading === true}
                      setUpTarget={dictation.setUp.target}
                      onSetUp={openSettingsAt}
                      setUpMarked={setUpMarks.isMarked(dictation.setUp.target)}
                      hearing={dictationSession.hearing}
                      onMenuOpenChange={setDictationMenuOpen}
                      monitorLevel={monitor.level}
                      deviceSubstituted={monitor.substituted}
                      shortcut={settings.shortcuts.dictate}
                    />
                  </Suspense>
                ) : null
              }
              body={body}
              footer={
                onEditor ? (
                  <ActionBar
                    pad={padStore}
                    empty={pad.empty}
                    copyState={copy.state}
                    copySource={copy.source}
                    hasRecentDictation={recentDictation}
                    show={{ copy: record.showCopy === true, newPad: record.showNewPad !== false, recentDictation: record.showRecentDictation !== false }}
                    shortcuts={settings.shortcuts}
                    onNewPad={padActions.newPad}
                    onCopy={padActions.copy}
                    onCopyRecent={() => void padActions.copyRecent()}
                    onCopyAndClear={() => void padActions.copyAndClear()}
                    grammar={
                      <Suspense fallback={null}>
                        <IssueList
                          issues={grammar.enabled ? placedIssues : []}
                          disabled={!grammar.enabled}
                          fixAllShortcut={settings.shortcuts.fixAll}
                          onTurnOn={() => {
                            void settingsStore.update({ grammarEnabled: true });
                            announcer.announce(translate("editor:issueList.checkingOn"));
                          }}
                          onTurnOff={() => void settingsStore.update({ grammarEnabled: false })}
                          onApply={(p) => void editorRef.current?.applyIssue(p, { keepSelection: true })}
                          onApplySafe={fixAll}
                          onAddWord={(p) => void grammar.checker.addToDictionary(p.issue.text)}
                          onIgnore={(p) => grammar.checker.ignore(p.issue)}
                          reveal={(p, limit) => editorRef.current?.revealIssue(p, limit)}
                          endReveal={() => editorRef.current?.endIssueReveal()}
                        />
                      </Suspense>
                    }
                    repair={
                      record.repairEnabled === true ? (
                        // Whether the pad still holds the repaired text is known again after each change.
                        <WithPadText pad={padStore}>
                          {(text) => (
                            <RepairToggle
                              status={repair.session.status(text)}
                              onToggle={() => {
                                if (locked && !repair.session.running) lock.blocked();
                                else repair.session.toggle();
                              }}
                              empty={text.blank}
                              onSetUp={repair.route.setUpReason ? () => openSettingsAt(repair.route.setUpReason!) : undefined}
                              local={repair.route.local}
                              providerName={repair.route.row?.label}
                              reason={repair.route.setUpReason}
                              marked={setUpMarks.isMarked(repair.route.setUpReason)}
                            />
                          )}
                        </WithPadText>
                      ) : null
                    }
                  />
                ) : null
              }
            />
          </div>
          {captureMode && screen !== "report" && (
            <Suspense fallback={null}>
              <MarkupLayer active={marking} strokes={strokes} setStrokes={setStrokes} setMarking={setMarking} />
              <CaptureToolbar
                count={reportDraft.screenshots.length}
                max={SCREENSHOTS_MAX}
                capture={captureScreenshot}
                done={backToReport}
                marking={marking}
                setMarking={setMarking}
                hasMarks={strokes.length > 0}
                clearMarks={() => setStrokes([])}
              />
            </Suspense>
          )}
          {!notesReady && (
            <Suspense fallback={null}>
              <NotesGate key={notesStatus.state} status={notesStatus} onStatus={(s: NotesStatus) => notes.settle(s)} running={{ onHide: hide }} />
            </Suspense>
          )}
        </div>
        <LiveRegions announcer={announcer} />
      </div>
    </TooltipProvider>
  );
}

