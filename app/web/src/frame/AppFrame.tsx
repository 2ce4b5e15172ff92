// The frame: which screen shows, how screens hand over, and the composition
// of the features. Each feature keeps its own state, subscriptions and
// effects in its folder and is mounted here in a line or two; the order of
// the hooks is the order of the start-up requests (see startup/useStartup.ts).
import { Suspense, useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { useTranslation } from "react-i18next";
import { invokeCommand } from "../bridge/bridge";
import type { Feedback } from "../feedback/conventions";
import { showProblem } from "../feedback/conventions";
import { globalActionFor } from "../feedback/shortcutNotices";
import { LiveRegions, NoticeLineView, ToastView } from "../feedback/views";
import { SetUpMarks } from "../hints/seen";
import { translate } from "../i18n/current";
import { AcceleratorKeys } from "../kit/Kbd";
import { closeAllLayers, countEscapeLayers } from "../kit/layers";
import { useReducedMotion } from "../kit/motion";
import { OverlayScrollbar } from "../kit/OverlayScrollbar";
import { usePresence } from "../kit/presence";
import { Rich } from "../kit/Rich";
import { TooltipProvider } from "../kit/Tooltip";
import "../grammar/assist.css";
import type { PlacedIssue } from "../grammar/issueLayer";
import { useDictionaryActions } from "../grammar/useDictionaryActions";
import { useGrammar } from "../grammar/useGrammar";
import { useRepair } from "../repair/useRepair";
import { PadFooter } from "../editor/PadFooter";
import type { PadEditorHandle } from "../editor/PadEditor";
import { useEditorFocus } from "../editor/useEditorFocus";
import { useEditorHandle } from "../editor/useEditorHandle";
import { DictationControl } from "../dictation/DictationControl";
import { DictationGuidance, guidanceShown } from "../dictation/DictationGuidance";
import { useDictation } from "../dictation/useDictation";
import { useDictationMenu } from "../dictation/useDictationMenu";
import "../dictation/dictation.css";
import type { NotesStatus } from "../gates/notesStatus";
import { useHistory } from "../history/useHistory";
import { spellingLanguage, useSettingsFeature } from "../settings/screen/useSettingsFeature";
import type { PadText } from "../pad/padText";
import { usePadActions } from "../pad/usePadActions";
import { usePadFeedback } from "../pad/usePadFeedback";
import { usePadLock } from "../pad/usePadLock";
import { usePadStatus } from "../pad/usePad";
import { contentMayLeave } from "../pad/privacy";
import { useQuit } from "../quit/useQuit";
import { useReportFlow } from "../report/useReportFlow";
import { readFrameSettings } from "../settings/snapshot";
import { DEFAULT_SHORTCUTS } from "../shortcuts/actions";
import { usePageShortcuts } from "../shortcuts/usePageShortcuts";
import { rememberPillLook } from "../pillStart/look";
import { createPageServices } from "../startup/services";
import { useServicesStarted, useStartupRequests } from "../startup/useStartup";
import { useWhatsNew } from "../whatsnew/whatsNew";
import { frameStyle } from "../window/controller";
import { useHoverCollapse } from "../window/hoverCollapse";
import { PillArea } from "../window/PillArea";
import { usePillNotice } from "../window/usePillNotice";
import { useStandardSizeOffer } from "../window/standardSize";
import { backTarget, padStepOnHide, useScreenSwap, type Screen } from "./screens";
import { DirectImportDialog, EditorContextMenu, loadEditor, NoticesScreen, NotesGate, PadEditor, WhatsNewScreen } from "./lazyParts";
import { WindowChrome } from "./WindowChrome";

const SCREEN_LAYERS: Screen[] = ["settings", "whatsNew", "notices", "report", "history"];

/** The latest dictation's range holds at least one word. */
function hasDictatedWords(editor: PadEditorHandle | null, text: PadText): boolean {
  const range = editor?.dictationSessionRange();
  return range ? /\S/u.test(text.slice(range.from, range.to)) : false;
}

export function AppFrame({ initialNotesStatus }: { initialNotesStatus: NotesStatus }) {
  useTranslation(); // re-render on every language switch
  const reducedMotion = useReducedMotion();
  const services = useMemo(() => createPageServices(initialNotesStatus, reducedMotion), []);
  services.live.reducedMotion = reducedMotion;
  const { controller, toasts, announcer, notices, shortcutNotices, pad: padStore, settingsStore, notes, updater } = services;
  const shortcutNoticeList = useSyncExternalStore((l) => shortcutNotices.subscribe(l), () => shortcutNotices.list);
  const mode = useSyncExternalStore((l) => controller.subscribe(l), () => controller.snapshot);
  useServicesStarted(services);
  const updateState = useSyncExternalStore((l) => updater.subscribe(l), () => updater.state);
  // The frame follows the pad's status only; the parts that show the text follow it themselves.
  const pad = usePadStatus(padStore);
  const record = useSyncExternalStore((l) => settingsStore.subscribe(l), () => settingsStore.settings);
  const settings = useMemo(() => readFrameSettings(record), [record]);
  useEffect(() => {
    if (!settingsStore.loaded) return;
    const { theme, pillColor, hoverToExpand, hoverDwellMs } = settings;
    rememberPillLook({ theme, pillColor, hoverToExpand, hoverDwellMs });
  }, [settings, settingsStore.loaded]);
  const notesStatus = useSyncExternalStore((l) => notes.subscribe(l), () => notes.status ?? initialNotesStatus);
  const { editorRef, editorShown } = useEditorHandle(padStore);
  useEffect(loadEditor, []);

  // Screens and how they hand over.
  const [screen, setScreen] = useState<Screen>("editor");
  const [landing, setLanding] = useState<{ target: string; nonce: number } | null>(null);
  const [recentDictation, setRecentDictation] = useState(false);
  const [historySearchRequest, setHistorySearchRequest] = useState(0);
  const swap = useScreenSwap(screen, reducedMotion);
  const pillNotice = usePillNotice();
  const expanded = mode.mode === "expanded";
  const expandedRef = useRef(expanded);
  expandedRef.current = expanded;
  const screenRef = useRef(screen);
  screenRef.current = screen;
  const settingsRef = useRef(settings);
  settingsRef.current = settings;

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
  const expand = useCallback(() => controller.expand(), [controller]);
  const report = useReportFlow({ switchScreen, setScreen, expand });
  const feedback: Feedback = useMemo(() => ({ toasts, announcer, notices, openReport: report.open }), [toasts, announcer, notices, report.open]);

  // Before the dictation and repair sides: the settings feature owns the page's one model store.
  const grammar = useGrammar(padStore, record);
  const settingsDictionary = useMemo(
    () => ({ words: grammar.snapshot.dictionary, forget: (word: string) => void grammar.checker.forget(word) }),
    [grammar.snapshot.dictionary, grammar.checker],
  );
  // Repair is mounted after the settings feature: a key change reaches it through this ref.
  const keysChanged = useRef(() => {});
  const settingsFeature = useSettingsFeature({
    screen,
    store: settingsStore,
    settings: record,
    loaded: settingsStore.loaded,
    feedback,
    openSettingsAt,
    dictionary: settingsDictionary,
    onKeysChanged: () => keysChanged.current(),
  });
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
  keysChanged.current = () => repair.help.readKeys();
  const [placedIssues, setPlacedIssues] = useState<PlacedIssue[]>([]);
  const dictationModel = settingsFeature.data.models.dictation;
  const reloadRecordings = useRef<() => void>(() => {});
  const dictation = useDictation({
    record,
    settingsLoaded: settingsStore.loaded,
    padStore,
    padReady: pad.ready,
    editorShown,
    editorRef,
    expanded,
    screen,
    feedback,
    openSettingsAt,
    showPillNotice: pillNotice.show,
    repair,
    model: {
      ready: dictationModel?.entry ? dictationModel.entry.state.state === "ready" : null,
      downloading: dictationModel?.downloading === true,
    },
    reloadRecordings: () => reloadRecordings.current(),
    appendToReport: report.appendDictated,
  });
  const { session: dictationSession } = dictation;
  useEffect(
    () => setUpMarks.setTargets([repair.route.setUpReason, dictation.setUp.target]),
    [setUpMarks, repair.route.setUpReason, dictation.setUp.target],
  );
  const dictationMenu = useDictationMenu(record, repair.state.providers);
  const dictionary = useDictionaryActions(grammar, feedback);

  const whatsNew = useWhatsNew();
  const openWhatsNew = useCallback(() => {
    switchScreen("whatsNew");
    whatsNew.markSeen();
  }, [switchScreen, whatsNew]);

  const hide = useCallback(() => {
    if (padStepOnHide(settingsRef.current) === "clear") {
      padStore.clear().then((outcome) => {
        if (outcome.status !== "notSaved") return;
        pillNotice.show(translate("app:pill.notCleared"));
        showProblem(feedback, { message: translate("app:pad.notCleared"), durationMs: 0 }, { reportable: true });
      });
    } else {
      void padStore.flush();
    }
    controller.collapse();
    setScreen("editor");
  }, [controller, feedback, padStore, pillNotice.show]);

  // However the window was hidden (its Hide, the tray, the show-and-hide
  // shortcut), it opens again on the pad. A hide the program asks for leaves
  // the screen in place while the window collapses; it goes once the pill shows.
  useEffect(() => {
    if (mode.mode === "pill" && screenRef.current !== "editor") switchScreen("editor");
  }, [mode.mode, switchScreen]);

  const { quit, view: quitHold } = useQuit({ padStore, settingsStore, controller });
  services.live.settingsWriteFailed = () =>
    showProblem(feedback, { message: translate("app:settingsStore.saveFailed"), durationMs: 0 }, { reportable: true });
  const startup = useStartupRequests({ services, openSettings, openSettingsAt, screenRef, settingsRef });
  const { pasteSeen } = usePadFeedback({ pad, padStore, feedback, toasts, announcer, undo: services.undo });
  useEditorFocus({
    editorRef,
    editorShown,
    padStore,
    padReady: pad.ready,
    notes,
    notesState: notesStatus.state,
    windowMode: mode.mode,
    screen,
    screenRef,
    announcer,
  });

  const lock = usePadLock({
    dictationPhase: dictation.phase,
    repairRunning: repair.session.running,
    onEditor: screen === "editor",
    announcer,
    publish: (locked) => (services.live.locked = locked),
  });
  const showEditor = useCallback(() => switchScreen("editor"), [switchScreen]);
  const padActions = usePadActions({
    padStore,
    editorRef,
    undo: services.undo,
    announcer,
    notices,
    feedback,
    lock: { locked: () => services.live.locked, blocked: lock.blocked },
    showEditor,
  });
  useEffect(() => {
    // Browser tests open the settings at a landing target as the frame's toasts do.
    const w = window as unknown as { __murreletFake?: unknown; __murreletOpenSettingsAt?: (target: string) => void };
    if (w.__murreletFake) w.__murreletOpenSettingsAt = openSettingsAt;
  }, [openSettingsAt]);

  const history = useHistory({
    screen,
    feedback,
    queued: (cmd, args) => padStore.command(cmd, args),
    restoreEntry: (id, reload) => void padActions.actions.restoreFromHistory(id, reload),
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

  const { actions } = padActions;
  usePageShortcuts(settings.shortcuts, {
    collapse: collapseChain,
    // Finding, replacing and fixing act on what is on screen: at the pill they do nothing.
    search: () => {
      if (!expandedRef.current) return;
      if (screenRef.current === "history") setHistorySearchRequest((n) => n + 1);
      else if (screenRef.current === "editor") editorRef.current?.openSearch();
    },
    replace: () => {
      if (expandedRef.current && screenRef.current === "editor") editorRef.current?.openReplace();
    },
    copyAll: () => actions.copy(),
    copyAndClear: () => void actions.copyAndClear(),
    copyRecentDictation: () => void actions.copyRecent(),
    clearPad: () => actions.newPad(),
    newPadFromClipboard: () => void actions.newPadFromClipboard(),
    fixAll: () => {
      if (expandedRef.current && screenRef.current === "editor") padActions.fixAll();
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
  const padEmpty = pad.blank;
  const onEditor = screen === "editor";
  const guidance = usePresence(onEditor && padEmpty && guidanceShown(dictation.phase), 140);
  const layerShown = (s: Screen) => swap.view === s || swap.leaving === s;
  const renderLayer = (s: Screen) => {
    switch (s) {
      case "settings":
        return settingsFeature.renderScreen({
          speedCheckFailed: repair.state.speedCheckFailed,
          speedCheckStartedAt: repair.state.speedCheckStartedAt,
          localRepairStatus: repair.state.localStatus,
          landing,
          onLanded: (nonce) => setLanding((l) => (l?.nonce === nonce ? null : l)),
          corner: mode.corner,
          appVersion: startup.appVersion,
          notices: unavailable,
          needFocus: startup.needFocus,
          shortcutsBuilt: startup.shortcutsBuilt,
          whatsNew,
          notesFolder: notesStatus.state === "ready" ? notesStatus.path : null,
          recordings: history.recordings.recordings,
          onClearHistory: history.clear,
          onOpenWhatsNew: openWhatsNew,
          onOpenNotices: () => switchScreen("notices"),
          onReportProblem: () => report.open({ from: "settings" }),
          onQuit: () => void quit(),
          updateState,
          updater,
          flushPad: () => padStore.flush(),
        });
      case "whatsNew":
        return <WhatsNewScreen whatsNew={whatsNew} />;
      case "notices":
        return <NoticesScreen />;
      case "report":
        return report.renderScreen(record, dictationModel?.entry ? dictationModel.entry.state.state === "ready" : null);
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
          <EditorContextMenu
            editorRef={editorRef}
            dictionary={dictionary}
            onIgnoreIssue={(p) => grammar.checker.ignore(p.issue)}
            spellingLanguage={settingsStore.loaded ? spellingLanguage(record) : null}
          >
            <PadEditor
              initialText={pad.loaded}
              ready={pad.ready}
              onChange={(text) => {
                padStore.onEditorChange(text);
                setRecentDictation(hasDictatedWords(editorRef.current, text));
              }}
              onWholeDocumentTransition={(previous) => padStore.commitWholeDocumentTransition(previous)}
              writeClipboard={padActions.writeClipboard}
              locked={lock.locked}
              sessionActive={dictationSession.active}
              dictationGuidanceActive={guidance.mounted}
              onEditBlocked={() => lock.blocked()}
              padOnScreen={expanded && onEditor}
              contentMayLeave={contentMayLeave(record)}
              spellcheckLanguage={settingsStore.loaded ? spellingLanguage(record) : null}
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
          <Rich k="app:emptyHint.paste" components={{ keys: () => <AcceleratorKeys accelerator={DEFAULT_SHORTCUTS.newPadFromClipboard} /> }} />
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
      {quitHold}
      <Suspense fallback={null}>
        <DirectImportDialog kinds={startup.importKinds} shown={expanded} onStartFresh={() => void invokeCommand("direct_import_decline").catch(() => {})} />
      </Suspense>
      <NoticeLineView line={notices} lockNotice={lock.notice} raised={toasts.live !== null} visible={onEditor} />
    </>
  );

  return (
    <TooltipProvider delayMs={500}>
      <div className="frame" data-state={mode.mode} data-phase={mode.phase} data-entrance={mode.entrance} style={frameStyle(mode)} {...hoverHandlers}>
        <PillArea
          padStore={padStore}
          dictation={dictation}
          menu={dictationMenu}
          pad={padActions}
          stopRepair={() => repair.session.toggle()}
          notice={pillNotice.notice}
          showNotice={pillNotice.show}
          notesMissing={notesStatus.state === "missing"}
          settings={settings}
          expanded={expanded}
          controller={controller}
        />
        <div className="expanded-area" hidden={!expanded}>
          <div className="window-content" inert={!notesReady || undefined} aria-hidden={!notesReady || undefined} data-covered={!notesReady || undefined}>
            <WindowChrome
              screen={screen}
              padPreview={pad.title}
              shortcuts={settings.shortcuts}
              sizeOffer={sizeOffer}
              settingsNote={settingsNote}
              back={() => switchScreen(backTarget(screen, report.origin))}
              openSettings={openSettings}
              openHistory={() => switchScreen("history")}
              openSearch={() => editorRef.current?.openSearch()}
              restoreSize={() => void invokeCommand("restore_default_size").catch(() => {})}
              hide={hide}
              dictationControl={
                dictationMenu.enabled ? (
                  <DictationControl
                    dictation={dictation}
                    menu={dictationMenu}
                    model={dictationModel}
                    settingsStore={settingsStore}
                    openSettingsAt={openSettingsAt}
                    setUpMarked={setUpMarks.isMarked(dictation.setUp.target)}
                    shortcut={settings.shortcuts.dictate}
                  />
                ) : null
              }
              body={body}
              footer={
                onEditor ? (
                  <PadFooter
                    padStore={padStore}
                    empty={pad.empty}
                    pad={padActions}
                    hasRecentDictation={recentDictation}
                    record={record}
                    settings={settings}
                    settingsStore={settingsStore}
                    grammar={grammar}
                    placedIssues={placedIssues}
                    repair={repair}
                    lock={lock}
                    editorRef={editorRef}
                    announcer={announcer}
                    openSettingsAt={openSettingsAt}
                    isMarked={(target) => setUpMarks.isMarked(target)}
                  />
                ) : null
              }
            />
          </div>
          {report.renderCapture(screen)}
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
