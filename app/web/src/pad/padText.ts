// The pad's text as the page passes it around on each key: the editor's own
// immutable document, read out as one string only by whoever truly needs the
// whole of it (a save, a grammar check), and at most once per version. Its
// length, emptiness, counts, preview and slices cost no more than the edit
// did, so a key typed into a pad of many megabytes does no work that grows
// with the text.
import { Text, type ChangeDesc } from "@codemirror/state";
import { carryCounts, countDoc, type TextCounts } from "./counts";
import { previewLines } from "./text";

export class PadText {
  static readonly empty = new PadText(Text.empty, "");

  #string: string | null;
  #preview = new Map<number, string>();

  private constructor(
    readonly doc: Text,
    text: string | null,
  ) {
    this.#string = text;
  }

  /** A version of the editor's document; `edit`, the version before and the changes that made this one. */
  static ofDoc(doc: Text, edit?: { before: Text; changes: ChangeDesc }): PadText {
    // Counted now, from the version before, while that costs no more than the edit.
    if (edit) carryCounts(edit.before, edit.changes, doc);
    return doc.length === 0 ? PadText.empty : new PadText(doc, null);
  }

  /** A text the page has as a string (read from disk, replaced whole). */
  static of(text: string): PadText {
    // The document ends lines at "\n" only, as the editor does: a text with "\r" is read out anew.
    return text === "" ? PadText.empty : new PadText(Text.of(text.split(/\r\n?|\n/)), text.includes("\r") ? null : text);
  }

  get length(): number {
    return this.doc.length;
  }

  /** The whole text: read out of the document once, on first need. */
  toString(): string {
    if (this.#string === null) this.#string = this.doc.toString();
    return this.#string;
  }

  /** Nothing but white space (or nothing). */
  get blank(): boolean {
    return this.counts().words === 0;
  }

  counts(): TextCounts {
    return countDoc(this.doc);
  }

  slice(from: number, to: number): string {
    return this.doc.sliceString(Math.max(0, from), Math.min(to, this.doc.length));
  }

  /** The first line with words, without Markdown marks, cut at `limit` characters. */
  preview(limit = 80): string {
    let known = this.#preview.get(limit);
    if (known === undefined) {
      known = previewLines(this.doc.iterLines(), limit);
      this.#preview.set(limit, known);
    }
    return known;
  }

  /** The same text as a string, without reading this one out unless the lengths agree. */
  equals(text: string): boolean {
    return text.length === this.length && text === this.toString();
  }
}
