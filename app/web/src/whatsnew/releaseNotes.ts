export interface ReleaseNote {
  text: string;
  group: string | null;
}

export interface ReleaseNotes {
  version: string;
  notes: ReleaseNote[];
}

/** The notes of the release this page is built for. */
export const RELEASE_NOTES: ReleaseNotes = {
  version: "0.9.1",
  notes: [
    { text: "Names of notes, files and devices now always show as plain text, however they are written.", group: null },
    { text: "Quitting from the window now saves pending changes before murrelet closes.", group: null },
    { text: "Arabic text in an English sentence, and English in Arabic, no longer jumbles the words around it.", group: null },
    { text: "A shortcut held by another app now shows one short notice instead of repeating it.", group: null },
    { text: "Expanding the pill twice in a row no longer makes the window flicker.", group: null },
    { text: "The window opens again on the pad after it was hidden from the settings.", group: null },
  ],
};
