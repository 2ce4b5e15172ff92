// The pieces the settings screen is built from: sections, rows, groups,
// rows that appear under a condition, segmented choices and selects.
import { useEffect, useId, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { ExplainButton } from "../../kit/Popover";
import { Select, SelectContent, SelectGroup, SelectItem, SelectLabel, SelectSeparator, SelectTrigger } from "../../kit/Select";
import { useReducedMotion } from "../../kit/motion";

export function Section({ title, explain, explainLabel, action, description, children }: {
  title: string;
  explain?: ReactNode;
  explainLabel?: string;
  action?: ReactNode;
  description?: ReactNode;
  children: ReactNode;
}) {
  const id = useId();
  return (
    <section className="settings-section" data-slot="settings-section" data-section={title} aria-labelledby={id}>
      <div className="settings-heading" data-slot="settings-heading">
        <h2 id={id}>{title}</h2>
        {explain && explainLabel && <ExplainButton label={explainLabel}>{explain}</ExplainButton>}
        {action && <div className="settings-heading-action">{action}</div>}
        {description && <p className="settings-heading-description">{description}</p>}
      </div>
      <div className="settings-body" data-slot="settings-body">
        {children}
      </div>
    </section>
  );
}

export type Tone = "faint" | "warn";

export function Row({ label, labelId, marked, explain, explainLabel, description, tone = "faint", target, dependent, footer, children, privateLabel, className }: {
  label: ReactNode;
  className?: string;
  labelId?: string;
  marked?: boolean;
  explain?: ReactNode;
  explainLabel?: string;
  description?: ReactNode;
  tone?: Tone;
  target?: string;
  dependent?: boolean;
  footer?: ReactNode;
  children?: ReactNode;
  privateLabel?: boolean;
}) {
  const row = (
    <div className={className ? `settings-row ${className}` : "settings-row"} data-slot="settings-row" data-settings-target={target} data-dependent={dependent || undefined} data-marked={marked || undefined}>
      <div className="settings-row-text">
        <div className="settings-row-label">
          <span id={labelId} data-private={privateLabel ? "" : undefined}>
            {label}
          </span>
          {marked && <span className="accent-dot" aria-hidden="true" />}
          {explain && explainLabel && <ExplainButton label={explainLabel}>{explain}</ExplainButton>}
        </div>
        {description !== undefined && description !== null && description !== "" && (
          <p className="settings-row-description" data-tone={tone}>
            {description}
          </p>
        )}
      </div>
      {children !== undefined && <div className="settings-row-control">{children}</div>}
    </div>
  );
  if (!footer) return row;
  return (
    <div className="settings-row-with-footer" data-slot="settings-row-with-footer" data-settings-target={target}>
      {row}
      <div className="settings-row-footer" data-slot="settings-row-footer">
        {footer}
      </div>
    </div>
  );
}

export const Group = ({ children }: { children: ReactNode }) => (
  <div className="settings-group" data-slot="settings-group">
    {children}
  </div>
);

export const Divider = () => <div className="settings-divider" data-slot="settings-divider" role="separator" />;

/** Rows that show only under a condition, growing in once the screen has settled. */
export function Reveal({ when, lead = "row", gap = "row", children }: { when: boolean; lead?: "row" | "group"; gap?: "row" | "group"; children: ReactNode }) {
  if (!when) return null;
  return (
    <div className="settings-reveal" data-slot="settings-reveal" data-lead={lead} data-gap={gap}>
      {children}
    </div>
  );
}

export interface SegmentOption<T extends string> {
  value: T;
  label: string;
  disabled?: boolean;
}

/** A radio group of text buttons, each as wide as its widest rendering. */
export function Segmented<T extends string>({ label, value, options, onChange }: { label: string; value: T; options: SegmentOption<T>[]; onChange: (value: T) => void }) {
  const [width, setWidth] = useState<number | null>(null);
  const box = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    let live = true;
    const measure = () => {
      if (!live || !box.current) return;
      const widths = [...box.current.querySelectorAll<HTMLElement>("[data-measure]")].map((e) => e.scrollWidth);
      setWidth(widths.length > 0 ? Math.max(...widths) : null);
    };
    measure();
    void document.fonts?.ready.then(measure);
    return () => {
      live = false;
    };
  }, [options.map((o) => o.label).join("|")]);
  return (
    <div ref={box} className="settings-segmented" role="radiogroup" aria-label={label}>
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          role="radio"
          aria-checked={o.value === value}
          disabled={o.disabled}
          style={width ? { width: width + 16 } : undefined}
          onClick={() => o.value !== value && onChange(o.value)}
        >
          <span data-measure="">{o.label}</span>
        </button>
      ))}
    </div>
  );
}

export interface ChoiceOption {
  value: string;
  label: ReactNode;
  disabled?: boolean;
  separatorBefore?: boolean;
  /** Options that share a group are listed together under its heading. */
  group?: string;
  lang?: string;
  dir?: "auto" | "ltr" | "rtl";
}

/** A 140 px select; its value is cut with an ellipsis. */
export function Choice({ label, value, options, onChange, disabled, placeholder, privateValue }: {
  label: string;
  value: string;
  options: ChoiceOption[];
  onChange: (value: string) => void;
  disabled?: boolean;
  placeholder?: string;
  privateValue?: boolean;
}) {
  // The primitive keeps an empty value for "no choice": empty values travel under a stand-in.
  const EMPTY = "\u0000empty";
  const wrap = (v: string) => (v === "" ? EMPTY : v);
  const known = options.some((o) => o.value === value);
  return (
    <Select value={known ? wrap(value) : undefined} onValueChange={(v) => onChange(v === EMPTY ? "" : v)} disabled={disabled}>
      <SelectTrigger className="settings-select" aria-label={label} data-private={privateValue ? "" : undefined}>
        <span className="settings-select-value">{known ? options.find((o) => o.value === value)!.label : (placeholder ?? "")}</span>
      </SelectTrigger>
      <SelectContent position="popper">
        {runsOfGroups(options).map((run) => {
          // A group's separator stands above its heading.
          const grouped = run.group !== undefined;
          const items = run.options.map((o, i) => [
            o.separatorBefore && !(grouped && i === 0) ? <SelectSeparator key={`${o.value}-sep`} /> : null,
            <SelectItem key={o.value} value={wrap(o.value)} disabled={o.disabled} lang={o.lang} dir={o.dir}>
              {o.label}
            </SelectItem>,
          ]);
          if (!grouped) return items;
          return [
            run.options[0].separatorBefore ? <SelectSeparator key={`group-${run.group}-sep`} /> : null,
            <SelectGroup key={`group-${run.group}`}>
              <SelectLabel>{run.group}</SelectLabel>
              {items}
            </SelectGroup>,
          ];
        })}
      </SelectContent>
    </Select>
  );
}

/** Consecutive options of one group together; options without a group stand alone. */
function runsOfGroups(options: ChoiceOption[]): { group?: string; options: ChoiceOption[] }[] {
  const runs: { group?: string; options: ChoiceOption[] }[] = [];
  for (const o of options) {
    const last = runs[runs.length - 1];
    if (last && o.group !== undefined && last.group === o.group) last.options.push(o);
    else runs.push({ group: o.group, options: [o] });
  }
  return runs;
}

/**
 * Keeps each removed item for `ms` after it leaves the list, marked as
 * leaving, so its line can collapse in place instead of vanishing. The
 * removal is noticed while rendering, so the line's element stays the same
 * one and its collapse can run from its full height.
 */
export function useLeaving<T>(items: readonly T[], keyOf: (item: T) => string, ms: number): { item: T; leaving: boolean }[] {
  const reduced = useReducedMotion();
  const [previous, setPrevious] = useState(items);
  const [leaving, setLeaving] = useState<{ item: T; index: number; key: string; until: number }[]>([]);
  if (previous !== items) {
    setPrevious(items);
    const present = new Set(items.map(keyOf));
    const gone = reduced || ms <= 0 ? [] : previous.flatMap((item, index) => (present.has(keyOf(item)) ? [] : [{ item, index, key: keyOf(item), until: performance.now() + ms }]));
    const kept = leaving.filter((g) => !present.has(g.key) && !gone.some((x) => x.key === g.key));
    if (gone.length > 0 || kept.length !== leaving.length) setLeaving([...kept, ...gone]);
  }
  useEffect(() => {
    // Each line goes at its own time: a later removal does not hold an earlier one.
    const timers = leaving.map((g) => setTimeout(() => setLeaving((l) => l.filter((x) => x !== g)), Math.max(0, g.until - performance.now())));
    return () => timers.forEach(clearTimeout);
  }, [leaving]);
  const present = new Set(items.map(keyOf));
  const out = items.map((item) => ({ item, leaving: false }));
  for (const g of [...leaving].sort((x, y) => x.index - y.index)) {
    if (!present.has(g.key)) out.splice(Math.min(g.index, out.length), 0, { item: g.item, leaving: true });
  }
  return out;
}

/** A line that folds away while it leaves (see `useLeaving`). */
export function Collapsing({ leaving, as: Tag = "div", children, ...rest }: { leaving: boolean; as?: "div" | "li"; children: ReactNode; className?: string }) {
  return (
    <Tag className={["settings-collapse", rest.className].filter(Boolean).join(" ")} data-leaving={leaving || undefined} aria-hidden={leaving || undefined} inert={leaving || undefined}>
      <div className="settings-collapse-inner">{children}</div>
    </Tag>
  );
}

/** A path shown left to right, with a place to break after every separator. */
export function PathText({ path }: { path: string }) {
  const parts = path.split(/(?<=[/\\])/);
  return (
    <span className="settings-path" dir="ltr" data-private="">
      {parts.map((part, i) => (
        <span key={i}>
          {part}
          <wbr />
        </span>
      ))}
    </span>
  );
}

/** True one animation frame after mounting (reveal groups present at first render do not animate). */
export function useSettled(): boolean {
  const [settled, setSettled] = useState(false);
  const reduced = useReducedMotion();
  useEffect(() => {
    const frame = requestAnimationFrame(() => setSettled(true));
    return () => cancelAnimationFrame(frame);
  }, []);
  return settled || reduced;
}
