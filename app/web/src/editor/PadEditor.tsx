// The pad's text editor: one code-editor view configured for Markdown, with
// the operations the rest of the page uses (`PadEditorHandle`).
import { defaultKeymap, history, historyKeymap, redo, selectAll, standardKeymap, undo, undoDepth } from "@codemirror/commands";
import { openSearchPanel, search, SearchQuery, setSearchQuery, getSearchQuery, searchPanelOpen } from "@codemirror/search";
import { Compartment, EditorSelection, EditorState, Prec, Transaction, type Extension } from "@codemirror/state";
import { EditorView, highlightSpecialChars, keymap, placeholder as placeholderExt } from "@codemirror/view";
import { useEffect, useRef, useState, type MutableRefObject } from "react";
import { useTranslation } from "react-i18next";
import { invokeCommand } from "../bridge/bridge";
import { translate } from "../i18n/current";
import { keyEditsText } from "../feedback/lockNotice";
import { normalizeLineEndings } from "../pad/text";
import type { PadEditorPort, Selection } from "../pad/padStore";
import { DictationDriver, dictationExtensions, dictationInsert, type Span } from "./dictation";
import { directionPlugin } from "./lineDirection";
import { padLineWrapping } from "./longLineWrap";
import { EditorScrollbar } from "./EditorScrollbar";
import { markdownState, markdownTransaction, wordAtSelection, wordRangeAtSelection, type MarkdownCommand, type MarkdownState } from "./formatting";
import { choosePasteText } from "./htmlToMarkdown";
import { markdownSet } from "./markdownDisplay";
import { createSearchPanel, markOpenExpanded, panelHandle } from "./SearchPanel";
import type { GrammarIssue } from "../grammar/adapter";
import { issueAt, issueExtensions, issuesChanged, placedIssues, placeIssues, revealField, safeFixes, setIssues, setReveal, type PlacedIssue } from "../grammar/issueLayer";
import { SuggestionPopover, type OpenSuggestion } from "../grammar/SuggestionPopover";
import type { RepairEdit } from "../repair/validate";
import { PadText } from "../pad/padText";


/** Events of the text that go no further than the editor (see where they are stopped). */
const EDITOR_ONLY_EVENTS = ["keypress", "keyup", "input", "beforeinput", "textInput"] as const;

export interface PadEditorHandle extends PadEditorPort {
  focusEnd(): void;
  focus(): void;
  replaceAll(text: string, selection?: Partial<Selection>): boolean;
  openSearch(): void;
  openReplace(): void;
  openSearchWithSelection(): void;
  openReplaceWithSelection(): void;
  hasSelection(): boolean;
  canUndo(): boolean;
  isEmpty(): boolean;
  undo(): void;
  selectAll(): void;
  cut(): void;
  copy(): Promise<void>;
  paste(): Promise<void>;
  pasteAsPlainText(): Promise<void>;
  markdownState(): MarkdownState | null;
  applyMarkdown(command: MarkdownCommand): void;
  placeCaretAtPoint(x: number, y: number): void;
  wordAtSelection(): string | null;
  /** Replaces the word at the selection when it still reads `word`; undefined while locked. */
  replaceWordAtSelection(word: string, replacement: string): boolean | undefined;
  issues(): PlacedIssue[];
  /** Answers undefined while the pad is locked (the user is told). */
  applyIssue(placed: PlacedIssue, options?: { keepSelection?: boolean; replacement?: string }): boolean | undefined;
  revealIssue(placed: PlacedIssue | null, bottomLimit?: number | null): void;
  endIssueReveal(): void;
  fixAll(): number;
  issueAtSelection(): PlacedIssue | null;
  applyRepair(edits: Pick<RepairEdit, "from" | "to" | "replacement">[]): boolean;
  revertRepair(text: string, spans: Span[]): void;
  /** `at`: where "continue" goes on (the end of the text's last words when absent). */
  beginDictationSession(mode?: "caret" | "end" | "continue", at?: number): void;
  insertDictationText(text: string, options?: { detached?: boolean }): void;
  caretChosen(): boolean;
  forgetCaretChoice(): void;
  forgetDictationSession(): void;
  dictationSessionRange(): Span | null;
  removeDictationSession(): { from: number; text: string; restored: string } | null;
  clearUnseenDivider(): void;
  revealUnseenDivider(): boolean;
}

export interface PadEditorProps {
  initialText: string;
  ready: boolean;
  /** Each version of the text; read it out as a string only where the whole is needed. */
  onChange: (text: PadText) => void;
  onWholeDocumentTransition: (previous: string) => void;
  writeClipboard?: (text: string) => Promise<boolean>;
  locked?: boolean;
  onEditBlocked: () => void;
  contentMayLeave?: boolean;
  dictationGuidanceActive?: boolean;
  sessionActive?: boolean;
  padOnScreen?: boolean;
  spellcheckLanguage?: string | null;
  handleRef: MutableRefObject<PadEditorHandle | null>;
  /** The grammar checker's issues and the text they were found in. */
  issues?: GrammarIssue[];
  issuesFor?: string;
  onIssuesChange?: (list: PlacedIssue[]) => void;
  onAddToDictionary?: (word: string) => void;
  onIgnoreIssue?: (placed: PlacedIssue) => void;
}

const CARET_EVENTS = ["select", "input", "delete", "move", "undo", "redo"];

/** The same issues in the same order, wherever the text moved them. */
function sameIssues(a: readonly PlacedIssue[], b: readonly PlacedIssue[]): boolean {
  return a.length === b.length && a.every((p, i) => p.issue === b[i].issue);
}

/** An issue as the editor holds it now (the caller's copy may predate edits that moved it), or null once gone. */
function whereNow(state: EditorState, placed: PlacedIssue): PlacedIssue | null {
  const list = placedIssues(state);
  return list.find((p) => p.issue === placed.issue) ?? list.find((p) => p.issue.id === placed.issue.id) ?? null;
}
const BLOCKED_EVENTS = ["input", "delete", "move", "undo", "redo"];

/** The toolkit's replace-all announcement, in the page's words. */
const replaceAnnouncement = EditorState.transactionFilter.of((tr) => {
  const announce = tr.effects.find((e) => e.is(EditorView.announce));
  if (!announce) return tr;
  // The toolkit says "replaced N matches." whatever N is.
  const m = /^replaced (\d+) matches\.?$/.exec(announce.value as string);
  if (!m) return tr;
  const effects = tr.effects.filter((e) => e !== announce).concat(EditorView.announce.of(translate("editor:search.replacedMatches", { count: Number(m[1]) })));
  return [{ changes: tr.changes, selection: tr.selection, effects, annotations: tr.annotation(dictationInsert) ? [dictationInsert.of(true)] : [], userEvent: tr.annotation(Transaction.userEvent), scrollIntoView: tr.scrollIntoView }];
});

function baseTheme(): Extension {
  return EditorView.theme({
    "&": { height: "100%", fontFamily: "var(--font-sans)", fontSize: "14px", color: "var(--color-ink)", backgroundColor: "transparent" },
    "&.cm-focused": { outline: "none" },
    ".cm-scroller": { lineHeight: "1.6", overflowY: "auto", scrollbarWidth: "none", fontFamily: "inherit" },
    ".cm-content": { maxWidth: "80ch", margin: "0 auto", padding: "16px 20px 24px", caretColor: "var(--color-ink)" },
    ".cm-cursor": { borderLeftColor: "var(--color-ink)" },
    "&.cm-focused .cm-selectionBackground, .cm-content ::selection": { backgroundColor: "var(--color-selection, rgba(80,120,255,0.25))" },
    ".cm-selectionBackground": { backgroundColor: "var(--color-selection-inactive, rgba(120,120,120,0.2))" },
    ".cm-placeholder": { color: "var(--color-ink-faint)" },
    ".cm-gutters": { display: "none" },
    ".cm-panels-bottom": { border: "none", backgroundColor: "transparent", bottom: "12px !important", display: "flex", justifyContent: "center" },
  });
}

/** The text gives up the keyboard: no focus, and no part of the document's selection left in it. */
function giveUpKeyboard(view: EditorView): void {
  const selection = document.getSelection();
  if (selection && selection.rangeCount > 0 && view.contentDOM.contains(selection.anchorNode)) selection.removeAllRanges();
  if (view.contentDOM.contains(document.activeElement)) (document.activeElement as HTMLElement).blur();
}

export function PadEditor(props: PadEditorProps) {
  const { i18n } = useTranslation();
  const host = useRef<HTMLDivElement | null>(null);
  const viewRef = useRef<EditorView | null>(null);
  const propsRef = useRef(props);
  propsRef.current = props;
  const initialised = useRef(false);
  const caretChosen = useRef(false);
  const compartments = useRef({ phrases: new Compartment(), spell: new Compartment(), lock: new Compartment(), offScreen: new Compartment(), placeholder: new Compartment(), clipboard: new Compartment() });
  const dictation = useRef<DictationDriver | null>(null);
  const freshState = useRef<((doc: string) => EditorState) | null>(null);
  const [shownView, setShownView] = useState<EditorView | null>(null);
  const wasLocked = useRef(props.locked ?? false);
  const phrasesLanguage = useRef(i18n.language);
  const [suggestion, setSuggestion] = useState<OpenSuggestion | null>(null);
  const suggestionRef = useRef<OpenSuggestion | null>(null);
  suggestionRef.current = suggestion;

  if (!dictation.current) {
    dictation.current = new DictationDriver(() => viewRef.current, {
      padOnScreen: () => propsRef.current.padOnScreen ?? true,
      windowFocused: () => document.hasFocus(),
      sessionActive: () => propsRef.current.sessionActive ?? false,
    });
  }

  // The toolkit's phrases and the content's label, in the interface language.
  function phrases(): Extension {
    return [
      EditorView.contentAttributes.of({ "aria-label": translate("editor:padLabel"), "aria-multiline": "true" }),
      EditorState.phrases.of({
      "Selection deleted": translate("editor:phrases.selectionDeleted"),
      "current match": translate("editor:phrases.currentMatch"),
      "on line": translate("editor:phrases.onLine"),
      "replaced match on line $": translate("editor:phrases.replacedMatchOnLine", { line: "$" }),
      "Control character": translate("editor:phrases.controlCharacter"),
      }),
    ];
  }

  function spellcheck(): Extension {
    const lang = propsRef.current.spellcheckLanguage;
    return lang ? EditorView.contentAttributes.of({ spellcheck: "true", lang }) : [];
  }

  function placeholderText(): Extension {
    const p = propsRef.current;
    if (p.dictationGuidanceActive) return [];
    return placeholderExt(translate(p.contentMayLeave ? "editor:placeholder.mayLeave" : "editor:placeholder.stays"));
  }

  function lockSet(): Extension {
    if (!propsRef.current.locked) return [];
    const blocked = () => propsRef.current.onEditBlocked();
    return [
      EditorView.editable.of(false),
      EditorView.contentAttributes.of({ tabindex: "0" }),
      EditorView.theme({ ".cm-cursor": { display: "none" } }),
      EditorState.transactionFilter.of((tr) => {
        if (tr.docChanged && !tr.annotation(dictationInsert) && BLOCKED_EVENTS.some((e) => tr.isUserEvent(e))) {
          queueMicrotask(blocked);
          return [];
        }
        return tr;
      }),
      Prec.highest(
        EditorView.domEventHandlers({
          keydown(e) {
            if (!keyEditsText(e)) return false;
            e.preventDefault();
            blocked();
            return true;
          },
          paste(e) {
            e.preventDefault();
            blocked();
            return true;
          },
          cut(e) {
            e.preventDefault();
            blocked();
            return true;
          },
          drop(e) {
            e.preventDefault();
            blocked();
            return true;
          },
        }),
      ),
    ];
  }

  // While the pad is not on screen (the window is a pill, or another screen
  // covers it) nothing the user does reaches the text: the engine edits
  // wherever the document's selection is, focused or not, shown or not, so the
  // content stops being editable and the toolkit's own keys, paste and drop
  // stop too. Dictation and repair still write into it.
  function offScreenSet(): Extension {
    if (propsRef.current.padOnScreen ?? true) return [];
    return [EditorState.readOnly.of(true), EditorView.editable.of(false)];
  }

  function clipboardKeys(): Extension {
    const write = propsRef.current.writeClipboard;
    if (!write) return [];
    const copyOut = (view: EditorView, cut: boolean) => {
      if (cut && view.state.readOnly) return false;
      const text = view.state.selection.ranges
        .filter((r) => !r.empty)
        .map((r) => view.state.sliceDoc(r.from, r.to))
        .join("\n");
      if (text === "") return false;
      void write(text).then(
        (ok) => {
          if (ok) {
            if (cut) view.dispatch(view.state.replaceSelection(""), { userEvent: "delete.cut" });
            return;
          }
          view.focus();
          document.execCommand("copy");
        },
        () => {
          view.focus();
          document.execCommand("copy");
        },
      );
      return true;
    };
    return Prec.highest(
      keymap.of([
        { key: "Mod-c", run: (v) => copyOut(v, false) },
        { key: "Mod-x", run: (v) => copyOut(v, true) },
      ]),
    );
  }

  useEffect(() => {
    const c = compartments.current;
    const swallow = () => true;
    const pasteHandler = EditorView.domEventHandlers({
      paste(event, view) {
        if (view.state.readOnly || !event.clipboardData) return false;
        const plain = normalizeLineEndings(event.clipboardData.getData("text/plain") ?? "");
        const html = event.clipboardData.getData("text/html") ?? "";
        const chosen = choosePasteText(plain, html);
        if (chosen === "" && plain === "") return false;
        event.preventDefault();
        view.dispatch(view.state.replaceSelection(chosen), { scrollIntoView: true, userEvent: "input.paste" });
        return true;
      },
    });
    // Every extension of the view, in order; the swappable sets start from the current inputs.
    const extensions = (): Extension[] => [
      // The lock comes first: its refusals run before any key binding (cutting included) and paste handler.
      c.lock.of(lockSet()),
      c.offScreen.of(offScreenSet()),
      Prec.highest(
        keymap.of(["Mod-Shift-c", "Mod-Shift-k", "Mod-Shift-v", "Mod-Shift-Space"].map((key) => ({ key, run: swallow, preventDefault: true }))),
      ),
      history(),
      EditorView.domEventHandlers({
        beforeinput(e, v) {
          if (e.inputType === "historyUndo") return undo(v);
          if (e.inputType === "historyRedo") return redo(v);
          return false;
        },
      }),
      keymap.of([{ key: "Mod-Shift-z", run: redo, preventDefault: true }, ...historyKeymap, ...defaultKeymap.filter((b) => b.key !== "Tab" && b.key !== "Shift-Tab"), ...standardKeymap]),
      padLineWrapping(),
      EditorView.perLineTextDirection.of(true),
      directionPlugin,
      highlightSpecialChars(),
      pasteHandler,
      EditorView.clipboardOutputFilter.of((text) => text),
      search({ top: false, createPanel: createSearchPanel }),
      replaceAnnouncement,
      // The open search panel registers itself as an Escape-dismissible layer.
      markdownSet((url) => {
        invokeCommand("plugin:opener|open_url", { url }).catch((e: unknown) => console.warn(`could not open ${url}`, e));
      }),
      dictationExtensions(),
      issueExtensions(() => suggestionRef.current?.placed.issue.id ?? null),
      EditorView.domEventHandlers({
        mousedown: () => {
          if (suggestionRef.current) setSuggestion(null);
          return false;
        },
        click: (event, view) => {
          if (event.detail !== 1 || event.button !== 0) return false;
          // After the editor has placed the caret for this click.
          requestAnimationFrame(() => openSuggestionAtCaret(view));
          return false;
        },
      }),
      baseTheme(),
      EditorState.allowMultipleSelections.of(false),
      c.clipboard.of(clipboardKeys()),
      c.phrases.of(phrases()),
      c.spell.of(spellcheck()),
      c.placeholder.of(placeholderText()),
      EditorView.updateListener.of((u) => {
        if (issuesChanged(u.startState, u.state)) {
          const before = placedIssues(u.startState);
          const after = placedIssues(u.state);
          // Issues that only moved with the text are not news: the frame is told when issues come or go,
          // and an issue acted on is looked up where it is now.
          if (!sameIssues(before, after)) propsRef.current.onIssuesChange?.(after);
        }
        const open = suggestionRef.current;
        if (open && (u.docChanged || (u.selectionSet && !withinIssue(u.state.selection.main, open.placed)))) setSuggestion(null);
        for (const tr of u.transactions) {
          dictation.current?.observe(tr);
          noteCaretChoice(tr);
        }
        if (!initialised.current || !u.docChanged) return;
        propsRef.current.onChange(PadText.ofDoc(u.state.doc, { before: u.startState.doc, changes: u.changes }));
        const start = u.startState;
        const sel = start.selection.main;
        // The text before is read only when the whole of it was selected and replaced.
        if (sel.from === 0 && sel.to === start.doc.length && sel.to > 0 && u.transactions.some((t) => !t.annotation(dictationInsert) && t.docChanged)) {
          const before = start.doc.toString();
          if (before.trim() !== "") propsRef.current.onWholeDocumentTransition(before);
        }
      }),
      EditorView.domEventHandlers({
        scroll: () => void dictation.current?.scrolled(),
      }),
    ];
    // Until the pad's text is read the editor takes no input: what was typed
    // would be replaced by the text read. The ready state below drops this.
    const waiting = [EditorState.readOnly.of(true), EditorView.editable.of(false)];
    const view = new EditorView({ parent: host.current!, state: EditorState.create({ doc: "", extensions: [waiting, extensions()] }) });
    viewRef.current = view;
    setShownView(view);
    freshState.current = (doc) => EditorState.create({ doc, selection: EditorSelection.cursor(doc.length), extensions: extensions() });
    // A scroll right after the user's own wheel, touch, press or key anywhere in the page stops following dictated text.
    const userAction = () => dictation.current?.userAction();
    const userEvents = ["wheel", "touchmove", "pointerdown", "keydown"] as const;
    for (const name of userEvents) window.addEventListener(name, userAction, { capture: true, passive: true });
    // The page's root (React's) hears every event of every element, and has no
    // handler for these ones of the text: its pass over them took about a
    // millisecond of each key typed into a large pad. The editor's own handlers
    // are on the text itself and still hear them; the key-down still bubbles,
    // for the page's shortcuts.
    const keepToEditor = (event: Event) => event.stopPropagation();
    for (const name of EDITOR_ONLY_EVENTS) view.contentDOM.addEventListener(name, keepToEditor);

    function noteCaretChoice(tr: Transaction) {
      if (tr.annotation(dictationInsert)) return;
      if (CARET_EVENTS.some((e) => tr.isUserEvent(e))) caretChosen.current = true;
      else if (tr.selection) caretChosen.current = false;
      if (tr.docChanged && tr.startState.doc.length > 0 && tr.changes.touchesRange(0, tr.startState.doc.length) === "cover") caretChosen.current = false;
    }

    const handle: PadEditorHandle = {
      focusEnd: () => {
        const v = viewRef.current;
        if (!v) return;
        v.focus();
        v.dispatch({ selection: EditorSelection.cursor(v.state.doc.length), scrollIntoView: true });
      },
      focus: () => viewRef.current?.focus(),
      text: () => viewRef.current?.state.doc.toString() ?? "",
      selection: () => {
        const s = viewRef.current?.state.selection.main;
        return s ? { anchor: s.anchor, head: s.head } : { anchor: 0, head: 0 };
      },
      replaceAll: (text, selection) => {
        const v = viewRef.current;
        if (!v) return false;
        const anchor = Math.min(selection?.anchor ?? text.length, text.length);
        const head = Math.min(selection?.head ?? anchor, text.length);
        v.dispatch({
          changes: { from: 0, to: v.state.doc.length, insert: text },
          selection: EditorSelection.single(anchor, head),
          scrollIntoView: true,
          effects: dictation.current!.endRange(),
          annotations: dictationInsert.of(true),
        });
        caretChosen.current = false;
        return v.state.doc.toString() === text;
      },
      openSearch: () => openSearch(false, false),
      openReplace: () => openSearch(true, false),
      openSearchWithSelection: () => openSearch(false, true),
      openReplaceWithSelection: () => openSearch(true, true),
      hasSelection: () => !(viewRef.current?.state.selection.main.empty ?? true),
      canUndo: () => (viewRef.current ? undoDepth(viewRef.current.state) > 0 : false),
      isEmpty: () => (viewRef.current?.state.doc.length ?? 0) === 0,
      undo: () => void (viewRef.current && undo(viewRef.current)),
      selectAll: () => void (viewRef.current && selectAll(viewRef.current)),
      cut: () => {
        viewRef.current?.focus();
        document.execCommand("cut");
      },
      copy: async () => {
        const v = viewRef.current;
        if (!v) return;
        v.focus();
        const s = v.state.selection.main;
        const text = v.state.sliceDoc(s.from, s.to);
        const write = propsRef.current.writeClipboard;
        let ok = false;
        if (write && text !== "") ok = await write(text).catch(() => false);
        if (!ok) document.execCommand("copy");
      },
      paste: async () => {
        const v = viewRef.current;
        if (!v) return;
        v.focus();
        try {
          const items = await navigator.clipboard.read();
          const data = new DataTransfer();
          for (const item of items) {
            for (const type of ["text/plain", "text/html"]) {
              if (!item.types.includes(type)) continue;
              const text = await (await item.getType(type)).text();
              if (text !== "") data.setData(type, text);
            }
          }
          if (data.types.length === 0) return plainPaste();
          v.contentDOM.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
        } catch (error) {
          console.warn("rich clipboard read unavailable, pasting as plain text", error);
          await plainPaste();
        }
      },
      pasteAsPlainText: () => plainPaste(),
      markdownState: () => (viewRef.current && !propsRef.current.locked ? markdownState(viewRef.current.state) : null),
      applyMarkdown: (command) => {
        const v = viewRef.current;
        if (!v) return;
        if (propsRef.current.locked) {
          propsRef.current.onEditBlocked();
          return;
        }
        const spec = markdownTransaction(v.state, command);
        if (spec) v.dispatch(spec);
        v.focus();
      },
      placeCaretAtPoint: (x, y) => {
        const v = viewRef.current;
        if (!v) return;
        const pos = v.posAtCoords({ x, y });
        if (pos === null) return;
        const s = v.state.selection.main;
        if (!s.empty && pos >= s.from && pos <= s.to) return;
        v.dispatch({ selection: EditorSelection.cursor(pos), userEvent: "select.pointer" });
      },
      wordAtSelection: () => (viewRef.current ? wordAtSelection(viewRef.current.state) : null),
      replaceWordAtSelection: (word, replacement) => {
        const v = viewRef.current;
        if (propsRef.current.locked) {
          propsRef.current.onEditBlocked();
          return undefined;
        }
        const range = v ? wordRangeAtSelection(v.state) : null;
        if (!v || !range || v.state.sliceDoc(range.from, range.to) !== word) return false;
        v.dispatch({
          changes: { from: range.from, to: range.to, insert: replacement },
          selection: EditorSelection.cursor(range.from + replacement.length),
          scrollIntoView: true,
          userEvent: "input.complete",
        });
        return true;
      },
      issues: () => (viewRef.current ? placedIssues(viewRef.current.state) : []),
      applyIssue: (given, options = {}) => {
        const v = viewRef.current;
        if (propsRef.current.locked) {
          propsRef.current.onEditBlocked();
          return undefined;
        }
        const placed = v ? whereNow(v.state, given) : null;
        if (!placed) return false;
        if (!v || placed.to > v.state.doc.length || placed.to <= placed.from) return false;
        const insert = options.replacement ?? placed.issue.replacement;
        const end = placed.from + insert.length;
        v.dispatch({
          changes: { from: placed.from, to: placed.to, insert },
          selection: options.keepSelection ? undefined : EditorSelection.cursor(end),
          effects: options.keepSelection ? EditorView.scrollIntoView(placed.from, { y: "nearest" }) : undefined,
          scrollIntoView: !options.keepSelection,
          userEvent: "input.complete",
        });
        if (insert !== "") dictation.current!.washSpans([{ from: placed.from, to: end }]);
        return true;
      },
      revealIssue: (given, bottomLimit) => {
        const v = viewRef.current;
        if (!v) return;
        const current = v.state.field(revealField);
        const placed = given ? whereNow(v.state, given) : null;
        if (!placed) {
          v.dispatch({ effects: setReveal.of({ range: null, room: current.room }) });
          return;
        }
        if (placed.to <= placed.from || placed.to > v.state.doc.length) return;
        const box = v.scrollDOM.getBoundingClientRect();
        const limit = bottomLimit == null ? box.bottom : Math.min(Math.max(bottomLimit, box.top), box.bottom);
        const room = Math.max(current.room, Math.round(box.bottom - limit));
        const start = v.coordsAtPos(placed.from);
        const end = v.coordsAtPos(placed.to);
        const visible = start !== null && end !== null && start.top >= box.top + 8 && end.bottom <= limit - 8;
        const margin = Math.max(8, Math.round((limit - box.top) / 3));
        v.dispatch({
          effects: [setReveal.of({ range: { from: placed.from, to: placed.to }, room }), ...(visible ? [] : [EditorView.scrollIntoView(placed.from, { y: "start", yMargin: margin })])],
        });
      },
      endIssueReveal: () => viewRef.current?.dispatch({ effects: setReveal.of({ range: null, room: 0 }) }),
      fixAll: () => {
        const v = viewRef.current;
        if (propsRef.current.locked) {
          propsRef.current.onEditBlocked();
          return 0;
        }
        if (!v) return 0;
        const taken = safeFixes(v.state);
        if (taken.length === 0) return 0;
        const changes = v.state.changes(taken.map((p) => ({ from: p.from, to: p.to, insert: p.issue.replacement })));
        v.dispatch({ changes, userEvent: "input.complete" });
        const spans: Span[] = [];
        for (const p of taken) if (p.issue.replacement !== "") spans.push({ from: changes.mapPos(p.from, -1), to: changes.mapPos(p.to, 1) });
        dictation.current!.washSpans(spans);
        return taken.length;
      },
      issueAtSelection: () => (viewRef.current ? issueAt(viewRef.current.state) : null),
      applyRepair: (edits) => {
        const v = viewRef.current;
        if (!v) return false;
        const changes = v.state.changes(edits.map((e) => ({ from: e.from, to: e.to, insert: e.replacement })));
        v.dispatch({ changes, annotations: dictationInsert.of(true), scrollIntoView: true });
        const spans: Span[] = [];
        for (const e of edits) spans.push({ from: changes.mapPos(e.from, -1), to: changes.mapPos(e.to, 1) });
        dictation.current!.washSpans(spans);
        return true;
      },
      revertRepair: (text, spans) => {
        const v = viewRef.current;
        if (!v) return;
        v.dispatch({ changes: { from: 0, to: v.state.doc.length, insert: text }, annotations: dictationInsert.of(true), scrollIntoView: true });
        dictation.current!.washSpans(spans);
      },
      beginDictationSession: (mode, at) => dictation.current!.begin(mode, at),
      insertDictationText: (text, options) => dictation.current!.insert(normalizeLineEndings(text), options),
      caretChosen: () => caretChosen.current,
      forgetCaretChoice: () => {
        caretChosen.current = false;
      },
      forgetDictationSession: () => dictation.current!.forget(),
      dictationSessionRange: () => dictation.current!.range(),
      removeDictationSession: () => dictation.current!.remove(),
      clearUnseenDivider: () => dictation.current!.clearDivider(),
      revealUnseenDivider: () => dictation.current!.revealDivider(),
    };

    function withinIssue(sel: { from: number; to: number }, placed: PlacedIssue): boolean {
      return sel.from >= placed.from && sel.to <= placed.to;
    }

    function openSuggestionAtCaret(v: EditorView) {
      const s = v.state.selection.main;
      if (!s.empty) return;
      const placed = placedIssues(v.state).find((p) => p.from <= s.head && s.head <= p.to);
      if (!placed) return;
      const at = v.coordsAtPos(placed.from);
      if (!at) return;
      setSuggestion({ placed, rect: { left: at.left, top: at.top, bottom: at.bottom } });
    }

    function openSearch(expand: boolean, seedWhole: boolean) {
      const v = viewRef.current;
      if (!v) return;
      v.focus();
      const s = v.state.selection.main;
      const selected = v.state.sliceDoc(s.from, s.to);
      const wasOpen = searchPanelOpen(v.state);
      if (!wasOpen) {
        if (expand) markOpenExpanded(v);
        if (!seedWhole && selected !== "" && selected.length <= 100) {
          const q = getSearchQuery(v.state);
          v.dispatch({ effects: setSearchQuery.of(new SearchQuery({ search: selected.replace(/\n/g, "\\n"), replace: q.replace, caseSensitive: q.caseSensitive, regexp: q.regexp, wholeWord: q.wholeWord })) });
        }
        openSearchPanel(v);
      } else {
        const h = panelHandle(v);
        if (expand) h?.expand();
        else h?.focusFind();
      }
      if (seedWhole) v.dispatch({ effects: setSearchQuery.of(new SearchQuery({ search: selected })) });
    }

    async function plainPaste() {
      const v = viewRef.current;
      if (!v) return;
      v.focus();
      let text = "";
      try {
        const read = await invokeCommand<unknown>("plugin:clipboard-manager|read_text");
        text = typeof read === "string" ? normalizeLineEndings(read) : "";
      } catch (error) {
        console.warn("could not read the clipboard", error);
        return;
      }
      if (text === "") return;
      v.dispatch(v.state.replaceSelection(text), { scrollIntoView: true, userEvent: "input.paste" });
    }

    props.handleRef.current = handle;
    return () => {
      for (const name of userEvents) window.removeEventListener(name, userAction, { capture: true });
      for (const name of EDITOR_ONLY_EVENTS) view.contentDOM.removeEventListener(name, keepToEditor);
      dictation.current?.dispose();
      view.destroy();
      viewRef.current = null;
      setShownView(null);
      props.handleRef.current = null;
    };
    // The view lives as long as the component.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // The initial text goes in once, the first time the pad is ready, as a new
  // state: nothing from before (undo steps included) survives it.
  useEffect(() => {
    const v = viewRef.current;
    if (!v || !props.ready || initialised.current || !freshState.current) return;
    v.setState(freshState.current(props.initialText));
    initialised.current = true;
    props.onChange(PadText.ofDoc(v.state.doc));
  }, [props.ready, props.initialText, props]);

  // Swap the sets that follow the inputs and the interface language.
  useEffect(() => {
    const v = viewRef.current;
    if (!v) return;
    const c = compartments.current;
    const hadFocus = v.hasFocus;
    // New phrases make the toolkit redraw the whole editor, which loses the
    // scroll position: they change only with the language.
    const languageChanged = phrasesLanguage.current !== i18n.language;
    phrasesLanguage.current = i18n.language;
    v.dispatch({
      effects: [
        ...(languageChanged ? [c.phrases.reconfigure(phrases())] : []),
        c.spell.reconfigure(spellcheck()),
        c.lock.reconfigure(lockSet()),
        c.offScreen.reconfigure(offScreenSet()),
        c.placeholder.reconfigure(placeholderText()),
        c.clipboard.reconfigure(clipboardKeys()),
      ],
    });
    const onScreen = props.padOnScreen ?? true;
    if (!onScreen) giveUpKeyboard(v);
    const locked = props.locked ?? false;
    const lockChanged = locked !== wasLocked.current;
    wasLocked.current = locked;
    if (!lockChanged || !onScreen) return;
    const nothingElseFocused = document.activeElement === document.body || document.activeElement === null;
    if (hadFocus || (!locked && document.hasFocus() && nothingElseFocused)) v.focus();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.locked, props.padOnScreen, props.contentMayLeave, props.dictationGuidanceActive, props.spellcheckLanguage, props.writeClipboard, i18n.language]);

  useEffect(() => {
    if (!props.sessionActive) dictation.current?.sessionEnded();
  }, [props.sessionActive]);

  // The checker's issues enter the layer only when they were found in the text shown now.
  useEffect(() => {
    const v = viewRef.current;
    if (!v) return;
    const list = placeIssues(v.state, props.issues ?? [], props.issuesFor ?? "");
    if (list === null || (list.length === 0 && placedIssues(v.state).length === 0)) return;
    v.dispatch({ effects: setIssues.of(list) });
  }, [props.issues, props.issuesFor, props.ready]);

  return (
    <div className="pad-editor-frame">
      <div className="pad-editor" ref={host} data-private="" data-testid="pad-editor" />
      <EditorScrollbar view={shownView} />
      {suggestion && (
        <SuggestionPopover
          open={suggestion}
          locked={props.locked ?? false}
          onApply={(replacement) => {
            props.handleRef.current?.applyIssue(suggestion.placed, { replacement });
            setSuggestion(null);
          }}
          onAddWord={() => {
            props.onAddToDictionary?.(suggestion.placed.issue.text);
            setSuggestion(null);
          }}
          onIgnore={() => {
            props.onIgnoreIssue?.(suggestion.placed);
            setSuggestion(null);
          }}
          onClose={() => setSuggestion(null)}
        />
      )}
    </div>
  );
}
