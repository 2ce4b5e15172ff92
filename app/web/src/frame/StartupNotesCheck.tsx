import { useEffect, useState } from "react";
import { invokeCommand, listenToEvent, subscription } from "../bridge/bridge";
import { AppFrame } from "./AppFrame";
import { Placeholder } from "./Placeholder";

export interface NotesStatus {
  state: string;
  path?: string;
  [key: string]: unknown;
}

function readStatus(raw: unknown): NotesStatus | null {
  if (typeof raw !== "object" || raw === null) return null;
  const state = (raw as { state?: unknown }).state;
  return typeof state === "string" ? (raw as NotesStatus) : null;
}

/**
 * The notes folder gate stands in the whole window until the folder is ready.
 * The gate itself comes with the notes-folder screens; until then this empty
 * place waits for the program to report the folder ready.
 */
export function NotesGateStandIn({
  status,
  onReady,
  full,
}: {
  status: NotesStatus;
  onReady?: (s: NotesStatus) => void;
  full?: boolean;
  /** The frame's hide procedure, for the gate's own hide action. */
  hide?: () => void;
}) {
  useEffect(() => {
    if (!onReady) return;
    return subscription(
      listenToEvent("notes-status", (d) => {
        const next = readStatus(d.payload);
        if (next?.state === "ready") onReady(next);
      }),
    );
  }, [onReady]);
  return (
    <div className={full ? "notes-gate notes-gate-full" : "notes-gate"} data-gate-state={status.state}>
      <Placeholder name="notes-gate" />
    </div>
  );
}

export function StartupNotesCheck() {
  const [status, setStatus] = useState<NotesStatus | null>(null);
  useEffect(() => {
    let live = true;
    invokeCommand("notes_status").then(
      (raw) => live && setStatus(readStatus(raw) ?? { state: "ready", path: "" }),
      (error: unknown) => {
        // A broken status query never locks the user out.
        console.warn("could not check the notes folder", error);
        if (live) setStatus({ state: "ready", path: "" });
      },
    );
    return () => {
      live = false;
    };
  }, []);
  if (!status) return null;
  if (status.state !== "ready") return <NotesGateStandIn status={status} onReady={setStatus} full />;
  return <AppFrame initialNotesStatus={status} />;
}
