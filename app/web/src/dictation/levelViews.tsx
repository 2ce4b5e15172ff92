// The pieces the dictate control, the guidance and the pill share: the level
// bar, the scrolling trace, the sign of where dictation runs, and small glyphs.
import { useEffect, useState, useSyncExternalStore, type CSSProperties, type ReactNode } from "react";
import { currentLanguage, translate } from "../i18n/current";
import { useReducedMotion } from "../kit/motion";
import { clockText, meterScale, TRACE_HEIGHT, traceSlots, type LevelMeter, type TraceStore } from "./levelMeter";

export type GlyphName = "mic" | "stop" | "trash" | "desktop" | "cloud" | "caret" | "copy" | "check";

const GLYPHS: Record<GlyphName, ReactNode> = {
  mic: (
    <>
      <rect x="5.5" y="1.8" width="5" height="8" rx="2.5" />
      <path d="M3.5 7.5a4.5 4.5 0 0 0 9 0M8 12v2.2" />
    </>
  ),
  stop: <rect x="4" y="4" width="8" height="8" rx="1.5" fill="currentColor" />,
  trash: <path d="M3 4.5h10M6.5 4.5V3h3v1.5M4.5 4.5l.7 8.5h5.6l.7-8.5" />,
  desktop: <path d="M2.5 3.5h11v7h-11zM6 13.5h4M8 10.5v3" />,
  cloud: <path d="M4.5 12.5a3 3 0 0 1-.3-6 4 4 0 0 1 7.6-.9 3.4 3.4 0 0 1 .2 6.9z" />,
  caret: <path d="m5 6.5 3 3 3-3" />,
  copy: <path d="M5.5 5.5h7v7h-7zM3.5 10.5v-7h7" />,
  check: <path d="m3.5 8.5 3 3 6-7" />,
};

export function Glyph({ name, size = 16 }: { name: GlyphName; size?: number }) {
  return (
    <svg className="dictation-glyph" aria-hidden="true" viewBox="0 0 16 16" width={size} height={size} fill="none" stroke="currentColor" strokeWidth={1.6} strokeLinecap="round" strokeLinejoin="round">
      {GLYPHS[name]}
    </svg>
  );
}

export function Spinner({ size = 16 }: { size?: number }) {
  return (
    <svg className="dictation-spinner" aria-hidden="true" viewBox="0 0 16 16" width={size} height={size} fill="none" stroke="currentColor" strokeWidth={1.8} strokeLinecap="round">
      <path d="M8 2.5a5.5 5.5 0 1 1-5.5 5.5" />
    </svg>
  );
}

export function useLevel(meter: LevelMeter): number {
  return useSyncExternalStore(
    (l) => meter.subscribe(l),
    () => meter.getLevel(),
  );
}

/** Elapsed whole seconds: readers of the time update once a second. */
export function useElapsedSeconds(meter: LevelMeter): number {
  return useSyncExternalStore(
    (l) => meter.subscribe(l),
    () => Math.floor(meter.getElapsedMs() / 1000),
  );
}

export function ElapsedTime({ meter }: { meter: LevelMeter }) {
  const seconds = useElapsedSeconds(meter);
  return <span className="dictation-time">{clockText(seconds * 1000)}</span>;
}

/** A 3 px track whose fill grows from the start edge to the level on the meter scale. */
export function LevelBar({ level }: { level: number }) {
  return (
    <span className="level-bar" aria-hidden="true">
      <span className="level-bar-fill" style={{ transform: `scaleX(${meterScale(level)})` }} />
    </span>
  );
}

export function MeterBar({ meter }: { meter: LevelMeter }) {
  return <LevelBar level={useLevel(meter)} />;
}

function useSamples(samples: TraceStore | readonly number[]): readonly number[] {
  const store = Array.isArray(samples) ? null : (samples as TraceStore);
  return useSyncExternalStore(
    (l) => (store ? store.subscribe(l) : () => {}),
    () => (store ? store.samples : (samples as readonly number[])),
  );
}

/** The last few seconds of the level as strokes that scroll in from the end. */
export function LevelTrace({ samples, frozen }: { samples: TraceStore | readonly number[]; frozen: boolean }) {
  const list = useSamples(samples);
  const reduced = useReducedMotion();
  const live = !Array.isArray(samples) && !frozen && !reduced;
  // The newest sample is drawn just past the end, then the drawing slides one slot over 50 ms.
  const drawn = live && list.length > 1 ? list.slice(0, -1) : list;
  const slots = traceSlots(drawn);
  const n = slots.length;
  const [tick, setTick] = useState(0);
  useEffect(() => setTick((t) => t + 1), [list]);
  const extra = live && list.length > 1 ? { x: n + 0.5, h: meterScale(list[list.length - 1]) * 18 } : null;
  const mid = TRACE_HEIGHT / 2;
  return (
    <span className="level-trace" aria-hidden="true" data-frozen={frozen || undefined}>
      <svg viewBox={`0 0 ${n} ${TRACE_HEIGHT}`} preserveAspectRatio="none">
        <g key={tick} className={live ? "level-trace-slide" : undefined} style={live ? ({ "--slot": `${100 / n}%` } as CSSProperties) : undefined}>
          {slots.map((s) => (s.h > 0 ? <line key={s.x} x1={s.x} x2={s.x} y1={mid - s.h} y2={mid + s.h} vectorEffect="non-scaling-stroke" /> : null))}
          {extra && extra.h > 0 && <line x1={extra.x} x2={extra.x} y1={mid - extra.h} y2={mid + extra.h} vectorEffect="non-scaling-stroke" />}
        </g>
      </svg>
    </span>
  );
}

export const LANGUAGE_CODES = ["de", "fr", "el", "nl", "ur", "hi"] as const;

/** A spoken language's name in the interface language. */
export function languageName(code: string): string {
  if (!(LANGUAGE_CODES as readonly string[]).includes(code)) return code.toUpperCase();
  try {
    return new Intl.DisplayNames([currentLanguage()], { type: "language" }).of(code) ?? code.toUpperCase();
  } catch {
    return code.toUpperCase();
  }
}

export interface SourceBadgeProps {
  source: string;
  language: string;
  providerName?: string;
  variant?: "glyph" | "badge";
  hearing?: boolean;
}

/** The sign of where dictation runs, and in which language a cloud provider hears it. */
export function SourceBadge({ source, language, providerName, variant = "glyph", hearing = true }: SourceBadgeProps) {
  const cloud = source !== "";
  const code = cloud && hearing && language !== "" ? language.toUpperCase() : null;
  const spoken = code ? languageName(language) : null;
  let name: string;
  if (!cloud) name = translate("dictation:source.onDevice");
  else if (providerName) name = spoken ? translate("dictation:source.namedLanguage", { provider: providerName, language: spoken }) : translate("dictation:source.named", { provider: providerName });
  else name = spoken ? translate("dictation:source.providerLanguage", { language: spoken }) : translate("dictation:source.provider");
  if (variant === "glyph") {
    return (
      <span className="source-badge" role="img" aria-label={name} data-variant="glyph">
        <Glyph name={cloud ? "cloud" : "desktop"} size={14} />
        {code && <span className="source-code">{code}</span>}
      </span>
    );
  }
  const provider = providerName || translate("dictation:source.cloud");
  const chip = !cloud ? translate("dictation:source.chipOnDevice") : spoken ? translate("dictation:source.chipLanguage", { provider, language: spoken }) : provider;
  return (
    <span className="source-badge" role="img" aria-label={name} data-variant="badge">
      <Glyph name={cloud ? "cloud" : "desktop"} size={12} />
      <span className="source-chip-text">{chip}</span>
    </span>
  );
}
