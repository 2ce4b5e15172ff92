// A one-line summary of release notes for the About row: "2 features, 1 fix
// and 3 changes", counted from the first release's "###" groups.
import { translate } from "../i18n/current";

type Kind = "features" | "improvements" | "fixes" | "changes";

const GROUPS: Record<string, Kind> = { New: "features", Improved: "improvements", Fixed: "fixes" };
const ORDER: Kind[] = ["features", "improvements", "fixes", "changes"];

export interface NoteEntry {
  text: string;
  group: string | null;
}

/** The entries of the notes up to the next release's "## " heading. */
export function noteEntries(notes: string): NoteEntry[] {
  const entries: NoteEntry[] = [];
  let group: string | null = null;
  for (const line of notes.split(/\r?\n/u)) {
    if (/^[ \t]*## /u.test(line)) break;
    const heading = /^[ \t]*###[ \t]+(.*\S.*)$/u.exec(line);
    if (heading) {
      group = heading[1].trim();
      continue;
    }
    const item = /^[ \t]*[-*][ \t]+(.*\S.*)$/u.exec(line);
    if (item) {
      entries.push({ text: item[1].trim(), group });
      continue;
    }
    if (line.trim() !== "" && entries.length > 0) entries[entries.length - 1].text += ` ${line.trim()}`;
  }
  return entries;
}

/** The summary text, or null when the notes list no entries. */
export function summariseNotes(notes: string): string | null {
  const entries = noteEntries(notes);
  if (entries.length === 0) return null;
  const counts: Record<Kind, number> = { features: 0, improvements: 0, fixes: 0, changes: 0 };
  for (const entry of entries) counts[(entry.group !== null && GROUPS[entry.group]) || "changes"] += 1;
  const parts = ORDER.filter((kind) => counts[kind] > 0).map((kind) => translate(`about:updater.summary.${kind}`, { count: counts[kind] }));
  return parts.reduce((list, part, i) =>
    translate(i === parts.length - 1 ? "about:updater.summary.list.last" : "about:updater.summary.list.next", i === parts.length - 1 ? { list, last: part } : { list, next: part }),
  );
}
