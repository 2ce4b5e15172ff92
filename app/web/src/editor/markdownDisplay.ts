// How the pad shows its Markdown: marks hidden while the selection is away,
// bullets as dots, task boxes as checkboxes, quotes, rules and code blocks
// with their own look; plus the list keys and Ctrl-click on links.
import { markdown, insertNewlineContinueMarkup, deleteMarkupBackward, commonmarkLanguage } from "@codemirror/lang-markdown";
import { languages } from "@codemirror/language-data";
import { HighlightStyle, syntaxHighlighting, syntaxTree } from "@codemirror/language";
import { EditorSelection, EditorState, Prec, RangeSetBuilder, type Extension } from "@codemirror/state";
import { Decoration, EditorView, ViewPlugin, WidgetType, keymap, type DecorationSet, type ViewUpdate } from "@codemirror/view";
import { tags } from "@lezer/highlight";
import type { SyntaxNode } from "@lezer/common";
import { translate } from "../i18n/current";
import { PAD_EXTENSIONS } from "../pad/dialect";


export const TOGGLE_EVENT = "input.toggle";

function touched(state: EditorState, from: number, to: number): boolean {
  return state.selection.ranges.some((r) => r.from <= to && r.to >= from);
}

function lineTouched(state: EditorState, pos: number): boolean {
  const line = state.doc.lineAt(pos);
  return touched(state, line.from, line.to);
}

class CheckboxWidget extends WidgetType {
  constructor(
    readonly checked: boolean,
    readonly boxPos: number,
  ) {
    super();
  }
  eq(other: CheckboxWidget) {
    return other.checked === this.checked && other.boxPos === this.boxPos;
  }
  toDOM(view: EditorView) {
    const box = document.createElement("span");
    box.className = "cm-md-checkbox";
    box.setAttribute("role", "checkbox");
    box.setAttribute("aria-checked", String(this.checked));
    box.setAttribute("aria-label", translate(this.checked ? "editor:task.done" : "editor:task.toDo"));
    box.dataset.checked = String(this.checked);
    box.addEventListener("mousedown", (e) => {
      e.preventDefault();
      e.stopPropagation();
      if (view.state.readOnly) return;
      // The character after "[" of the box.
      const at = this.boxPos + 1;
      view.dispatch({ changes: { from: at, to: at + 1, insert: this.checked ? " " : "x" }, userEvent: TOGGLE_EVENT });
    });
    return box;
  }
  ignoreEvent() {
    return true;
  }
}

const hidden = Decoration.replace({});
const bullet = Decoration.mark({ class: "cm-md-bullet" });
const taskDone = Decoration.mark({ class: "cm-md-task-done" });
const inlineCode = Decoration.mark({ class: "cm-md-inline-code" });
const bareUrl = Decoration.mark({ class: "cm-md-bare-url" });
const codeLabel = Decoration.mark({ class: "cm-md-code-label" });

interface Pending {
  from: number;
  to: number;
  deco: Decoration;
}

function spaceAfter(state: EditorState, pos: number): number {
  return state.sliceDoc(pos, pos + 1) === " " ? pos + 1 : pos;
}

function insideLink(node: SyntaxNode): boolean {
  for (let p = node.parent; p; p = p.parent) if (p.name === "Link" || p.name === "Autolink" || p.name === "Image") return true;
  return false;
}

export function buildDecorations(view: EditorView): DecorationSet {
  const { state } = view;
  const found: Pending[] = [];
  const add = (from: number, to: number, deco: Decoration) => {
    if (to > from || deco.spec.block || (deco as { point?: boolean }).point) found.push({ from, to, deco });
  };
  const line = (pos: number, cls: string) => found.push({ from: pos, to: pos, deco: Decoration.line({ class: cls }) });
  for (const { from, to } of view.visibleRanges) {
    syntaxTree(state).iterate({
      from,
      to,
      enter: (ref) => {
        const node = ref.node;
        const name = ref.name;
        if (/^ATXHeading[1-6]$/.test(name)) {
          const mark = node.getChild("HeaderMark");
          if (mark && mark.from === state.doc.lineAt(node.from).from && !lineTouched(state, node.from)) add(mark.from, spaceAfter(state, mark.to), hidden);
          return;
        }
        if (name === "Blockquote") {
          const first = state.doc.lineAt(node.from).number;
          const last = state.doc.lineAt(node.to).number;
          for (let n = first; n <= last; n++) {
            const l = state.doc.line(n);
            const active = touched(state, l.from, l.to);
            line(l.from, active ? "cm-md-quote cm-md-quote-active" : "cm-md-quote");
            const m = /^\s*>/.exec(l.text);
            if (!active && m) {
              const gt = l.from + m[0].length - 1;
              add(gt, spaceAfter(state, gt + 1), hidden);
            }
          }
          return false;
        }
        if (name === "HorizontalRule") {
          if (!lineTouched(state, node.from)) line(state.doc.lineAt(node.from).from, "cm-md-rule");
          return;
        }
        if (name === "ListItem") {
          const mark = node.getChild("ListMark");
          const task = node.getChild("Task");
          const bulletList = node.parent?.name === "BulletList";
          if (mark && task) {
            const marker = task.getChild("TaskMarker");
            if (marker) {
              const checked = /x/i.test(state.sliceDoc(marker.from, marker.to));
              if (checked) add(spaceAfter(state, marker.to), task.to, taskDone);
              if (bulletList && !touched(state, mark.from, marker.to + 1)) {
                found.push({ from: mark.from, to: spaceAfter(state, marker.to), deco: Decoration.replace({ widget: new CheckboxWidget(checked, marker.from) }) });
              }
            }
          } else if (mark && bulletList && !touched(state, mark.from, mark.to + 1)) {
            add(mark.from, mark.to, bullet);
          }
          return;
        }
        if (name === "Emphasis" || name === "StrongEmphasis" || name === "Strikethrough") {
          if (!touched(state, node.from, node.to)) {
            for (let c = node.firstChild; c; c = c.nextSibling) if (c.name === "EmphasisMark" || c.name === "StrikethroughMark") add(c.from, c.to, hidden);
          }
          return;
        }
        if (name === "InlineCode") {
          add(node.from, node.to, inlineCode);
          if (!touched(state, node.from, node.to)) for (let c = node.firstChild; c; c = c.nextSibling) if (c.name === "CodeMark") add(c.from, c.to, hidden);
          return false;
        }
        if (name === "Link") {
          const marks = node.getChildren("LinkMark");
          if (marks.length >= 2 && !touched(state, node.from, node.to) && state.sliceDoc(marks[0].to, marks[1].from).trim() !== "") {
            add(marks[0].from, marks[0].to, hidden);
            add(marks[1].from, node.to, hidden);
          }
          return;
        }
        if (name === "URL" && node.parent && !insideLink(node)) {
          add(node.from, node.to, bareUrl);
          return;
        }
        if (name === "Autolink") {
          if (!touched(state, node.from, node.to)) for (const m of node.getChildren("LinkMark")) add(m.from, m.to, hidden);
          return false;
        }
        if (name === "FencedCode") {
          const first = state.doc.lineAt(node.from);
          const last = state.doc.lineAt(node.to);
          for (let n = first.number; n <= last.number; n++) {
            const l = state.doc.line(n);
            if (l.to < from || l.from > to) continue;
            const classes = ["cm-code-block"];
            if (n === first.number) classes.push("cm-code-block-first");
            if (n === last.number) classes.push("cm-code-block-last");
            const fence = (n === first.number || n === last.number) && node.getChildren("CodeMark").some((m) => m.from >= l.from && m.to <= l.to);
            if (fence) classes.push("cm-code-fence");
            line(l.from, classes.join(" "));
          }
          for (const mark of node.getChildren("CodeMark")) {
            if (lineTouched(state, mark.from)) continue;
            add(mark.from, mark.to, hidden);
          }
          const info = node.getChild("CodeInfo");
          if (info && !lineTouched(state, info.from)) add(info.from, info.to, codeLabel);
          return false;
        }
        return;
      },
    });
  }
  found.sort((a, b) => a.from - b.from || (a.deco.startSide ?? 0) - (b.deco.startSide ?? 0));
  const builder = new RangeSetBuilder<Decoration>();
  let lastTo = -1;
  for (const f of found) {
    const replacing = Boolean((f.deco.spec as { widget?: unknown }).widget) || f.deco === hidden;
    if (replacing && f.from < lastTo) continue;
    try {
      builder.add(f.from, f.to, f.deco);
    } catch {
      continue;
    }
    if (replacing) lastTo = Math.max(lastTo, f.to);
  }
  return builder.finish();
}

/** Decorations that wait while the mouse is held on the text, so nothing jumps under the pointer. */
const decorationsPlugin = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet;
    pressed: { x: number; y: number; detail: number } | null = null;
    frozen = false;
    timer: ReturnType<typeof setTimeout> | null = null;
    constructor(readonly view: EditorView) {
      this.decorations = buildDecorations(view);
      this.onUp = this.onUp.bind(this);
      this.release = this.release.bind(this);
      window.addEventListener("mouseup", this.onUp, true);
      window.addEventListener("blur", this.release);
      window.addEventListener("keydown", this.release, true);
      window.addEventListener("dragend", this.release, true);
    }
    update(u: ViewUpdate) {
      if (u.docChanged) this.frozen = false;
      if (this.frozen) return;
      // The checkbox labels follow the interface language, which arrives as new phrases.
      const relabelled = u.startState.facet(EditorState.phrases) !== u.state.facet(EditorState.phrases);
      if (u.docChanged || u.selectionSet || u.viewportChanged || relabelled || syntaxTree(u.startState) !== syntaxTree(u.state)) {
        this.decorations = buildDecorations(u.view);
      }
    }
    press(e: MouseEvent) {
      if (e.button !== 0) return;
      if (this.timer) clearTimeout(this.timer);
      this.timer = null;
      this.pressed = { x: e.clientX, y: e.clientY, detail: e.detail };
      this.frozen = true;
    }
    onUp(e: MouseEvent) {
      const press = this.pressed;
      if (!press) return;
      this.pressed = null;
      const moved = Math.abs(e.clientX - press.x) > 3 || Math.abs(e.clientY - press.y) > 3;
      if (moved || e.detail >= 2) this.release();
      else this.timer = setTimeout(this.release, 400);
    }
    release() {
      if (this.timer) clearTimeout(this.timer);
      this.timer = null;
      this.pressed = null;
      if (!this.frozen) return;
      this.frozen = false;
      this.decorations = buildDecorations(this.view);
      this.view.dispatch({}); // redraw with the new set
    }
    destroy() {
      if (this.timer) clearTimeout(this.timer);
      window.removeEventListener("mouseup", this.onUp, true);
      window.removeEventListener("blur", this.release);
      window.removeEventListener("keydown", this.release, true);
      window.removeEventListener("dragend", this.release, true);
    }
  },
  {
    decorations: (v) => v.decorations,
    eventHandlers: {
      mousedown(e) {
        this.press(e);
      },
    },
  },
);

const EMPTY_ITEM = /^\s*(?:[-*+]|\d+[.)])(?: \[[ xX]\])?\s*$/;

/** Enter on a line holding only a list marker empties the line: the list ends there. */
export function endListOnEmptyItem(view: EditorView): boolean {
  const { state } = view;
  if (state.readOnly || state.selection.ranges.length !== 1) return false;
  const range = state.selection.main;
  if (!range.empty) return false;
  const line = state.doc.lineAt(range.head);
  if (range.head !== line.to || !EMPTY_ITEM.test(line.text)) return false;
  const markerAt = line.from + (/^\s*/.exec(line.text)?.[0].length ?? 0);
  const node = syntaxTree(state).resolveInner(markerAt, 1);
  if (node.name !== "ListMark") return false;
  view.dispatch({ changes: { from: line.from, to: line.to }, selection: EditorSelection.cursor(line.from), userEvent: "delete" });
  return true;
}

/** The address of the link at a position, walking outwards, or null. */
export function linkAt(state: EditorState, pos: number): string | null {
  for (let node: SyntaxNode | null = syntaxTree(state).resolveInner(pos, 1); node; node = node.parent) {
    if (node.name === "URL" && !insideLink(node)) return state.sliceDoc(node.from, node.to);
    if (node.name === "Link" || node.name === "Autolink") {
      const url = node.getChild("URL");
      return url ? state.sliceDoc(url.from, url.to) : null;
    }
  }
  return null;
}

export function openableAddress(address: string): string | null {
  const full = /^www\./i.test(address) ? `https://${address}` : address;
  return /^(https?:|mailto:)/i.test(full) ? full : null;
}

const markdownHighlight = HighlightStyle.define([
  { tag: tags.heading1, fontSize: "1.2500em", lineHeight: "1.7143em", fontWeight: "620", letterSpacing: "-0.01em" },
  { tag: tags.heading2, fontSize: "1.1429em", lineHeight: "1.6429em", fontWeight: "620", letterSpacing: "-0.005em" },
  { tag: [tags.heading3, tags.heading4, tags.heading5, tags.heading6], fontWeight: "620" },
  { tag: tags.strong, fontWeight: "700" },
  { tag: tags.emphasis, fontStyle: "italic" },
  { tag: tags.strikethrough, textDecoration: "line-through" },
  { tag: tags.link, color: "var(--color-accent)" },
  { tag: [tags.url, tags.quote, tags.processingInstruction, tags.contentSeparator], color: "var(--color-ink-muted)" },
  { tag: tags.list, color: "var(--color-ink)" },
]);

const codeHighlight = HighlightStyle.define([
  { tag: [tags.comment, tags.meta], color: "var(--color-ink-faint)" },
  { tag: [tags.keyword, tags.modifier, tags.operatorKeyword], color: "var(--color-accent)" },
  { tag: [tags.string, tags.regexp, tags.number, tags.bool, tags.null], color: "var(--color-ink-muted)" },
]);

export function markdownSet(openUrl: (url: string) => void): Extension {
  return [
    markdown({ base: commonmarkLanguage, extensions: PAD_EXTENSIONS, codeLanguages: languages, addKeymap: false, pasteURLAsLink: false }),
    syntaxHighlighting(markdownHighlight),
    syntaxHighlighting(codeHighlight),
    Prec.highest(keymap.of([{ key: "Enter", run: endListOnEmptyItem }])),
    // Above the default keymap, whose Enter and Backspace know nothing of lists.
    Prec.high(
      keymap.of([
        { key: "Enter", run: insertNewlineContinueMarkup },
        { key: "Backspace", run: deleteMarkupBackward },
      ]),
    ),
    decorationsPlugin,
    EditorView.domEventHandlers({
      mousedown(e, view) {
        if (e.button !== 0 || !(e.ctrlKey || e.metaKey)) return false;
        const pos = view.posAtCoords({ x: e.clientX, y: e.clientY });
        if (pos === null) return false;
        const address = linkAt(view.state, pos);
        const url = address ? openableAddress(address) : null;
        if (!url) return false;
        e.preventDefault();
        openUrl(url);
        return true;
      },
    }),
  ];
}
