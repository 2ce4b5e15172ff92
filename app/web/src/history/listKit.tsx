// The list machinery both History lists share: the first paint before the
// rows, rows that grow in and shrink out, windowed rendering of long lists,
// the loading skeleton and where keyboard focus goes after a deletion.
import { useVirtualizer } from "@tanstack/react-virtual";
import { useCallback, useDeferredValue, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { translate } from "../i18n/current";
import { afterNextFrame } from "../kit/afterFrame";
import { useReducedMotion } from "../kit/motion";
import { RowIcon, type RowIconName } from "./icons";
import { isPartial, markPartial, sameRecord } from "./records";

export const LINGER_MS = 140;
/** How many rows a long list shows first: more than a screen holds. */
export const HEAD_ROWS = 100;

/**
 * The screen paints at once with no rows. Its first rows (at most a hundred)
 * follow in the task after that frame, rendered in one go: rendered in the
 * background they yield to every frame of the screen's fade-in, each a
 * repaint of the window, and reach the screen many frames later. A longer
 * list then comes whole as a deferred value, and so does every later list:
 * ten thousand rows are merged and rendered in the background, never in one
 * hold of the page.
 */
export function useDeferredRows<T>(live: T[]): { rows: T[]; pending: boolean } {
  const empty = useMemo<T[]>(() => [], []);
  const painted = useAfterFirstFrame();
  const [headShown, setHeadShown] = useState(false);
  const head = useMemo(() => (live.length > HEAD_ROWS && !isPartial(live) ? markPartial(live.slice(0, HEAD_ROWS)) : live), [live]);
  // Until the whole list has rendered once in the background, the first rows stay.
  const later = useDeferredValue(headShown ? live : empty);
  const rows = !painted ? empty : !headShown || later === empty ? head : later;
  const waitingForHead = painted && !headShown && head !== live;
  useEffect(() => {
    if (!waitingForHead) return;
    // The whole list once the first rows are on screen (after the frame that draws them).
    return afterNextFrame(() => setHeadShown(true));
  }, [waitingForHead]);
  return { rows, pending: rows !== live };
}

/** False until the task after the first frame drawn since the component mounted (or a tenth of a second, where none is drawn). */
function useAfterFirstFrame(): boolean {
  const [after, setAfter] = useState(false);
  useEffect(() => afterNextFrame(() => setAfter(true)), []);
  return after;
}

export interface PresenceRow<T> {
  key: string;
  item: T;
  leaving: boolean;
  arrived: boolean;
  /** When the row arrived (0 for rows of the first list), for holding the view still. */
  arrivedAt: number;
}

interface PresenceMemory<T> {
  rendered: PresenceRow<T>[];
  seen: Set<string>;
  leftAt: Map<string, number>;
  first: boolean;
}

/**
 * Merges a new list into the rows shown before, keeping vanished rows in place
 * while they leave. A list marked partial is the start of one still loading:
 * the rows the rest of it brings are part of the first list, not arrivals.
 */
export function mergePresence<T>(
  memory: PresenceMemory<T>,
  rows: T[],
  keyOf: (item: T) => string,
  now: number,
  lingerMs: number,
): PresenceRow<T>[] {
  const index = new Map<string, number>();
  rows.forEach((row, i) => index.set(keyOf(row), i));
  // Looked up once per row: a list of thousands must not be searched for each.
  const shown = new Map<string, PresenceRow<T>>();
  for (const r of memory.rendered) if (!r.leaving) shown.set(r.key, r);
  const out: PresenceRow<T>[] = [];
  const emitted = new Set<string>();
  const first = memory.first && rows.length > 0;
  const fresh = (row: T): PresenceRow<T> => {
    const key = keyOf(row);
    const previous = shown.get(key);
    const isNew = !memory.seen.has(key);
    memory.leftAt.delete(key);
    // A reload answers new objects for unchanged rows: the row shown stays, so its memoised rendering does too.
    if (previous && sameRecord(previous.item, row)) return previous;
    return {
      key,
      item: row,
      leaving: false,
      arrived: previous ? previous.arrived : isNew && !first,
      arrivedAt: previous ? previous.arrivedAt : isNew && !first ? now : 0,
    };
  };
  let next = 0;
  const emitUpTo = (end: number) => {
    for (; next <= end; next += 1) {
      const key = keyOf(rows[next]);
      if (emitted.has(key)) continue;
      emitted.add(key);
      out.push(fresh(rows[next]));
    }
  };
  for (const row of memory.rendered) {
    const at = index.get(row.key);
    if (at !== undefined) {
      if (emitted.has(row.key)) continue;
      if (at >= next) emitUpTo(at);
      else {
        emitted.add(row.key);
        out.push(fresh(rows[at]));
      }
      continue;
    }
    if (emitted.has(row.key)) continue;
    const left = memory.leftAt.get(row.key) ?? now;
    if (lingerMs <= 0 || now - left >= lingerMs) {
      memory.leftAt.delete(row.key);
      continue;
    }
    memory.leftAt.set(row.key, left);
    emitted.add(row.key);
    out.push({ ...row, leaving: true });
  }
  emitUpTo(rows.length - 1);
  for (const row of rows) memory.seen.add(keyOf(row));
  if (first && !isPartial(rows)) memory.first = false;
  memory.rendered = out;
  return out;
}

export function useListPresence<T>(rows: T[], keyOf: (item: T) => string): PresenceRow<T>[] {
  const reduced = useReducedMotion();
  const memory = useRef<PresenceMemory<T>>({ rendered: [], seen: new Set(), leftAt: new Map(), first: true });
  const [tick, setTick] = useState(0);
  const merged = useMemo(
    () => mergePresence(memory.current, rows, keyOf, performance.now(), reduced ? 0 : LINGER_MS),
    // keyOf is stable for a list; the tick drops rows whose leaving time is over.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [rows, reduced, tick],
  );
  const hasLeaving = merged.some((r) => r.leaving);
  useEffect(() => {
    if (!hasLeaving) return;
    const timer = setTimeout(() => setTick((t) => t + 1), LINGER_MS + 10);
    return () => clearTimeout(timer);
  }, [hasLeaving, merged]);
  return merged;
}

/** Rows of a tall list, with spacers standing in for the rows out of view. */
export interface WindowedListProps<T> {
  rows: PresenceRow<T>[];
  estimate: number;
  label: string;
  className?: string;
  listRef?: React.RefObject<HTMLUListElement | null>;
  renderRow: (row: PresenceRow<T>, index: number, measure: (el: Element | null) => void) => ReactNode;
}

/** Rows that arrived less than this ago never move the view when a row above them changes height. */
const SETTLE_MS = 1000;

export function WindowedList<T>({ rows, estimate, label, className, listRef, renderRow }: WindowedListProps<T>) {
  const own = useRef<HTMLUListElement | null>(null);
  const scroller = listRef ?? own;
  const [hidden, setHidden] = useState(false);
  // The first frame draws the rows in view and one more; the rows beyond, there
  // for scrolling, follow once it is on screen.
  const painted = useAfterFirstFrame();
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => estimate,
    getItemKey: (i) => rows[i]?.key ?? i,
    overscan: painted ? 8 : 1,
    initialRect: { width: 0, height: typeof window === "undefined" ? 600 : window.innerHeight },
  });
  const rowsRef = useRef(rows);
  rowsRef.current = rows;
  virtualizer.shouldAdjustScrollPositionOnItemSizeChange = (item, _delta, instance) => {
    const row = rowsRef.current[item.index];
    const settled = !row || row.arrivedAt === 0 || performance.now() - row.arrivedAt > SETTLE_MS;
    return settled && item.start < (instance.scrollOffset ?? 0);
  };
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const check = () => setHidden(el.clientHeight === 0);
    check();
    const observer = new ResizeObserver(check);
    observer.observe(el);
    return () => observer.disconnect();
  }, [scroller]);

  const items = virtualizer.getVirtualItems();
  let before = 0;
  let after = 0;
  let shown: number[];
  if (hidden) shown = rows.map((_, i) => i);
  else {
    shown = items.map((v) => v.index);
    if (items.length > 0) {
      before = items[0].start;
      after = Math.max(0, virtualizer.getTotalSize() - items[items.length - 1].end);
    }
  }
  const measure = useCallback((el: Element | null) => virtualizer.measureElement(el), [virtualizer]);
  return (
    <ul ref={scroller} className={["history-list", className].filter(Boolean).join(" ")} aria-label={label}>
      {before > 0 && <li role="presentation" aria-hidden="true" className="history-spacer" style={{ height: before }} />}
      {shown.map((i) => renderRow(rows[i], i, hidden ? () => {} : measure))}
      {after > 0 && <li role="presentation" aria-hidden="true" className="history-spacer" style={{ height: after }} />}
    </ul>
  );
}

const SKELETON_WIDTHS = [72, 58, 84, 64, 76, 52, 80, 60, 70, 56, 78, 62];

export function ListSkeleton({ dictations }: { dictations: boolean }) {
  return (
    <div className="history-skeleton" aria-hidden="true" data-testid="history-skeleton">
      {SKELETON_WIDTHS.map((width, i) => (
        <div key={i} className="skeleton-row">
          <div className="skeleton-bar" style={{ width: `${width}%` }} />
          {dictations && <div className="skeleton-bar" style={{ width: "40%" }} />}
          <div className="skeleton-bar skeleton-meta" />
        </div>
      ))}
    </div>
  );
}

export function GuidanceText({ icon, text }: { icon: RowIconName; text: string }) {
  return (
    <div className="history-guidance" data-variant="vacant">
      <RowIcon name={icon} size={20} />
      <p>{text}</p>
    </div>
  );
}

export function NothingMatches() {
  return (
    <ul className="history-list" role="list">
      <li className="history-nothing">{translate("history:nothingMatches")}</li>
    </ul>
  );
}

/**
 * Remembers where keyboard focus was when a row is deleted, and once the row
 * has gone puts it on the row that took its place (or tells the screen that
 * the list is empty now).
 */
export function useFocusAfterDelete(listRef: React.RefObject<HTMLElement | null>, visibleIds: string[], onEmptied: () => void) {
  const noted = useRef<{ id: string; index: number } | null>(null);
  const latest = useRef(onEmptied);
  latest.current = onEmptied;
  useEffect(() => {
    const note = noted.current;
    if (!note || visibleIds.includes(note.id)) return;
    noted.current = null;
    if (visibleIds.length === 0) {
      latest.current();
      return;
    }
    const id = visibleIds[Math.min(note.index, visibleIds.length - 1)];
    const row = listRef.current?.querySelector(`[data-row-id="${CSS.escape(id)}"]`);
    row?.querySelector<HTMLElement>("[data-row-action]")?.focus({ preventScroll: true });
  }, [visibleIds, listRef]);
  return useCallback(
    (id: string) => {
      const active = document.activeElement;
      if (!active || !listRef.current?.contains(active) || !active.matches(":focus-visible")) return;
      noted.current = { id, index: visibleIds.indexOf(id) };
    },
    [listRef, visibleIds],
  );
}
