// The parts of the frame the pill does not show, loaded after the pill has
// painted: the editor (CodeMirror, the Markdown grammar, the grammar layer),
// the About screens, the import dialog and the notes gate. Each is its own
// script, fetched when it is first rendered (the editor at once, behind the
// pill; a screen when it is opened). Every use sits in a Suspense boundary of
// its own, so the pill never waits. Features load their own parts the same
// way, beside their hooks; this file serves the frame only.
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
export const WhatsNewScreen = lazy(() => import("../whatsnew/WhatsNewScreen").then((m) => ({ default: m.WhatsNewScreen })));
export const NoticesScreen = lazy(() => import("../notices/NoticesScreen").then((m) => ({ default: m.NoticesScreen })));
export const DirectImportDialog = lazy(() => import("../settings/screen/DirectImportDialog").then((m) => ({ default: m.DirectImportDialog })));
export const NotesGate = lazy(() => import("../gates/NotesGate").then((m) => ({ default: m.NotesGate })));
