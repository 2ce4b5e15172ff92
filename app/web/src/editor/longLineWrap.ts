// Lines wrap, except in a pad that holds a line of a size no one reads as a
// line (minified data, a pasted dump): the editor would then measure the whole
// wrapped line on every key, holding the page for hundreds of milliseconds,
// where unwrapped it draws only the part in view.
import { StateField, type Text } from "@codemirror/state";
import { EditorView } from "@codemirror/view";

/** A line longer than this is shown unwrapped. */
export const WRAP_LINE_CHARS_MAX = 100_000;

/** Whether the text holds a line longer than the limit; a text shorter than it holds none. */
export function holdsGiantLine(doc: Text): boolean {
  if (doc.length <= WRAP_LINE_CHARS_MAX) return false;
  for (const line of doc.iterLines()) if (line.length > WRAP_LINE_CHARS_MAX) return true;
  return false;
}

const giantLine = StateField.define<boolean>({
  create: (state) => holdsGiantLine(state.doc),
  update(held, tr) {
    if (!tr.docChanged) return held;
    // Once held, it holds until the text is short enough that it cannot (a key
    // in such a pad never walks the whole text again).
    if (held) return tr.newDoc.length > WRAP_LINE_CHARS_MAX;
    let found = false;
    tr.changes.iterChangedRanges((_fromA, _toA, fromB, toB) => {
      if (found) return;
      for (let pos = fromB; pos <= toB && !found; ) {
        const line = tr.newDoc.lineAt(pos);
        found = line.length > WRAP_LINE_CHARS_MAX;
        pos = line.to + 1;
      }
    });
    return found;
  },
});

/** Wrapping as the pad shows it: on, unless a giant line is in the text. */
export function padLineWrapping() {
  return [giantLine, EditorView.contentAttributes.compute([giantLine], (state): Record<string, string> => (state.field(giantLine) ? {} : { class: "cm-lineWrapping" }))];
}
