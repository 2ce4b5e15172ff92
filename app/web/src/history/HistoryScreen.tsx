// The History screen: two tabs, Pads (History entries) and Dictations
// (recordings), each with its own filter and pinned-only toggle.
import { useEffect, useId, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import { currentDirection, translate } from "../i18n/current";
import { formatNumber } from "../i18n/format";
import { registerLayer } from "../kit/layers";
import { useReducedMotion } from "../kit/motion";
import { usePresence } from "../kit/presence";
import { Tooltip } from "../kit/Tooltip";
import { EntryList, type EntryActions } from "./EntryList";
import { RowIcon } from "./icons";
import { LINGER_MS } from "./listKit";
import type { HistoryEntry, Recording } from "./records";
import { RecordingList, type RecordingActions } from "./RecordingList";
import type { RecordingsState } from "./recordingsStore";
import { applies, type HistoryTab, type SearchState } from "./search";

export interface HistoryScreenProps {
  entries: HistoryEntry[];
  entriesLoaded: boolean;
  historyOff: boolean;
  recordingsOff: boolean;
  recordings: RecordingsState;
  readPosition: () => number;
  textOf: (entry: HistoryEntry) => string | null;
  transcriptOf: (id: string) => string | null;
  search: SearchState;
  searchRequest: number;
  exporting: ReadonlySet<string>;
  providerName: (id: string) => string;
  revealText: string;
  entryActions: EntryActions;
  recordingActions: RecordingActions;
  onQueryChange: (tab: HistoryTab, query: string) => void;
  /** The Pads list has been drawn with the entries it was first given. */
  onListShown: () => void;
}

const TABS: HistoryTab[] = ["text", "dictations"];

export function HistoryScreen(props: HistoryScreenProps) {
  const base = useId().replace(/:/g, "");
  const [tab, setTab] = useState<HistoryTab>("text");
  const [queries, setQueries] = useState<Record<HistoryTab, string>>({ text: "", dictations: "" });
  const [filterOpen, setFilterOpen] = useState(false);
  const [pinnedOnly, setPinnedOnly] = useState<Record<HistoryTab, boolean>>({ text: false, dictations: false });
  const [focusEntryId, setFocusEntryId] = useState<string | null>(null);
  const [fadeIn, setFadeIn] = useState(false);
  const tabRefs = useRef<Record<HistoryTab, HTMLButtonElement | null>>({ text: null, dictations: null });

  const recordings = props.recordings.recordings;
  const inScope = (r: Recording) => focusEntryId === null || r.entryId === focusEntryId;
  const scopedRecordings = recordings.filter(inScope);
  const rowCount = tab === "text" ? props.entries.length : scopedRecordings.length;
  const anyPinned = tab === "text" ? props.entries.some((e) => e.pinned) : scopedRecordings.some((r) => r.pinned);
  const query = queries[tab];
  const showFilter = rowCount > 10 || query !== "";
  const showPinned = anyPinned || pinnedOnly[tab];
  const dictatedEntries = new Set(recordings.map((r) => r.entryId).filter((id): id is string => id !== null));

  const select = (next: HistoryTab) => {
    setFadeIn(true);
    setTab(next);
    setFilterOpen(queries[next] !== "");
    setFocusEntryId(null);
  };
  const changeQuery = (value: string) => {
    setQueries((q) => ({ ...q, [tab]: value }));
    props.onQueryChange(tab, value);
  };
  const showDictations = (entryId: string) => {
    setFadeIn(true);
    setTab("dictations");
    setFilterOpen(queries.dictations !== "");
    setFocusEntryId(entryId);
    requestAnimationFrame(() => tabRefs.current.dictations?.focus());
  };
  const focusActiveTab = () => tabRefs.current[tab]?.focus();

  const onTabKey = (e: KeyboardEvent) => {
    const rtl = currentDirection() === "rtl";
    const index = TABS.indexOf(tab);
    let next: number | null = null;
    if (e.key === (rtl ? "ArrowLeft" : "ArrowRight")) next = (index + 1) % TABS.length;
    else if (e.key === (rtl ? "ArrowRight" : "ArrowLeft")) next = (index - 1 + TABS.length) % TABS.length;
    else if (e.key === "Home") next = 0;
    else if (e.key === "End") next = TABS.length - 1;
    if (next === null) return;
    e.preventDefault();
    select(TABS[next]);
    tabRefs.current[TABS[next]]?.focus();
  };

  const matchesFor = (t: HistoryTab) => {
    const record = props.search[t];
    return applies(record, queries[t]) ? record.ids : null;
  };

  return (
    <div className="history-screen" data-testid="history-screen">
      <div className="history-tabbar">
        <div role="tablist" aria-label={translate("history:tabs.label")} aria-orientation="horizontal" className="history-tabs" onKeyDown={onTabKey}>
          {TABS.map((t) => (
            <button
              key={t}
              ref={(el) => {
                tabRefs.current[t] = el;
              }}
              type="button"
              role="tab"
              id={`${base}-tab-${t}`}
              aria-selected={tab === t}
              aria-controls={`${base}-panel-${t}`}
              tabIndex={tab === t ? 0 : -1}
              className="history-tab"
              onClick={() => {
                if (tab !== t) select(t);
              }}
            >
              {translate(t === "text" ? "history:tabs.pads" : "history:tabs.dictations")}
              <span className="history-tab-count">{formatNumber(t === "text" ? props.entries.length : recordings.length)}</span>
            </button>
          ))}
          <TabIndicator tabs={tabRefs} active={tab} />
        </div>
        <div className="history-trailing">
          {showPinned && (
            <Tooltip content={translate(pinnedOnly[tab] ? "history:pinnedOnly.tipOn" : "history:pinnedOnly.tipOff")}>
              <button
                type="button"
                className="row-action history-pinned-only"
                aria-pressed={pinnedOnly[tab]}
                aria-label={translate(pinnedOnly[tab] ? "history:pinnedOnly.on" : "history:pinnedOnly.off")}
                data-always=""
                onClick={() => setPinnedOnly((p) => ({ ...p, [tab]: !p[tab] }))}
              >
                <RowIcon name="pin" />
              </button>
            </Tooltip>
          )}
          {showFilter && (
            <FilterField
              key={tab}
              label={translate(tab === "text" ? "history:filter.pads" : "history:filter.dictations")}
              query={query}
              open={filterOpen}
              setOpen={setFilterOpen}
              onChange={changeQuery}
              request={props.searchRequest}
            />
          )}
        </div>
      </div>
      <div className="history-panels">
        {TABS.map((t) => (
          <Panel key={t} id={`${base}-panel-${t}`} labelledBy={`${base}-tab-${t}`} active={tab === t} fadeIn={fadeIn}>
            {t === "text" ? (
              <EntryList
                entries={props.entries}
                loaded={props.entriesLoaded}
                historyOff={props.historyOff}
                query={queries.text}
                pinnedOnly={pinnedOnly.text}
                matches={matchesFor("text")}
                textOf={props.textOf}
                dictatedEntries={dictatedEntries}
                actions={props.entryActions}
                revealText={props.revealText}
                onShowDictations={showDictations}
                onListEmptied={focusActiveTab}
                onShown={props.onListShown}
              />
            ) : (
              <>
                {focusEntryId !== null && (
                  <div className="history-scope">
                    <span>{translate("history:scope.title")}</span>
                    <button type="button" className="kit-button history-show-all" data-variant="text" onClick={() => setFocusEntryId(null)}>
                      {translate("history:scope.showAll")}
                    </button>
                  </div>
                )}
                <RecordingList
                  recordings={recordings}
                  loaded={props.recordings.loaded}
                  recordingsOff={props.recordingsOff}
                  focusEntryId={focusEntryId}
                  query={queries.dictations}
                  pinnedOnly={pinnedOnly.dictations}
                  matches={matchesFor("dictations")}
                  transcriptOf={props.transcriptOf}
                  playingId={props.recordings.playingId}
                  positions={props.recordings.positions}
                  readPosition={props.readPosition}
                  retranscribing={props.recordings.retranscribing}
                  retranscribed={props.recordings.retranscribed}
                  exporting={props.exporting}
                  providerName={props.providerName}
                  revealText={props.revealText}
                  actions={props.recordingActions}
                  onListEmptied={focusActiveTab}
                />
              </>
            )}
          </Panel>
        ))}
      </div>
    </div>
  );
}

function Panel({ id, labelledBy, active, fadeIn, children }: { id: string; labelledBy: string; active: boolean; fadeIn: boolean; children: React.ReactNode }) {
  const { mounted, leaving } = usePresence(active, LINGER_MS);
  if (!mounted) return null;
  return (
    <div
      id={id}
      className="history-panel"
      role={leaving ? undefined : "tabpanel"}
      aria-labelledby={leaving ? undefined : labelledBy}
      aria-hidden={leaving || undefined}
      inert={leaving || undefined}
      data-leaving={leaving || undefined}
      data-fade-in={(fadeIn && !leaving) || undefined}
    >
      {children}
    </div>
  );
}

function TabIndicator({ tabs, active }: { tabs: React.RefObject<Record<HistoryTab, HTMLButtonElement | null>>; active: HistoryTab }) {
  const [box, setBox] = useState<{ left: number; width: number } | null>(null);
  const [animate, setAnimate] = useState(false);
  const reduced = useReducedMotion();
  useLayoutEffect(() => {
    const el = tabs.current[active];
    if (!el) return;
    const measure = () => setBox({ left: el.offsetLeft, width: el.offsetWidth });
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [active, tabs]);
  useEffect(() => {
    const frame = requestAnimationFrame(() => setAnimate(true));
    return () => cancelAnimationFrame(frame);
  }, []);
  if (!box) return null;
  return (
    <span
      className="history-tab-indicator"
      aria-hidden="true"
      data-animate={(animate && !reduced) || undefined}
      style={{ transform: `translateX(${box.left}px)`, width: box.width }}
    />
  );
}

interface FilterFieldProps {
  label: string;
  query: string;
  open: boolean;
  setOpen: (open: boolean) => void;
  onChange: (query: string) => void;
  request: number;
}

/** A filter that opens from an icon button; Escape empties it, then closes it. */
function FilterField({ label, query, open, setOpen, onChange, request }: FilterFieldProps) {
  const input = useRef<HTMLInputElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const seenRequest = useRef(request);
  const escapeRelease = useRef<(() => void) | null>(null);
  const latest = useRef({ query, onChange, setOpen });
  latest.current = { query, onChange, setOpen };

  useEffect(() => {
    if (request === seenRequest.current) return;
    seenRequest.current = request;
    if (open) input.current?.focus();
    else setOpen(true);
  }, [request, open, setOpen]);
  useEffect(() => {
    if (open) input.current?.focus();
  }, [open]);
  useEffect(() => () => escapeRelease.current?.(), []);

  // While the input has focus, Escape (the frame's collapse key) first empties it, then closes it.
  const claimEscape = () => {
    escapeRelease.current?.();
    escapeRelease.current = registerLayer(() => {
      escapeRelease.current = null;
      if (!document.hasFocus() || document.activeElement !== input.current) return;
      if (latest.current.query !== "") {
        latest.current.onChange("");
        claimEscape();
      } else {
        latest.current.setOpen(false);
        requestAnimationFrame(() => button.current?.focus());
      }
    }, true);
  };

  if (!open) {
    return (
      <Tooltip content={label}>
        <button ref={button} type="button" className="row-action history-filter-button" aria-label={label} aria-expanded={false} data-always="" onClick={() => setOpen(true)}>
          <RowIcon name="filter" />
        </button>
      </Tooltip>
    );
  }
  return (
    <div className="history-filter" data-slot="tab-filter" data-open="">
      <RowIcon name="filter" size={12} />
      <input
        ref={input}
        type="text"
        dir="auto"
        value={query}
        placeholder={label}
        aria-label={label}
        spellCheck={false}
        onChange={(e) => onChange(e.target.value)}
        onFocus={claimEscape}
        onBlur={() => {
          escapeRelease.current?.();
          escapeRelease.current = null;
          if (latest.current.query === "") setOpen(false);
        }}
        onKeyDown={(e) => {
          if (e.key !== "Escape") return;
          // Reached only when the frame did not take the key first.
          e.preventDefault();
          e.stopPropagation();
          if (query !== "") onChange("");
          else setOpen(false);
        }}
      />
      {query !== "" && (
        <Tooltip content={translate("history:filter.clear")}>
          <button
            type="button"
            className="row-action history-filter-clear"
            aria-label={translate("history:filter.clear")}
            data-always=""
            onPointerDown={(e) => e.preventDefault()}
            onClick={() => {
              onChange("");
              input.current?.focus();
            }}
          >
            <RowIcon name="close" size={12} />
          </button>
        </Tooltip>
      )}
    </div>
  );
}
