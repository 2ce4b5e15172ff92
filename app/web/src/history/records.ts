// The rows of History as the page reads them from the program, checked field
// by field: anything the program sends that is not of the expected kind falls
// back to a harmless value instead of reaching the screen.

/** A history entry (`list_history`, snake-case keys as the program sends them). */
export interface HistoryEntry {
  id: string;
  created_at: string;
  last_seen_at: string;
  words: number;
  chars: number;
  pinned: boolean;
  preview: string;
  dictated: boolean;
  label: string | null;
  unread?: boolean;
}

export type RecordingStatus = "recording" | "completed";

/** A recording (`list_recordings`, camel-case keys). */
export interface Recording {
  id: string;
  startedAtMs: number;
  durationMs: number;
  bytes: number;
  status: RecordingStatus;
  source: string | null;
  language: string | null;
  entryId: string | null;
  preview: string | null;
  hasMore: boolean;
  pinned: boolean;
  label: string | null;
}

/** A deletion the program holds until the page carries it out, or carries out itself at exit. */
export type PendingDeletion =
  | { kind: "history_entry"; id: string }
  | { kind: "recording"; id: string }
  | { kind: "history_clear"; ids: string[] }
  | { kind: "recordings_clear"; ids: string[]; audioOnly: boolean };

type Raw = Record<string, unknown>;

const text = (v: unknown, fallback = ""): string => (typeof v === "string" ? v : fallback);
const textOrNull = (v: unknown): string | null => (typeof v === "string" ? v : null);
const count = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) && v >= 0 ? v : 0);
const flag = (v: unknown): boolean => v === true;

function rows(answer: unknown): Raw[] {
  if (!Array.isArray(answer)) throw new Error("the list is not a list");
  const seen = new Set<string>();
  const out: Raw[] = [];
  for (const row of answer) {
    if (typeof row !== "object" || row === null) continue;
    const id = (row as Raw).id;
    // Ids key the rows: an empty or repeated one would mix two rows up.
    if (typeof id !== "string" || id === "" || seen.has(id)) continue;
    seen.add(id);
    out.push(row as Raw);
  }
  return out;
}

export function readEntries(answer: unknown): HistoryEntry[] {
  return rows(answer).map((r) => {
    const entry: HistoryEntry = {
      id: r.id as string,
      created_at: text(r.created_at),
      last_seen_at: text(r.last_seen_at),
      words: count(r.words),
      chars: count(r.chars),
      pinned: flag(r.pinned),
      preview: text(r.preview),
      dictated: flag(r.dictated),
      label: textOrNull(r.label),
    };
    if (r.unread === true) entry.unread = true;
    return entry;
  });
}

const partialLists = new WeakSet<readonly unknown[]>();

/** Marks a list as the first part of one still loading: its rows and those that follow are one load. */
export function markPartial<T extends readonly unknown[]>(list: T): T {
  partialLists.add(list);
  return list;
}

export function isPartial(list: readonly unknown[]): boolean {
  return partialLists.has(list);
}

export function readRecordings(answer: unknown): Recording[] {
  return rows(answer).map((r) => ({
    id: r.id as string,
    startedAtMs: count(r.startedAtMs),
    durationMs: count(r.durationMs),
    bytes: count(r.bytes),
    status: r.status === "recording" ? "recording" : "completed",
    source: textOrNull(r.source),
    language: textOrNull(r.language),
    entryId: textOrNull(r.entryId),
    preview: textOrNull(r.preview),
    hasMore: flag(r.hasMore),
    pinned: flag(r.pinned),
    label: textOrNull(r.label),
  }));
}

/** Whether two flat records hold the same values (the rows' records are one level deep). */
export function sameRecord<T>(a: T, b: T): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  for (const key of keys) if ((a as Record<string, unknown>)[key] !== (b as Record<string, unknown>)[key]) return false;
  return true;
}

/** Whether two lists hold the same records in the same order, and both or neither is the start of a load. */
export function sameList<T>(a: readonly T[], b: readonly T[]): boolean {
  if (a === b) return true;
  if (a.length !== b.length || isPartial(a) !== isPartial(b)) return false;
  for (let i = 0; i < a.length; i += 1) if (!sameRecord(a[i], b[i])) return false;
  return true;
}

/** The ids of a search or to-clear answer; anything else counts as none. */
export function readIds(answer: unknown): string[] {
  if (!Array.isArray(answer)) throw new Error("the answer is not a list of ids");
  return answer.filter((id): id is string => typeof id === "string");
}
