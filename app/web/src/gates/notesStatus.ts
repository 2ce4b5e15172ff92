// The notes status as the program reports it, and the tracker the frame keeps.
export type NotesStatus =
  | { state: "ready"; path: string }
  | { state: "choose"; suggested: string; existing?: boolean }
  | { state: "missing" | "inUse" | "newer"; path: string }
  | { state: "settingsUnreadable"; path: string; copy: string | null }
  | { state: "failed"; path: string; reason: string };

export type NotesState = NotesStatus["state"];

const STATES = new Set(["ready", "choose", "missing", "inUse", "newer", "settingsUnreadable", "failed"]);

export function readNotesStatus(raw: unknown): NotesStatus | null {
  if (typeof raw !== "object" || raw === null) return null;
  const r = raw as Record<string, unknown>;
  if (typeof r.state !== "string" || !STATES.has(r.state)) return null;
  const text = (v: unknown) => (typeof v === "string" ? v : "");
  switch (r.state) {
    case "choose":
      return { state: "choose", suggested: text(r.suggested), existing: r.existing === true };
    case "settingsUnreadable":
      return { state: "settingsUnreadable", path: text(r.path), copy: typeof r.copy === "string" && r.copy !== "" ? r.copy : null };
    case "failed":
      return { state: "failed", path: text(r.path), reason: text(r.reason) };
    default:
      return { state: r.state as "ready" | "missing" | "inUse" | "newer", path: text(r.path) };
  }
}

/** The path the gate shows first for a status. */
export function shownPathOf(status: NotesStatus): string {
  if (status.state === "choose") return status.suggested;
  if (status.state === "settingsUnreadable") return "";
  return status.path;
}

/**
 * The frame's view of the notes folder: every event replaces the status; the
 * answer to its own query counts only when no event came first.
 */
export class NotesTracker {
  #status: NotesStatus | null;
  #eventSeen = false;
  #listeners = new Set<() => void>();

  constructor(initial: NotesStatus | null = null) {
    this.#status = initial;
  }

  get status(): NotesStatus | null {
    return this.#status;
  }

  get away(): NotesStatus | null {
    return this.#status && this.#status.state !== "ready" ? this.#status : null;
  }

  get folder(): string | null {
    return this.#status?.state === "ready" ? this.#status.path : null;
  }

  answered(raw: unknown): void {
    if (this.#eventSeen) return;
    const status = readNotesStatus(raw);
    if (status) this.settle(status);
  }

  event(raw: unknown): void {
    const status = readNotesStatus(raw);
    if (!status) return;
    this.#eventSeen = true;
    this.settle(status);
  }

  settle(status: NotesStatus): void {
    this.#status = status;
    for (const l of [...this.#listeners]) l();
  }

  subscribe(l: () => void): () => void {
    this.#listeners.add(l);
    return () => this.#listeners.delete(l);
  }
}
