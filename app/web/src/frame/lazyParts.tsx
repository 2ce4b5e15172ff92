// The parts of the page the pill does not show, loaded after the pill has
// painted: the editor (CodeMirror, the Markdown grammar, the grammar layer),
// every screen, the expanded window's menus and dialogs, and the notes gate.
// Each is its own script, fetched when it is first rendered (the editor and
// the window's parts at once, behind the pill; a screen when it is opened).
// Every use sits in a Suspense boundary of its own, so the pill never waits.
import { lazy } from "react";

const editor = () => import("../editor/PadEditor");
const contextMenu = () => import("../editor/EditorContextMenu");
export const PadEditor = lazy(() => editor().then((m) => ({ default: m.PadEditor })));
export const EditorContextMenu = lazy(() => contextMenu().then((m) => ({ default: m.EditorContextMenu })));

/** Fetches the editor and the menu around it together, once the pill has painted (the menu would otherwise come first). */
export function loadEditor(): void {
  void editor();
  void contextMenu();
}
export const SettingsScreen = lazy(() => import("../settings/screen/SettingsScreen").then((m) => ({ default: m.SettingsScreen })));
export const HistoryScreen = lazy(() => import("../history/HistoryScreen").then((m) => ({ default: m.HistoryScreen })));
export const ReportDialog = lazy(() => import("../report/ReportDialog").then((m) => ({ default: m.ReportDialog })));
export const WhatsNewScreen = lazy(() => import("../whatsnew/WhatsNewScreen").then((m) => ({ default: m.WhatsNewScreen })));
export const NoticesScreen = lazy(() => import("../notices/NoticesScreen").then((m) => ({ default: m.NoticesScreen })));
export const CaptureToolbar = lazy(() => import("../report/CaptureMode").then((m) => ({ default: m.CaptureToolbar })));
export const MarkupLayer = lazy(() => import("../report/CaptureMode").then((m) => ({ default: m.MarkupLayer })));
export const DictationPanel = lazy(() => import("../dictation/DictationPanel").then((m) => ({ default: m.DictationPanel })));
export const IssueList = lazy(() => import("../grammar/IssueList").then((m) => ({ default: m.IssueList })));
export const QuitHold = lazy(() => import("./QuitHold").then((m) => ({ default: m.QuitHold })));
export const DirectImportDialog = lazy(() => import("../settings/screen/DirectImportDialog").then((m) => ({ default: m.DirectImportDialog })));
export const NotesGate = lazy(() => import("../gates/NotesGate").then((m) => ({ default: m.NotesGate })));
