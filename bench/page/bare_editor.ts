// The anchor of the large-pad benchmark: CodeMirror 6 with Markdown, history,
// the standard key bindings and line wrapping, and nothing of our own.
import { defaultKeymap, history, historyKeymap } from "@codemirror/commands";
import { markdown } from "@codemirror/lang-markdown";
import { EditorState } from "@codemirror/state";
import { EditorView, keymap } from "@codemirror/view";

const view = new EditorView({
  parent: document.getElementById("editor")!,
  state: EditorState.create({
    doc: "",
    extensions: [history(), keymap.of([...historyKeymap, ...defaultKeymap]), markdown(), EditorView.lineWrapping],
  }),
});

// The benchmark puts its text in and reads the length back.
(window as unknown as { __bareEditor: unknown }).__bareEditor = {
  setText(text: string) {
    // The caret ends in view, as the pad's does: keys are typed where they show.
    view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text }, selection: { anchor: text.length }, scrollIntoView: true });
    view.focus();
  },
  length: () => view.state.doc.length,
};
