import { useEffect, useSyncExternalStore } from "react";
import { seenHints, type SeenHints } from "../hints/seen";
import { RELEASE_NOTES, type ReleaseNote, type ReleaseNotes } from "./releaseNotes";

export interface WhatsNewState {
  version: string;
  entries: ReleaseNote[];
  unseen: boolean;
  markSeen: () => void;
}

export function whatsNewState(notes: ReleaseNotes, hints: SeenHints): WhatsNewState {
  const hasNotes = notes.version !== "" && notes.notes.length > 0;
  const stored = hints.seenValue("whatsNew");
  const unseen = !hasNotes ? false : stored === undefined ? hints.installState === "upgraded" : stored !== notes.version;
  return {
    version: notes.version,
    entries: notes.notes,
    unseen,
    markSeen: () => {
      if (hasNotes && hints.seenValue("whatsNew") !== notes.version) hints.markSeen("whatsNew", notes.version);
    },
  };
}

/** Groups consecutive entries with the same group; a group that comes back starts a new block. */
export function noteBlocks(entries: ReleaseNote[]): { group: string | null; entries: ReleaseNote[] }[] {
  const blocks: { group: string | null; entries: ReleaseNote[] }[] = [];
  for (const entry of entries) {
    const last = blocks.at(-1);
    if (last && last.group === entry.group) last.entries.push(entry);
    else blocks.push({ group: entry.group, entries: [entry] });
  }
  return blocks;
}

export function useWhatsNew(notes: ReleaseNotes = RELEASE_NOTES, hints: SeenHints = seenHints): WhatsNewState {
  useSyncExternalStore(
    (l) => hints.subscribe(l),
    () => hints.version,
  );
  useEffect(() => {
    // A first-time user never sees the mark.
    const hasNotes = notes.version !== "" && notes.notes.length > 0;
    if (hasNotes && hints.seenValue("whatsNew") === undefined && hints.installState === "fresh") {
      hints.markSeen("whatsNew", notes.version);
    }
  }, [notes, hints]);
  return whatsNewState(notes, hints);
}
