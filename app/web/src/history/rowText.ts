// What a History row says: its title, its name and whether it has more to
// show, worked out from the entry or recording and the filter's query.
import { toPlainText, trimWhiteSpace } from "../pad/text";
import type { HistoryEntry, Recording } from "./records";

export interface Run {
  text: string;
  marked: boolean;
}

/** Cuts a text into runs, marking every occurrence of the query (no overlaps, left to right). */
export function splitMatches(text: string, query: string): Run[] {
  const q = query.trim().toLowerCase();
  const lower = text.toLowerCase();
  if (q === "" || text === "" || lower.length !== text.length) return [{ text, marked: false }];
  const runs: Run[] = [];
  let pos = 0;
  for (let at = lower.indexOf(q); at >= 0; at = lower.indexOf(q, at + q.length)) {
    if (at > pos) runs.push({ text: text.slice(pos, at), marked: false });
    runs.push({ text: text.slice(at, at + q.length), marked: true });
    pos = at + q.length;
  }
  if (pos < text.length || runs.length === 0) runs.push({ text: text.slice(pos), marked: false });
  return runs;
}

export function hasMatch(text: string, query: string): boolean {
  return splitMatches(text, query).some((r) => r.marked);
}

const containsQuery = (text: string | null | undefined, q: string) => typeof text === "string" && text.toLowerCase().includes(q);

function firstNonBlankLine(text: string): string {
  for (const line of text.split("\n")) if (/\S/u.test(line)) return line;
  return "";
}

const wordCount = (text: string) => {
  const t = trimWhiteSpace(text);
  return t === "" ? 0 : t.split(/\s+/u).length;
};

export interface EntryText {
  label: string;
  plainTitle: string;
  labelHidden: boolean;
  title: string;
  titleIsLabel: boolean;
  name: string;
  fullText: string | null;
  hasMore: boolean;
}

/** `unreadTitle` is the translated "Could not be read yet". */
export function entryText(entry: HistoryEntry, query: string, cachedText: string | null, unreadTitle: string): EntryText {
  const label = entry.label ?? "";
  const plainTitle = entry.unread ? unreadTitle : trimWhiteSpace(firstNonBlankLine(toPlainText(entry.preview)));
  const labelHidden = label !== "" && query.trim() !== "" && !hasMatch(label, query);
  const titleIsLabel = label !== "" && !labelHidden;
  const title = titleIsLabel ? label : plainTitle;
  const name = [...(label !== "" ? label : plainTitle)].slice(0, 40).join("");
  const fullText = cachedText === null ? null : toPlainText(cachedText);
  let hasMore: boolean;
  if (fullText !== null) hasMore = trimWhiteSpace(fullText) !== title;
  else {
    const basis = titleIsLabel ? title : firstNonBlankLine(entry.preview);
    hasMore = entry.preview.includes("\n") || [...title].length >= 80 || entry.words > wordCount(basis);
  }
  return { label, plainTitle, labelHidden, title, titleIsLabel, name, fullText, hasMore };
}

export interface RecordingText {
  previewPresent: boolean;
  absence: string;
  plainTitle: string;
  labelHidden: boolean;
  title: string;
  titleIsLabel: boolean;
}

/** `absence` is "Not transcribed." or "Nothing came back." by the recording's status, translated. */
export function recordingText(recording: Recording, query: string, texts: { notTranscribed: string; nothingCameBack: string }): RecordingText {
  const previewPresent = recording.preview !== null && recording.preview.trim() !== "";
  const absence = recording.status === "recording" ? texts.notTranscribed : texts.nothingCameBack;
  const plainTitle = previewPresent ? trimWhiteSpace(recording.preview!) : absence;
  const label = recording.label ?? "";
  const labelHidden = label !== "" && query.trim() !== "" && !hasMatch(label, query);
  const titleIsLabel = label !== "" && !labelHidden;
  return { previewPresent, absence, plainTitle, labelHidden, title: titleIsLabel ? label : plainTitle, titleIsLabel };
}

export interface FilterInput {
  query: string;
  pinnedOnly: boolean;
  matches: ReadonlySet<string> | null;
}

export function entryShows(entry: HistoryEntry, text: string | null, f: FilterInput): boolean {
  if (f.pinnedOnly && !entry.pinned) return false;
  const q = f.query.trim().toLowerCase();
  if (q === "") return true;
  return containsQuery(entry.label, q) || containsQuery(text ?? entry.preview, q) || (f.matches?.has(entry.id) ?? false);
}

export function recordingShows(recording: Recording, transcript: string | null, f: FilterInput): boolean {
  if (f.pinnedOnly && !recording.pinned) return false;
  const q = f.query.trim().toLowerCase();
  if (q === "") return true;
  return containsQuery(recording.label, q) || containsQuery(transcript ?? recording.preview ?? "", q) || (f.matches?.has(recording.id) ?? false);
}

const NAMED_LANGUAGES = new Set(["de", "fr", "el", "nl", "ur", "hi"]);

/** The language of a recording's meta line: a few by name, the rest as their code in capitals. */
export function languageLabel(code: string | null, uiLanguage: string): string | null {
  if (!code) return null;
  if (NAMED_LANGUAGES.has(code)) {
    try {
      const name = new Intl.DisplayNames([uiLanguage], { type: "language" }).of(code);
      if (name) return name;
    } catch {
      // falls through to the code
    }
  }
  return code.toUpperCase();
}

/** Widths of the trailing buttons a collapsed row's title fades under. */
export function fadeWidths(disclosable: boolean): { rest: number; full: number } {
  const n = disclosable ? 6 : 5;
  return { rest: disclosable ? 24 : 0, full: n * 24 + (n - 1) * 2 };
}
