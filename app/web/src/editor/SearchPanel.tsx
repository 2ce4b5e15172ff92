// The pad's find-and-replace panel, floating over the bottom of the editor.
// Matching and replacing are the toolkit's own search functions.
import { closeSearchPanel, findNext, findPrevious, getSearchQuery, replaceAll, replaceNext, SearchQuery, setSearchQuery } from "@codemirror/search";
import type { EditorView, Panel, ViewUpdate } from "@codemirror/view";
import { useEffect, useRef, useState } from "react";
import { createRoot } from "react-dom/client";
import { translate } from "../i18n/current";
import { registerLayer } from "../kit/layers";

export interface PanelHandle {
  expand: () => void;
  requestClose: () => void;
  focusFind: () => void;
}

const handles = new WeakMap<EditorView, PanelHandle>();
const openExpanded = new WeakSet<EditorView>();

export function panelHandle(view: EditorView): PanelHandle | undefined {
  return handles.get(view);
}

export function markOpenExpanded(view: EditorView): void {
  openExpanded.add(view);
}

export const CLOSE_MS = 140;

interface QueryFeed {
  /** Set by the panel: receives a query set from outside (the menu's Find with the selection). */
  listener: ((query: SearchQuery) => void) | null;
}

function SearchPanelView({ view, feed }: { view: EditorView; feed: QueryFeed }) {
  const [query, setQuery] = useState(() => getSearchQuery(view.state));
  const [openedExpanded] = useState(() => {
    const mark = openExpanded.has(view);
    openExpanded.delete(view);
    return mark;
  });
  const [expanded, setExpanded] = useState(openedExpanded);
  const [entered, setEntered] = useState(false);
  const closing = useRef(false);
  const [isClosing, setClosing] = useState(false);
  const find = useRef<HTMLInputElement | null>(null);
  const replace = useRef<HTMLInputElement | null>(null);

  const change = (patch: Partial<{ search: string; replace: string; caseSensitive: boolean; regexp: boolean; wholeWord: boolean }>) => {
    const next = new SearchQuery({
      search: query.search,
      replace: query.replace,
      caseSensitive: query.caseSensitive,
      regexp: query.regexp,
      wholeWord: query.wholeWord,
      ...patch,
    });
    setQuery(next);
    view.dispatch({ effects: setSearchQuery.of(next) });
  };

  const requestClose = () => {
    if (closing.current) return;
    closing.current = true;
    setClosing(true);
    const hadFocus = view.dom.querySelector(".cm-search-floating")?.contains(document.activeElement) ?? false;
    setTimeout(() => {
      closeSearchPanel(view);
      if (hadFocus) view.focus();
    }, CLOSE_MS);
  };

  useEffect(() => {
    const handle: PanelHandle = {
      expand: () => {
        setExpanded(true);
        requestAnimationFrame(() => {
          replace.current?.focus();
          replace.current?.select();
        });
      },
      requestClose,
      focusFind: () => {
        find.current?.focus();
        find.current?.select();
      },
    };
    handles.set(view, handle);
    feed.listener = setQuery;
    find.current?.focus();
    find.current?.select();
    // Opened by Replace: the replace field takes the focus on the next frame.
    const frame = openedExpanded
      ? requestAnimationFrame(() => {
          replace.current?.focus();
          replace.current?.select();
        })
      : 0;
    const timer = setTimeout(() => setEntered(true), 10);
    const unregister = registerLayer(requestClose);
    return () => {
      clearTimeout(timer);
      cancelAnimationFrame(frame);
      feed.listener = null;
      unregister();
      if (handles.get(view) === handle) handles.delete(view);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const toggle = (key: "caseSensitive" | "wholeWord" | "regexp", label: string, text: string) => (
    <button type="button" className="search-toggle" aria-pressed={query[key]} aria-label={label} title={label} onClick={() => change({ [key]: !query[key] })}>
      {text}
    </button>
  );

  return (
    <div className="search-panel" role="search" aria-label={translate("editor:search.panel")} data-entered={entered || undefined} data-closing={isClosing || undefined}>
      <div className="search-row">
        <button
          type="button"
          className="search-expand"
          aria-expanded={expanded}
          aria-label={translate(expanded ? "editor:search.collapseReplace" : "editor:search.replace")}
          title={translate(expanded ? "editor:search.collapseReplace" : "editor:search.replace")}
          onClick={() => setExpanded((e) => !e)}
        >
          {expanded ? "▾" : "▸"}
        </button>
        <input
          ref={find}
          name="search"
          dir="auto"
          autoComplete="off"
          className="search-field"
          placeholder={translate("editor:search.find")}
          value={query.search}
          onChange={(e) => change({ search: e.target.value })}
          onKeyDown={(e) => {
            if (e.key !== "Enter") return;
            e.preventDefault();
            if (e.shiftKey) findPrevious(view);
            else findNext(view);
            find.current?.select();
          }}
        />
        <button type="button" aria-label={translate("editor:search.previous")} title={translate("editor:search.previous")} onClick={() => findPrevious(view)}>
          ↑
        </button>
        <button type="button" aria-label={translate("editor:search.next")} title={translate("editor:search.next")} onClick={() => findNext(view)}>
          ↓
        </button>
        {toggle("caseSensitive", translate("editor:search.matchCase"), "Aa")}
        {toggle("wholeWord", translate("editor:search.wholeWord"), "W")}
        {toggle("regexp", translate("editor:search.regexp"), ".*")}
        <button type="button" aria-label={translate("editor:search.close")} title={translate("editor:search.closeTip")} onClick={requestClose}>
          ×
        </button>
      </div>
      {expanded && (
        <div className="search-row">
          <input
            ref={replace}
            name="replace"
            dir="auto"
            autoComplete="off"
            className="search-field"
            placeholder={translate("editor:search.replaceField")}
            value={query.replace}
            onChange={(e) => change({ replace: e.target.value })}
            onKeyDown={(e) => {
              if (e.key !== "Enter") return;
              e.preventDefault();
              replaceNext(view);
            }}
          />
          <button type="button" aria-label={translate("editor:search.replaceOne")} title={translate("editor:search.replaceTip")} onClick={() => replaceNext(view)}>
            {translate("editor:search.replaceTip")}
          </button>
          <button
            type="button"
            className="search-replace-all"
            aria-label={translate("editor:search.replaceAllMatches")}
            title={translate("editor:search.replaceAllTip")}
            onClick={() => replaceAll(view)}
          >
            {translate("editor:search.replaceAllTip")}
          </button>
        </div>
      )}
    </div>
  );
}

export function createSearchPanel(view: EditorView): Panel {
  const dom = document.createElement("div");
  dom.className = "cm-search-floating";
  const root = createRoot(dom);
  const feed: QueryFeed = { listener: null };
  root.render(<SearchPanelView view={view} feed={feed} />);
  return {
    dom,
    top: false,
    update: (u: ViewUpdate) => {
      const query = getSearchQuery(u.state);
      if (query !== getSearchQuery(u.startState)) feed.listener?.(query);
    },
    destroy: () => queueMicrotask(() => root.unmount()),
  };
}
