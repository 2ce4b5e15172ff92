// The Pads tab: the list of History entries and one entry's row.
import { memo, useCallback, useEffect, useMemo, useRef, useState, type CSSProperties } from "react";
import { formatRelativeTime } from "../i18n/format";
import { currentDirection, currentLanguage, translate } from "../i18n/current";
import { textDirection } from "../pad/text";
import { LazyTooltip } from "../kit/Tooltip";
import { RowIcon } from "./icons";
import { GuidanceText, ListSkeleton, NothingMatches, useDeferredRows, useFocusAfterDelete, useListPresence, WindowedList, type PresenceRow } from "./listKit";
import type { HistoryEntry } from "./records";
import { DisclosureCaret, LabelGhost, MatchHighlight, RenameField, RowActionButton, RowMoreMenu, useCutOff, useRowExpansion } from "./rowKit";
import { entryShows, entryText, fadeWidths } from "./rowText";
import { entryRowStrings, type EntryRowStrings } from "./rowStrings";

export interface EntryActions {
  restore(entry: HistoryEntry): void;
  copy(entry: HistoryEntry): void;
  togglePinned(entry: HistoryEntry): void;
  rename(entry: HistoryEntry, label: string | null): void;
  exportText(entry: HistoryEntry): void;
  reveal(entry: HistoryEntry): void;
  remove(entry: HistoryEntry): void;
  needText(entry: HistoryEntry): void;
}

export interface EntryListProps {
  entries: HistoryEntry[];
  loaded: boolean;
  historyOff: boolean;
  query: string;
  pinnedOnly: boolean;
  matches: ReadonlySet<string> | null;
  /** The full text of an entry while its cached copy is still valid, else null. */
  textOf: (entry: HistoryEntry) => string | null;
  /** Entries that recordings name. */
  dictatedEntries: ReadonlySet<string>;
  actions: EntryActions;
  revealText: string;
  onShowDictations: (entryId: string) => void;
  onListEmptied: () => void;
  /** Called once, after the first frame that shows the list (or that there is none). */
  onShown?: () => void;
}

const keyOf = (e: HistoryEntry) => e.id;
/** The height of a collapsed row (history.css: padding, two 16 px lines, the gap and the border). */
const ROW_HEIGHT = 53;

export function EntryList(props: EntryListProps) {
  const { entries, loaded, historyOff, query, pinnedOnly, matches, textOf, actions } = props;
  const { rows: deferred, pending } = useDeferredRows(entries);
  const presence = useListPresence(deferred, keyOf);
  const [expanded, setExpanded] = useState<string | null>(null);
  const listRef = useRef<HTMLUListElement | null>(null);
  const filtered = useMemo(
    // With no query and no pin filter every row shows: thousands of rows need not be looked at.
    () =>
      query.trim() === "" && !pinnedOnly
        ? presence
        : presence.filter((r) => r.leaving || entryShows(r.item, textOf(r.item), { query, pinnedOnly, matches })),
    [presence, query, pinnedOnly, matches, textOf],
  );
  const visibleIds = useMemo(() => filtered.filter((r) => !r.leaving).map((r) => r.key), [filtered]);
  const noteDelete = useFocusAfterDelete(listRef, visibleIds, props.onListEmptied);

  // The rows are memoised: each measure of a row re-renders the list, and only
  // the rows whose props changed may render again. The callbacks they get stay
  // the same and reach the latest state through a ref.
  const latest = useRef({ toggle: (_: HistoryEntry) => {}, noteDelete, showDictations: props.onShowDictations });
  const onToggle = useCallback((entry: HistoryEntry) => latest.current.toggle(entry), []);
  const beforeDelete = useCallback((id: string) => latest.current.noteDelete(id), []);
  const onShowDictations = useCallback((id: string) => latest.current.showDictations(id), []);
  const language = currentLanguage();
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const strings = useMemo(() => entryRowStrings(), [language]);
  useAfterFirstShown(!pending, props.onShown);

  if (presence.length === 0) {
    if (!loaded || pending) return <ListSkeleton dictations={false} />;
    return <GuidanceText icon="pads" text={translate(historyOff ? "history:empty.historyOff" : "history:empty.pads")} />;
  }
  if (filtered.length === 0) return <NothingMatches />;

  const toggle = (entry: HistoryEntry) => {
    if (expanded === entry.id) {
      const list = listRef.current;
      const row = list?.querySelector<HTMLElement>(`[data-row-id="${CSS.escape(entry.id)}"]`);
      if (list && row) {
        const above = list.getBoundingClientRect().top - row.getBoundingClientRect().top;
        if (above > 0) list.scrollTop -= above;
      }
      setExpanded(null);
      return;
    }
    setExpanded(entry.id);
    if (textOf(entry) === null) actions.needText(entry);
  };
  latest.current = { toggle, noteDelete, showDictations: props.onShowDictations };

  return (
    <WindowedList
      rows={filtered}
      // A collapsed row's height: the first measure of the rows in view then changes nothing.
      estimate={ROW_HEIGHT}
      label={translate("history:tabs.pads")}
      listRef={listRef}
      renderRow={(row, index, measure) => (
        <EntryRow
          key={row.key}
          row={row}
          index={index}
          measure={measure}
          query={query}
          cachedText={textOf(row.item)}
          expanded={expanded === row.key}
          onToggle={onToggle}
          dictationsShown={props.dictatedEntries.has(row.key)}
          actions={actions}
          revealText={props.revealText}
          onShowDictations={onShowDictations}
          beforeDelete={beforeDelete}
          strings={strings}
        />
      )}
    />
  );
}

/** Calls `onShown` once, in the task after the first frame drawn once `shown` holds. */
function useAfterFirstShown(shown: boolean, onShown: (() => void) | undefined) {
  const latest = useRef(onShown);
  latest.current = onShown;
  const state = useRef<{ done: boolean; frame: number; timer?: ReturnType<typeof setTimeout> }>({ done: false, frame: 0 });
  useEffect(() => {
    const s = state.current;
    if (!shown || s.done) return;
    s.done = true;
    s.frame = requestAnimationFrame(() => {
      s.timer = setTimeout(() => latest.current?.(), 0);
    });
  }, [shown]);
  useEffect(() => {
    const s = state.current;
    return () => {
      cancelAnimationFrame(s.frame);
      clearTimeout(s.timer);
    };
  }, []);
}

interface EntryRowProps {
  row: PresenceRow<HistoryEntry>;
  index: number;
  measure: (el: Element | null) => void;
  query: string;
  cachedText: string | null;
  expanded: boolean;
  onToggle: (entry: HistoryEntry) => void;
  dictationsShown: boolean;
  actions: EntryActions;
  revealText: string;
  onShowDictations: (entryId: string) => void;
  beforeDelete: (id: string) => void;
  strings: EntryRowStrings;
}

const EntryRow = memo(function EntryRow(props: EntryRowProps) {
  const { row, index, measure, query, cachedText, expanded, dictationsShown, actions, revealText, onShowDictations, strings } = props;
  const entry = row.item;
  const onToggle = () => props.onToggle(entry);
  const [renaming, setRenaming] = useState(false);
  const titleRef = useRef<HTMLDivElement>(null);
  const t = entryText(entry, query, cachedText, strings.unread);
  // Only a one-line title with nothing more behind it needs its width measured for the hint.
  const cutOff = useCutOff(titleRef, !expanded && t.title !== "" && !t.hasMore, [t.title]);
  const motion = useRowExpansion(expanded, titleRef);
  const disclosable = expanded || (t.title !== "" && (t.hasMore || cutOff !== false));
  const textId = `entry-text-${index}-${entry.id.replace(/[^A-Za-z0-9_-]/g, "")}`;
  const widths = fadeWidths(disclosable);
  const direction = textDirection(t.title);
  const style = {
    "--fade-rest": `${widths.rest}px`,
    "--fade-full": `${widths.full}px`,
  } as CSSProperties;
  const shownText = motion.open ? (t.fullText ?? entry.preview).trim() : t.title;
  const nameOpen = t.label !== "" && (expanded || t.labelHidden);
  const time = formatRelativeTime(entry.last_seen_at);
  const words = translate("common:counts.words", { count: entry.words });

  const actionButtons = (
    <EntryActionBar
      entry={entry}
      name={t.name}
      expanded={expanded}
      returned={motion.returned}
      strings={strings}
      actions={actions}
      revealText={revealText}
      beforeDelete={props.beforeDelete}
      onRename={setRenaming}
    />
  );
  const caret = disclosable ? (
    <DisclosureCaret
      expanded={expanded}
      label={strings.fullText}
      tipShow={strings.showFull}
      tipHide={strings.hideFull}
      controls={textId}
      onToggle={onToggle}
    />
  ) : null;

  return (
    <li
      ref={measure}
      className="history-row"
      data-index={index}
      data-row=""
      data-row-id={entry.id}
      data-leaving={row.leaving || undefined}
      data-arrived={row.arrived || undefined}
      data-expanded={expanded || undefined}
      data-pinned={entry.pinned || undefined}
      inert={row.leaving || undefined}
      style={style}
    >
      <div
        className="row-body"
        data-row-body=""
        onClick={() => {
          if (!disclosable) return;
          const selection = window.getSelection();
          if (selection && !selection.isCollapsed) return;
          onToggle();
        }}
      >
        <div className="row-line">
          {renaming && (
            <RenameField
              initial={t.label}
              placeholder={t.plainTitle}
              label={translate("history:entry.renameField", { name: t.name })}
              onCommit={(label) => {
                setRenaming(false);
                actions.rename(entry, label);
              }}
              onCancel={() => setRenaming(false)}
            />
          )}
          <div
            ref={titleRef}
            id={textId}
            className="row-text"
            data-private=""
            data-expanded={motion.open || undefined}
            data-closing={(motion.moving && !expanded) || undefined}
            data-faint={entry.unread || undefined}
            data-direction-differs={direction !== currentDirection() || undefined}
            dir={motion.open ? "auto" : direction}
            hidden={renaming && !expanded}
          >
            {motion.open ? <ExpandedText text={shownText} query={query} /> : <MatchHighlight text={shownText} query={query} />}
          </div>
          <LabelGhost label={t.label} motion={motion} expanded={expanded} />
          {!expanded && (
            <div className="row-trailing">
              {actionButtons}
              {caret}
            </div>
          )}
          {expanded && <div className="row-caret-slot">{caret}</div>}
        </div>
        <div className="row-meta">
          {entry.pinned && !expanded && (
            <span className="row-badge" role="img" aria-label={strings.pinned}>
              <RowIcon name="pin" size={12} />
            </span>
          )}
          {t.label !== "" && (
            <span className="row-name" data-open={nameOpen || undefined} aria-hidden={!nameOpen || undefined} data-private="">
              {translate("history:row.nameSeparator", { label: t.label })}
            </span>
          )}
          <span className="row-time">{translate("history:entry.timeWords", { time, words })}</span>
          {entry.dictated && (
            <>
              <span className="row-dot">{strings.dot}</span>
              {dictationsShown ? (
                <LazyTooltip content={strings.dictatedTip}>
                  <button
                    type="button"
                    className="row-dictated"
                    aria-label={strings.dictatedLink}
                    onPointerDown={(e) => e.stopPropagation()}
                    onClick={(e) => {
                      e.stopPropagation();
                      onShowDictations(entry.id);
                    }}
                  >
                    <RowIcon name="mic" size={12} />
                    {strings.dictated}
                  </button>
                </LazyTooltip>
              ) : (
                <span className="row-dictated-mark">
                  <RowIcon name="mic" size={12} />
                  {strings.dictated}
                </span>
              )}
            </>
          )}
          {expanded && actionButtons}
        </div>
      </div>
    </li>
  );
});

interface EntryActionBarProps {
  entry: HistoryEntry;
  name: string;
  expanded: boolean;
  returned: boolean;
  strings: EntryRowStrings;
  actions: EntryActions;
  revealText: string;
  beforeDelete: (id: string) => void;
  onRename: (renaming: boolean) => void;
}

/**
 * The row's buttons, the bulk of a row: memoised apart from the row, so that
 * the row rendering again once its text is measured leaves them alone.
 */
const EntryActionBar = memo(function EntryActionBar({ entry, name, expanded, returned, strings, actions, revealText, beforeDelete, onRename }: EntryActionBarProps) {
  return (
    <div className="row-actions" data-expanded={expanded || undefined} data-returned={returned || undefined}>
      <RowActionButton
        icon="restore"
        label={translate("history:entry.restore", { name })}
        tip={strings.restoreTip}
        first
        onPress={() => actions.restore(entry)}
      />
      <RowActionButton icon="copy" label={strings.copy} onPress={() => actions.copy(entry)} />
      <RowActionButton
        icon="pin"
        label={entry.pinned ? strings.unpin : strings.pin}
        pressed={entry.pinned}
        onPress={() => actions.togglePinned(entry)}
      />
      <RowActionButton
        icon="delete"
        label={strings.remove}
        tone="warn"
        onPress={() => {
          beforeDelete(entry.id);
          actions.remove(entry);
        }}
      />
      <RowMoreMenu
        label={strings.more}
        tip={strings.moreTip}
        items={[
          { key: "rename", label: entry.label ? strings.rename : strings.nameThis, run: () => onRename(true) },
          { key: "export", label: strings.exportText, run: () => actions.exportText(entry) },
          { key: "reveal", label: revealText, run: () => actions.reveal(entry) },
        ]}
      />
    </div>
  );
});

/** Full text: each paragraph in its own direction, line breaks kept, matches marked. */
export function ExpandedText({ text, query }: { text: string; query: string }) {
  return text.split("\n").map((line, i) => (
    <div key={i} className="row-paragraph" dir="auto">
      {line === "" ? "\u00a0" : <MatchHighlight text={line} query={query} />}
    </div>
  ));
}
