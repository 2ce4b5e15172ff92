import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { useTranslation } from "react-i18next";
import { invokeCommand, listenToEvent, subscription } from "../bridge/bridge";
import { Announcer } from "../feedback/announcer";
import { onceThen, showProblem, UndoOffer, type Feedback } from "../feedback/conventions";
import { firstSentence } from "../feedback/firstSentence";
import { globalActionFor, ShortcutNoticeList, type ShortcutNotice } from "../feedback/shortcutNotices";
import { Toasts } from "../feedback/toasts";
import { LiveRegions, NoticeLine, NoticeLineView, ToastView, useLockNotice } from "../feedback/views";
import { seenHints, SetUpMarks, useSeen } from "../hints/seen";
import { translate } from "../i18n/current";
import { AcceleratorKeys } from "../kit/Kbd";
import { closeAllLayers, countEscapeLayers } from "../kit/layers";
import { useReducedMotion } from "../kit/motion";
import { OverlayScrollbar } from "../kit/OverlayScrollbar";
import { Rich } from "../kit/Rich";
import { TooltipProvider } from "../kit/Tooltip";
import { NoticesScreen } from "../notices/NoticesScreen";
import { usePad } from "../pad/padPort";
import { previewText } from "../pad/text";
import { useFrameSettings } from "../settings/snapshot";
import { DEFAULT_SHORTCUTS } from "../shortcuts/actions";
import { usePageShortcuts } from "../shortcuts/usePageShortcuts";
import { useWhatsNew } from "../whatsnew/whatsNew";
import { WhatsNewScreen } from "../whatsnew/WhatsNewScreen";
import { browserEnv, frameStyle, WindowModeController } from "../window/controller";
import { useHoverCollapse } from "../window/hoverCollapse";
import { IdlePill } from "../window/IdlePill";
import { useStandardSizeOffer } from "../window/standardSize";
import { flushPendingWork, registerFlusher } from "./pendingWork";
import { Placeholder } from "./Placeholder";
import { backTarget, padStepOnHide, useScreenSwap, type ReportOrigin, type Screen } from "./screens";
import { SettingsStandIn } from "./SettingsStandIn";
import { NotesGateStandIn, type NotesStatus } from "./StartupNotesCheck";
import { WindowChrome } from "./WindowChrome";

const PILL_NOTICE_MS = 1200;
const SCREEN_LAYERS: Screen[] = ["settings", "whatsNew", "notices", "report", "history"];

function readStatus(raw: unknown): NotesStatus | null {
  if (typeof raw !== "object" || raw === null) return null;
  return typeof (raw as { state?: unknown }).state === "string" ? (raw as NotesStatus) : null;
}

export function AppFrame({ initialNotesStatus }: { initialNotesStatus: NotesStatus }) {
  useTranslation(); // re-render on every language switch
  const reducedMotion = useReducedMotion();
  const reducedRef = useRef(reducedMotion);
  reducedRef.current = reducedMotion;

  // One instance of each page service for the life of the frame.
  const services = useMemo(() => {
    const toasts = new Toasts();
    return {
      controller: new WindowModeController(browserEnv(() => reducedRef.current)),
      toasts,
      announcer: new Announcer(),
      notices: new NoticeLine(),
      undo: new UndoOffer(toasts),
      shortcutNotices: new ShortcutNoticeList(),
    };
  }, []);
  const { controller, toasts, announcer, notices, shortcutNotices } = services;
  const shortcutNoticeList = useSyncExternalStore(
    (l) => shortcutNotices.subscribe(l),
    () => shortcutNotices.list,
  );
  const mode = useSyncExternalStore(
    (l) => controller.subscribe(l),
    () => controller.snapshot,
  );

  // Start-up requests, in order: window state first, then the pad, then the settings.
  useEffect(() => {
    controller.start();
    return () => controller.stop();
  }, [controller]);
  const pad = usePad();
  const { settings } = useFrameSettings();

  const [screen, setScreen] = useState<Screen>("editor");
  const [reportOrigin, setReportOrigin] = useState<ReportOrigin>({ from: "settings" });
  const [landing, setLanding] = useState<{ target: string; nonce: number } | null>(null);
  const [appVersion, setAppVersion] = useState("");
  const [trayAvailable, setTrayAvailable] = useState(true);
  const [needFocus, setNeedFocus] = useState(false);
  const [importKinds, setImportKinds] = useState<string[]>([]);
  const [pillNotice, setPillNotice] = useState<string | null>(null);
  const [notesStatus, setNotesStatus] = useState<NotesStatus>(initialNotesStatus);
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
      setScreen("report");
    },
    [controller],
  );

  const feedback: Feedback = useMemo(
    () => ({ toasts, announcer, notices, openReport: (origin) => openReport(origin) }),
    [toasts, announcer, notices, openReport],
  );

  const whatsNew = useWhatsNew();
  const openWhatsNew = useCallback(() => {
    switchScreen("whatsNew");
    whatsNew.markSeen();
  }, [switchScreen, whatsNew]);

  const hide = useCallback(() => {
    if (padStepOnHide(settingsRef.current) === "clear") {
      pad.clear().then((outcome) => {
        if (outcome !== "notSaved") return;
        showPillNotice(translate("app:pill.notCleared"));
        showProblem(feedback, { message: translate("app:pad.notCleared"), durationMs: 0 }, { reportable: true });
      });
    } else {
      void pad.flush();
    }
    controller.collapse();
    setScreen("editor");
  }, [controller, feedback, pad, showPillNotice]);

  /** Saves what is pending, then leaves through the program's ordinary exit. */
  const quit = useCallback(async () => {
    await flushPendingWork();
    await invokeCommand("plugin:process|exit", { code: 0 }).catch((error: unknown) => console.warn("could not quit", error));
  }, []);

  useEffect(() => registerFlusher(() => pad.flush()), [pad]);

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
        const status = readStatus(raw);
        if (live && status) setNotesStatus(status);
      },
      () => {},
    );
    releases.push(
      subscription(
        listenToEvent("notes-status", (d) => {
          const status = readStatus(d.payload);
          if (status) setNotesStatus(status);
        }),
      ),
    );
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

    invokeCommand<unknown>("tray_available").then(
      (value) => live && typeof value === "boolean" && setTrayAvailable(value),
      () => {},
    );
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
      () => {},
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
      // The history and recordings lists reload through their stores when those screens exist.
      subscription(listenToEvent("history-changed", () => {})),
      subscription(listenToEvent("recordings-changed", () => {})),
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
    if (pad.setAside !== null) {
      const name = pad.setAside.split(/[\\/]/).filter(Boolean).at(-1) ?? "pad.md.bad";
      toasts.show(
        onceThen(
          {
            message: translate("app:pad.setAside", { name }),
            durationMs: 0,
            action: {
              label: translate("app:toast.show"),
              run: () => void invokeCommand("open_notes_folder").catch((e: unknown) => console.warn("could not show the notes folder", e)),
            },
          },
          () => void invokeCommand("acknowledge_pad_set_aside").catch((e: unknown) => console.warn("could not acknowledge the pad set aside", e)),
        ),
      );
    } else if (pad.readFailed) {
      showProblem(feedback, { message: translate("app:pad.unreadable"), durationMs: 0 }, { reportable: true });
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [pad.ready]);

  // The paste hint is seen once the pad holds text.
  const [pasteSeen, markPasteSeen] = useSeen("pad.paste");
  useEffect(() => {
    if (pad.text !== "") markPasteSeen();
    services.undo.padChanged(pad.text);
  }, [pad.text, markPasteSeen, services.undo]);

  const lock = useLockNotice(null, announcer);

  const collapseChain = useCallback(() => {
    if (countEscapeLayers() > 0) closeAllLayers();
    else if (toasts.live) toasts.commit();
    else if (screenRef.current !== "editor") switchScreen("editor");
    else hide();
  }, [toasts, switchScreen, hide]);

  usePageShortcuts(settings.shortcuts, {
    collapse: collapseChain,
    search: () => {
      if (screenRef.current === "history") setHistorySearchRequest((n) => n + 1);
    },
    replace: () => {},
  });

  const hoverHandlers = useHoverCollapse(expanded && settings.hoverCloseOnLeave, settings.hoverLeaveMs, hide);
  const sizeOffer = useStandardSizeOffer(expanded);
  const notesReady = notesStatus.state === "ready";

  const unavailable = shortcutNoticeList.filter((n) => {
    const action = globalActionFor(n.accelerator, settings.shortcuts);
    return !(action === "dictate" && !settings.dictationEnabled);
  });
  const settingsNote = unavailable.length > 0 ? "shortcut" : null;
  // The title takes the whole first line (the chrome cuts it at 300 characters).
  const padPreview = previewText(pad.text, 300);
  const padEmpty = pad.text.trim() === "";

  const onEditor = screen === "editor";
  const layerShown = (s: Screen) => swap.view === s || swap.leaving === s;
  const renderLayer = (s: Screen) => {
    switch (s) {
      case "settings":
        return (
          <SettingsStandIn
            appVersion={appVersion}
            trayAvailable={trayAvailable}
            needFocus={needFocus}
            whatsNew={whatsNew}
            openWhatsNew={openWhatsNew}
            openNotices={() => switchScreen("notices")}
            landing={landing}
            onLanded={(nonce) => setLanding((l) => (l?.nonce === nonce ? null : l))}
            unavailable={unavailable}
            quit={() => void quit()}
          />
        );
      case "whatsNew":
        return <WhatsNewScreen whatsNew={whatsNew} />;
      case "notices":
        return <NoticesScreen />;
      case "report":
        return <Placeholder name="report" />;
      case "history":
        return <Placeholder name={`history-${historySearchRequest}`} />;
      default:
        return null;
    }
  };

  const body = (
    <>
      <div className="editor-block" inert={!onEditor || undefined} aria-hidden={!onEditor || undefined}>
        <Placeholder name="pad-editor" />
      </div>
      {onEditor && padEmpty && pasteSeen === undefined && (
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
          <OverlayScrollbar>{renderLayer(s)}</OverlayScrollbar>
        </div>
      ))}
      <ToastView toasts={toasts} />
      {expanded && importKinds.length > 0 && (
        <div className="direct-import">
          <Placeholder name="direct-import" />
        </div>
      )}
      <NoticeLineView line={notices} lockNotice={lock.notice} raised={toasts.live !== null} visible={onEditor} />
    </>
  );

  return (
    <TooltipProvider delayMs={500}>
      <div className="frame" data-state={mode.mode} data-phase={mode.phase} style={frameStyle(mode)} {...hoverHandlers}>
        <div className="pill-area" hidden={expanded} data-pill-color={settings.pillColor === "default" ? undefined : settings.pillColor}>
          <IdlePill
            padText={pad.text}
            notice={pillNotice}
            notesMissing={notesStatus.state === "missing"}
            hoverToExpand={settings.hoverToExpand}
            hoverDwellMs={settings.hoverDwellMs}
            active={!expanded}
            expand={(options) => controller.expand(options)}
          />
        </div>
        <div className="expanded-area" hidden={!expanded}>
          <div className="window-content" inert={!notesReady || undefined} aria-hidden={!notesReady || undefined} data-covered={!notesReady || undefined}>
            <WindowChrome
              screen={screen}
              padPreview={padPreview}
              shortcuts={settings.shortcuts}
              sizeOffer={sizeOffer}
              settingsNote={settingsNote}
              back={() => switchScreen(backTarget(screen, reportOrigin))}
              openSettings={openSettings}
              openHistory={() => switchScreen("history")}
              openSearch={() => {}}
              restoreSize={() => void invokeCommand("restore_default_size").catch(() => {})}
              hide={hide}
              dictationControl={null}
              body={body}
              footer={onEditor ? <Placeholder name="action-bar" /> : null}
            />
          </div>
          {!notesReady && <NotesGateStandIn key={notesStatus.state} status={notesStatus} hide={hide} />}
        </div>
        <LiveRegions announcer={announcer} />
      </div>
    </TooltipProvider>
  );
}

