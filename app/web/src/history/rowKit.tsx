// The pieces every History row is made of: action buttons, the "More" menu,
// the rename field, the disclosure caret and the marking of query matches.
// Everything the user wrote is rendered as text, never as markup.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { translate } from "../i18n/current";
import { registerLayer } from "../kit/layers";
import { Menu, MenuContent, MenuItem, MenuTrigger } from "../kit/Menu";
import { Tooltip } from "../kit/Tooltip";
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
    <Tooltip content={tip ?? label}>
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
    </Tooltip>
  );
}

export interface MoreItem {
  key: string;
  label: string;
  disabled?: boolean;
  run: () => void;
}

/** The row's "More" menu; a chosen item runs once the menu has closed, and focus stays where the item puts it. */
export function RowMoreMenu({ label, items }: { label: string; items: MoreItem[] }) {
  const [open, setOpen] = useState(false);
  const chosen = useRef<MoreItem | null>(null);
  return (
    <Menu open={open} onOpenChange={setOpen}>
      <Tooltip content={translate("history:row.more")}>
        <MenuTrigger asChild>
          <button type="button" className="row-action" aria-label={label} data-open={open || undefined} onPointerDown={stop} onClick={stop}>
            <RowIcon name="more" />
          </button>
        </MenuTrigger>
      </Tooltip>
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
    <Tooltip content={expanded ? tipHide : tipShow}>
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
    </Tooltip>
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

/** Whether a one-line box's content is cut off; null while it has no width yet. */
export function useCutOff(ref: React.RefObject<HTMLElement | null>, deps: unknown[]): boolean | null {
  const [cut, setCut] = useState<boolean | null>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => setCut(el.clientWidth === 0 ? null : el.scrollWidth > el.clientWidth + 1);
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);
  return cut;
}
