// A seek slider: a thin track with a thumb that shows while hovered, focused
// from the keyboard or dragged. Dragging shows the dragged value and seeks on
// release; keys seek at once.
import { useRef, useState, type KeyboardEvent, type PointerEvent } from "react";

export interface ScrubberProps {
  label: string;
  /** Seconds. */
  value: number;
  max: number;
  step: number;
  bigStep?: number;
  valueText: (seconds: number) => string;
  onDrag: (seconds: number | null) => void;
  onSeek: (seconds: number) => void;
}

const clamp = (v: number, max: number) => Math.min(Math.max(v, 0), max);

export function Scrubber({ label, value, max, step, bigStep, valueText, onDrag, onSeek }: ScrubberProps) {
  const root = useRef<HTMLDivElement>(null);
  const thumb = useRef<HTMLDivElement>(null);
  const [dragging, setDragging] = useState(false);
  const big = bigStep ?? step * 2;
  const fraction = max > 0 ? clamp(value, max) / max : 0;
  const whole = Math.floor(clamp(value, max));

  const at = (e: PointerEvent) => {
    const box = root.current!.getBoundingClientRect();
    const rtl = getComputedStyle(root.current!).direction === "rtl";
    const x = rtl ? box.right - e.clientX : e.clientX - box.left;
    return box.width > 0 ? clamp((x / box.width) * max, max) : 0;
  };
  const onKeyDown = (e: KeyboardEvent) => {
    let next: number | null = null;
    if (e.key === "ArrowRight" || e.key === "ArrowUp") next = value + step;
    else if (e.key === "ArrowLeft" || e.key === "ArrowDown") next = value - step;
    else if (e.key === "PageUp") next = value + big;
    else if (e.key === "PageDown") next = value - big;
    else if (e.key === "Home") next = 0;
    else if (e.key === "End") next = max;
    if (next === null) return;
    e.preventDefault();
    e.stopPropagation();
    onSeek(clamp(next, max));
  };
  return (
    <div
      ref={root}
      className="scrubber"
      data-dragging={dragging || undefined}
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        e.stopPropagation();
        thumb.current?.focus({ preventScroll: true });
        e.currentTarget.setPointerCapture?.(e.pointerId);
        setDragging(true);
        onDrag(at(e));
      }}
      onPointerMove={(e) => {
        if (dragging) onDrag(at(e));
      }}
      onPointerUp={(e) => {
        if (!dragging) return;
        setDragging(false);
        const seconds = at(e);
        onDrag(null);
        onSeek(seconds);
      }}
      onPointerCancel={() => {
        setDragging(false);
        onDrag(null);
      }}
      onClick={(e) => e.stopPropagation()}
    >
      <div className="scrubber-track">
        <div className="scrubber-fill" style={{ width: `${fraction * 100}%` }} />
      </div>
      <div
        ref={thumb}
        className="scrubber-thumb"
        role="slider"
        tabIndex={0}
        aria-label={label}
        aria-valuemin={0}
        aria-valuemax={Math.round(max)}
        aria-valuenow={whole}
        aria-valuetext={valueText(whole)}
        style={{ insetInlineStart: `${fraction * 100}%` }}
        onKeyDown={onKeyDown}
      />
    </div>
  );
}
