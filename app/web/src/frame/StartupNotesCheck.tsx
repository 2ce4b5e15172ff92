import { Suspense, useEffect, useState } from "react";
import { invokeCommand, listenToEvent, subscription } from "../bridge/bridge";
import { readNotesStatus, type NotesStatus } from "../gates/notesStatus";
import { takeStartNotesStatus } from "../pillStart/handle";
import { AppFrame } from "./AppFrame";
import { DirectImportDialog, NotesGate } from "./lazyParts";
import { TooltipProvider } from "../kit/Tooltip";

export type { NotesStatus } from "../gates/notesStatus";

/** Only the notes gate shows until the folder is ready; then the frame mounts. */
export function StartupNotesCheck() {
  const [status, setStatusNow] = useState<NotesStatus | null>(null);
  // Once the frame has mounted it follows the folder itself; the start gate never returns.
  const [frameStatus, setFrameStatus] = useState<NotesStatus | null>(null);
  const setStatus = (next: NotesStatus) => {
    setStatusNow(next);
    if (next.state === "ready") setFrameStatus((f) => f ?? next);
  };
  const [importKinds, setImportKinds] = useState<string[]>([]);
  useEffect(() => {
    let live = true;
    let eventSeen = false;
    (takeStartNotesStatus() ?? invokeCommand("notes_status")).then(
      (raw) => {
        if (live && !eventSeen) setStatus(readNotesStatus(raw) ?? { state: "ready", path: "" });
      },
      (error: unknown) => {
        // A broken status query never locks the user out.
        console.warn("could not check the notes folder", error);
        if (live && !eventSeen) setStatus({ state: "ready", path: "" });
      },
    );
    const release = subscription(
      listenToEvent("notes-status", (d) => {
        const next = readNotesStatus(d.payload);
        if (!live || !next) return;
        eventSeen = true;
        setStatus(next);
      }),
    );
    return () => {
      live = false;
      release();
    };
  }, []);
  if (frameStatus) return <AppFrame initialNotesStatus={frameStatus} />;
  if (!status) return null;
  if (status.state !== "ready") {
    return (
      <TooltipProvider delayMs={500}>
        <Suspense fallback={null}>
          <NotesGate status={status} onStatus={setStatus} onImportOffer={setImportKinds} />
          {status.state === "choose" && (
            <DirectImportDialog
              kinds={importKinds}
              shown
              onStartFresh={() => {
                setImportKinds([]);
                void invokeCommand("direct_import_decline").catch(() => {});
              }}
            />
          )}
        </Suspense>
      </TooltipProvider>
    );
  }
  return null;
}
