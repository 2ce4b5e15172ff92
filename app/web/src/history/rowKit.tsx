// The pieces every History row is made of: action buttons, the "More" menu,
// the rename field, the disclosure caret and the marking of query matches.
// Everything the user wrote is rendered as text, never as markup.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { translate } from "../i18n/current";
import { registerLayer } from "../kit/layers";
import { Menu, MenuContent, MenuItem, MenuTrigger } from "../kit/Menu";
import { LazyTooltip } from "../kit/Tooltip";
import { RowIcon, type RowIconName } from "./icons";
import { splitMatches } from "./rowText";

const stop = (e: { stopPropagation(): void }) => e.stopPropagation();

export interface RowActionButtonProps {
  icon: RowIconName;
  label: string;
  tip?: string;
  onPress: () => void;
  disabled?: boolean;
  pressed?: boolean;
  expanded?: boolean;
  controls?: string;
  first?: boolean;
  always?: boolean;
  tone?: "warn";
  busy?: boolean;
}

export function RowActionButton({ icon, label, tip, onPress, disabled, pressed, expanded, controls, first, always, tone, busy }: RowActionButtonProps) {
  return (
    <LazyTooltip content={tip ?? label}>
      <button
        type="button"
        className="row-action"
        aria-label={label}
        aria-disabled={disabled || undefined}
        aria-pressed={pressed}
        aria-expanded={expanded}
        aria-controls={controls}
        data-row-action={first || undefined}
        data-always={always || undefined}
        data-tone={tone}
        data-busy={busy || undefined}
        onPointerDown={stop}
        onClick={(e) => {
          e.stopPropagation();
          if (!disabled) onPress();
        }}
      >
        <RowIcon name={busy ? "spinner" : icon} />
      </button>
    </LazyTooltip>
  );
}

export interface MoreItem {
  key: string;
  label: string;
  disabled?: boolean;
  run: () => void;
}

/** The row's "More" menu; a chosen item runs once the menu has closed, and focus stays where the item puts it. */
export function RowMoreMenu({ label, tip, items }: { label: string; tip?: string; items: MoreItem[] }) {
  const [open, setOpen] = useState(false);
  const chosen = useRef<MoreItem | null>(null);
  return (
    <Menu open={open} onOpenChange={setOpen}>
      <LazyTooltip content={tip ?? translate("history:row.more")}>
        <MenuTrigger asChild>
          <button type="button" className="row-action" aria-label={label} data-open={open || undefined} onPointerDown={stop} onClick={stop}>
            <RowIcon name="more" />
          </button>
        </MenuTrigger>
      </LazyTooltip>
      <MenuContent
        align="end"
        onClick={stop}
        onCloseAutoFocus={(e) => {
          const item = chosen.current;
          chosen.current = null;
          if (!item) return;
          e.preventDefault();
          item.run();
        }}
      >
        {items.map((item) => (
          <MenuItem
            key={item.key}
            disabled={item.disabled}
            data-menu-item={item.key}
            onSelect={() => {
              chosen.current = item;
            }}
          >
            {item.label}
          </MenuItem>
        ))}
      </MenuContent>
    </Menu>
  );
}

export interface RenameFieldProps {
  initial: string;
  placeholder: string;
  label: string;
  onCommit: (label: string | null) => void;
  onCancel: () => void;
}

/** A one-line name field: Enter or leaving it commits, Escape (or any closing of layers) cancels. */
export function RenameField({ initial, placeholder, label, onCommit, onCancel }: RenameFieldProps) {
  const input = useRef<HTMLInputElement>(null);
  const done = useRef(false);
  const latest = useRef({ onCommit, onCancel });
  latest.current = { onCommit, onCancel };
  const cancel = () => {
    if (done.current) return;
    done.current = true;
    latest.current.onCancel();
  };
  const commit = () => {
    if (done.current) return;
    done.current = true;
    const value = input.current?.value.trim() ?? "";
    latest.current.onCommit(value === "" ? null : value);
  };
  useEffect(() => {
    input.current?.focus();
    input.current?.select();
    return registerLayer(() => cancel(), true);
    // Registered once while the field is open.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return (
    <input
      ref={input}
      className="row-rename"
      defaultValue={initial}
      placeholder={placeholder}
      aria-label={label}
      maxLength={80}
      dir="auto"
      spellCheck={false}
      data-private=""
      onPointerDown={stop}
      onClick={stop}
      onKeyDown={(e) => {
        if (e.key === "Enter") {
          e.preventDefault();
          e.stopPropagation();
          commit();
        } else if (e.key === "Escape") {
          e.preventDefault();
          e.stopPropagation();
          cancel();
        }
      }}
      onBlur={commit}
    />
  );
}

export function DisclosureCaret({ expanded, label, tipShow, tipHide, controls, onToggle }: {
  expanded: boolean;
  label: string;
  tipShow: string;
  tipHide: string;
  controls: string;
  onToggle: () => void;
}) {
  return (
    <LazyTooltip content={expanded ? tipHide : tipShow}>
      <button
        type="button"
        className="row-action row-caret"
        aria-label={label}
        aria-expanded={expanded}
        aria-controls={controls}
        data-always=""
        data-expanded={expanded || undefined}
        onPointerDown={stop}
        onClick={(e) => {
          e.stopPropagation();
          onToggle();
        }}
      >
        <RowIcon name="caret" />
      </button>
    </LazyTooltip>
  );
}

/** The text with every match of the query marked. */
export function MatchHighlight({ text, query }: { text: string; query: string }): ReactNode {
  const runs = splitMatches(text, query);
  if (runs.length === 1 && !runs[0].marked) return text;
  return runs.map((run, i) =>
    run.marked ? (
      <mark key={i} className="row-match">
        {run.text}
      </mark>
    ) : (
      <span key={i}>{run.text}</span>
    ),
  );
}

/**
 * Whether a one-line box's content is cut off; null while it has no width yet.
 * Measured only while `needed` (the answer can change what the row shows):
 * each measure renders the row once more, and most rows show their hint
 * whatever the width.
 */
export function useCutOff(ref: React.RefObject<HTMLElement | null>, needed: boolean, deps: unknown[]): boolean | null {
  const [cut, setCut] = useState<boolean | null>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el || !needed) return;
    const measure = () => setCut(el.clientWidth === 0 ? null : el.scrollWidth > el.clientWidth + 1);
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [needed, ...deps]);
  return cut;
}

/** How long a row counts as moving after it opens or closes, unless its height transition ends first. */
export const ROW_MOVING_MS = 250;
/** The text box's height while collapsed: one line. */
const ONE_LINE_PX = 16;

/** Whether the style sheet can animate a height to and from `auto` (else the height is set in steps). */
function canAnimateToAuto(): boolean {
  return typeof CSS !== "undefined" && typeof CSS.supports === "function" && CSS.supports("interpolate-size", "allow-keywords");
}

export interface RowMotion {
  /** The full text is rendered: expanded, or still moving after closing. */
  open: boolean;
  moving: boolean;
  /** The row had been expanded before and now stands collapsed again. */
  returned: boolean;
}

/**
 * A row's expansion in motion: after each change of the expanded state the
 * row moves for 250 ms or until the text box's height transition ends, its
 * box growing from one line to its full height or shrinking back.
 */
export function useRowExpansion(expanded: boolean, box: RefObject<HTMLElement | null>): RowMotion {
  const [shown, setShown] = useState(expanded);
  const [moving, setMoving] = useState(false);
  const [wasExpanded, setWasExpanded] = useState(expanded);
  if (shown !== expanded) {
    // Set while rendering, so the first frame of a closing row still holds its full text.
    setShown(expanded);
    setMoving(true);
    if (expanded) setWasExpanded(true);
  }
  useLayoutEffect(() => {
    if (!moving) return;
    const el = box.current;
    const stepped = el !== null && !canAnimateToAuto();
    let frame = 0;
    if (stepped) {
      const full = el.scrollHeight;
      el.style.height = `${expanded ? ONE_LINE_PX : full}px`;
      void el.offsetHeight; // the start height is laid out before the target is set
      frame = requestAnimationFrame(() => {
        el.style.height = `${expanded ? el.scrollHeight : ONE_LINE_PX}px`;
      });
    }
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      if (stepped) el.style.height = "";
      setMoving(false);
    };
    const timer = setTimeout(finish, ROW_MOVING_MS);
    const onEnd = (e: TransitionEvent) => {
      if (e.target === el && e.propertyName === "height") finish();
    };
    el?.addEventListener("transitionend", onEnd);
    return () => {
      clearTimeout(timer);
      cancelAnimationFrame(frame);
      el?.removeEventListener("transitionend", onEnd);
      if (stepped && !done) el.style.height = "";
    };
  }, [moving, expanded, box]);
  return { open: expanded || moving, moving, returned: wasExpanded && !expanded && !moving };
}

/** A copy of the row's label over its text box while the row opens or closes: it fades as the text takes its place. */
export function LabelGhost({ label, motion, expanded }: { label: string; motion: RowMotion; expanded: boolean }) {
  if (label === "" || !motion.moving) return null;
  return (
    <span className="row-label-ghost" aria-hidden="true" data-private="" data-fading={expanded ? "out" : "in"}>
      {label}
    </span>
  );
}

