// Reporting a problem as the frame mounts it: where the report was opened
// from, its draft (kept until it goes out or is saved), and the screenshot
// capture over the editor with its markup strokes.
import { lazy, Suspense, useCallback, useState } from "react";
import { closeAllLayers } from "../kit/layers";
import type { SettingsRecord } from "../settings/defaults";
import { appendDictatedText, EMPTY_DRAFT, SCREENSHOTS_MAX, type ReportDraft, type ReportOrigin } from "./body";
import type { Stroke } from "./CaptureMode";

// Each its own script, fetched when a report is first opened or captured.
const ReportDialog = lazy(() => import("./ReportDialog").then((m) => ({ default: m.ReportDialog })));
const CaptureToolbar = lazy(() => import("./CaptureMode").then((m) => ({ default: m.CaptureToolbar })));
const MarkupLayer = lazy(() => import("./CaptureMode").then((m) => ({ default: m.MarkupLayer })));

export interface ReportFlowInput {
  /** Shows a screen, closing every open layer first. */
  switchScreen: (screen: "editor" | "report" | "settings") => void;
  /** Shows a screen as it is. */
  setScreen: (screen: "report") => void;
  expand: () => void;
}

export type ReportFlow = ReturnType<typeof useReportFlow>;

export function useReportFlow({ switchScreen, setScreen, expand }: ReportFlowInput) {
  const [origin, setOrigin] = useState<ReportOrigin>({ from: "settings" });
  const [draft, setDraft] = useState<ReportDraft>(EMPTY_DRAFT);
  const [captureMode, setCaptureMode] = useState(false);
  const [marking, setMarking] = useState(false);
  const [strokes, setStrokes] = useState<Stroke[]>([]);

  const open = useCallback(
    (from: ReportOrigin) => {
      closeAllLayers();
      expand();
      setOrigin(from);
      setCaptureMode(false);
      setMarking(false);
      setStrokes([]);
      setScreen("report");
    },
    [expand, setScreen],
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
    const { captureWindow } = await import("./capture");
    const shot = await captureWindow(root);
    if (!shot) return;
    setStrokes([]);
    setDraft((d) => (d.screenshots.length >= SCREENSHOTS_MAX ? d : { ...d, screenshots: [...d.screenshots, shot] }));
  }, []);

  /** The report went out or was saved: the draft is emptied and the window goes back where it came from. */
  const reportDone = useCallback(() => {
    setDraft(EMPTY_DRAFT);
    switchScreen(origin.from === "settings" ? "settings" : "editor");
  }, [origin, switchScreen]);

  /** Dictated words for the description, while the report is what a dictation fills. */
  const appendDictated = useCallback((piece: string) => setDraft((d) => appendDictatedText(d, piece)), []);

  const renderScreen = (settings: SettingsRecord, localModelReady: boolean | null) => (
    <ReportDialog
      origin={origin}
      draft={draft}
      setDraft={setDraft}
      settings={settings}
      canDictate={settings.dictationEnabled === true}
      localModelReady={localModelReady}
      startScreenshotCapture={startScreenshotCapture}
      reportDone={reportDone}
    />
  );

  /** The capture toolbar and the markup layer over the editor, while screenshots are taken. */
  const renderCapture = (screen: string) =>
    captureMode && screen !== "report" ? (
      <Suspense fallback={null}>
        <MarkupLayer active={marking} strokes={strokes} setStrokes={setStrokes} setMarking={setMarking} />
        <CaptureToolbar
          count={draft.screenshots.length}
          max={SCREENSHOTS_MAX}
          capture={captureScreenshot}
          done={backToReport}
          marking={marking}
          setMarking={setMarking}
          hasMarks={strokes.length > 0}
          clearMarks={() => setStrokes([])}
        />
      </Suspense>
    ) : null;

  return { origin, open, appendDictated, renderScreen, renderCapture };
}
