import { useEffect, useRef, useState, type PointerEvent } from "react";
import { translate } from "../i18n/current";
import { Button } from "../kit/Button";
import { registerLayer } from "../kit/layers";
import { Tooltip } from "../kit/Tooltip";
import { EXCLUDE_ATTRIBUTE } from "./capture";

export type Point = [number, number];
export type Stroke = Point[];

export const MIN_POINT_DISTANCE = 2;

/** An SVG path for a stroke: a move, then a line to each further point; one point is a dot. */
export function strokePath(stroke: Stroke): string {
  if (stroke.length === 0) return "";
  const [first, ...rest] = stroke;
  const start = `M${first[0]} ${first[1]}`;
  return rest.length === 0 ? `${start} l0 0` : `${start} ${rest.map(([x, y]) => `L${x} ${y}`).join(" ")}`;
}

/** The stroke with the point added when it lies far enough from the last one. */
export function extendStroke(stroke: Stroke, point: Point): Stroke {
  const last = stroke[stroke.length - 1];
  if (last && Math.hypot(point[0] - last[0], point[1] - last[1]) < MIN_POINT_DISTANCE) return stroke;
  return [...stroke, point];
}

export interface CaptureToolbarProps {
  count: number;
  max: number;
  capture: () => Promise<void>;
  done: () => void;
  marking: boolean;
  setMarking: (on: boolean) => void;
  hasMarks: boolean;
  clearMarks: () => void;
}

export function CaptureToolbar({ count, max, capture, done, marking, setMarking, hasMarks, clearMarks }: CaptureToolbarProps) {
  const [busy, setBusy] = useState(false);
  const live = useRef(true);
  useEffect(() => () => void (live.current = false), []);
  const markLabel = translate(marking ? "app:capture.markUp.stop" : "app:capture.markUp.start");
  return (
    <div className="capture-toolbar" role="toolbar" aria-label={translate("app:capture.toolbar")} {...{ [EXCLUDE_ATTRIBUTE]: "" }}>
      <span className="capture-count muted" aria-live="polite">
        {translate("app:capture.count", { shown: count, max })}
      </span>
      <Tooltip content={markLabel}>
        <Button variant="icon" size="controlIcon" aria-label={translate("app:capture.markUp.label")} aria-pressed={marking} onClick={() => setMarking(!marking)}>
          <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round">
            <path d="M3 13l1-3.5L11 2.5l2.5 2.5L6.5 12z" />
          </svg>
        </Button>
      </Tooltip>
      {hasMarks && (
        <Tooltip content={translate("app:capture.clearMarks")}>
          <Button variant="icon" size="controlIcon" aria-label={translate("app:capture.clearMarks")} onClick={clearMarks}>
            <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round">
              <path d="m4 4 8 8M12 4l-8 8" />
            </svg>
          </Button>
        </Tooltip>
      )}
      <Button
        variant="outline"
        size="control"
        disabled={busy || count >= max}
        onClick={() => {
          setBusy(true);
          void capture().finally(() => live.current && setBusy(false));
        }}
      >
        {translate("app:capture.capture")}
      </Button>
      <Button variant="primary" size="control" onClick={done}>
        {translate("app:capture.done")}
      </Button>
    </div>
  );
}

export interface MarkupLayerProps {
  active: boolean;
  strokes: Stroke[];
  setStrokes: (strokes: Stroke[]) => void;
  setMarking: (on: boolean) => void;
}

/** A drawing surface over the window; it takes the pointer only while marking. */
export function MarkupLayer({ active, strokes, setStrokes, setMarking }: MarkupLayerProps) {
  const [current, setCurrent] = useState<Stroke | null>(null);
  const box = useRef<SVGSVGElement | null>(null);
  useEffect(() => (active ? registerLayer(() => setMarking(false)) : undefined), [active, setMarking]);

  const at = (e: PointerEvent): Point => {
    const r = box.current!.getBoundingClientRect();
    return [Math.round(e.clientX - r.left), Math.round(e.clientY - r.top)];
  };
  return (
    <svg
      ref={box}
      className="markup-layer"
      aria-hidden="true"
      data-active={active || undefined}
      onPointerDown={(e) => {
        if (!active || e.button !== 0) return;
        e.preventDefault();
        e.currentTarget.setPointerCapture(e.pointerId);
        setCurrent([at(e)]);
      }}
      onPointerMove={(e) => current && setCurrent(extendStroke(current, at(e)))}
      onPointerUp={() => {
        if (current) setStrokes([...strokes, current]);
        setCurrent(null);
      }}
      onPointerCancel={() => setCurrent(null)}
    >
      {[...strokes, ...(current ? [current] : [])].map((stroke, i) => (
        <path key={i} d={strokePath(stroke)} />
      ))}
    </svg>
  );
}
