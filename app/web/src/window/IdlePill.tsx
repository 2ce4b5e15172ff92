import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { translate } from "../i18n/current";
import { AppMark } from "../kit/AppMark";
import { formatNumber } from "../i18n/format";
import { textDirectionOf } from "../i18n/bidi";
import type { PadText } from "../pad/padText";
import { offerStartPillHandover, LIVE_PILL_MARK } from "../pillStart/handle";
import { useDragOrClick } from "./dragOrClick";
import { trimForLabel } from "./pillLabel";
import { MoveFilter, pillTransition, type PillEvent, type PillState } from "./pillPointer";

export interface IdlePillProps {
  padText: PadText;
  notice: string | null;
  notesMissing: boolean;
  hoverToExpand: boolean;
  hoverDwellMs?: number;
  active: boolean;
  expand: (options?: { activate?: boolean }) => void;
}

// The page's start is measured to the first live pill: the start script's
// (pillStart/startPill.ts) marks it, else the first of these.
let liveMarked = false;

/** The pill's preview and count follow the pad after a pause in typing or dictation. */
export const PILL_TEXT_SETTLE_MS = 120;

export function IdlePill({ padText: text, notice, notesMissing, hoverToExpand, hoverDwellMs, active, expand }: IdlePillProps) {
  const element = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (liveMarked) return;
    liveMarked = true;
    if (globalThis.performance?.getEntriesByName?.(LIVE_PILL_MARK).length) return;
    globalThis.performance?.mark?.(LIVE_PILL_MARK);
  }, []);
  const preview = text.preview();
  const count = text.counts().words;
  const dwellMs = hoverDwellMs ?? 400;

  const [state, setState] = useState<PillState>("idle");
  const stateRef = useRef<PillState>("idle");
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const moves = useRef(new MoveFilter());
  const hoverRef = useRef(hoverToExpand);
  hoverRef.current = hoverToExpand;
  const expandRef = useRef(expand);
  expandRef.current = expand;

  const send = (event: PillEvent) => {
    const [next, effects] = pillTransition(stateRef.current, event, hoverRef.current);
    if (effects.cancelTimer && timer.current) {
      clearTimeout(timer.current);
      timer.current = null;
    }
    if (effects.startTimer) {
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => {
        timer.current = null;
        send("timerElapsed");
      }, dwellMs);
    }
    if (next === "cooldown" && stateRef.current !== "cooldown") moves.current.reset();
    stateRef.current = next;
    setState(next);
    if (effects.expand) expandRef.current({ activate: false });
  };

  useEffect(() => {
    // A pill that appears under a resting pointer waits for it to move.
    if (active) send("suppress");
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [active]);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  // Before the paint that shows this pill, the start script's pill leaves if it showed the same.
  useLayoutEffect(() => offerStartPillHandover(element.current, (options) => expandRef.current(options)));

  const drag = useDragOrClick({
    onClick: () => expandRef.current(),
    beforeDrag: () => send("thresholdCrossed"),
    afterDrag: () => send("dragHandedOff"),
  });

  const shown = notice ?? (preview ? preview : translate("app:pill.empty"));
  const kind = notice ? "notice" : preview ? "preview" : "empty";
  let label = notice
    ? translate("app:pill.labelNotice", { notice })
    : translate("app:pill.label", { preview: preview ? trimForLabel(preview) : translate("app:pill.empty"), count });
  const warning = notesMissing ? translate("app:pill.warning") : null;
  if (warning) label = translate("app:pill.withWarning", { warning, label });

  return (
    <div
      ref={element}
      className="idle-pill"
      role="button"
      tabIndex={0}
      aria-expanded={false}
      aria-label={label}
      data-pointer={state}
      data-hover-expands={hoverToExpand || undefined}
      onKeyDown={(e) => {
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          expand();
        }
      }}
      onPointerEnter={() => send("enter")}
      onPointerLeave={() => send("leave")}
      onPointerDown={(e) => {
        drag.onPointerDown(e);
        if (e.button === 0) send("down");
      }}
      onPointerMove={(e) => {
        drag.onPointerMove(e);
        if (moves.current.counts(stateRef.current, e.screenX, e.screenY)) send("move");
      }}
      onPointerUp={() => {
        drag.onPointerUp();
        send("up");
      }}
      onClick={drag.onClick}
      onPointerCancel={() => {
        drag.onPointerCancel();
        send("cancel");
      }}
    >
      <span className="pill-mark">
        <AppMark size={16} />
      </span>
      <span
        className="pill-text"
        data-kind={kind}
        data-private={kind === "preview" ? "" : undefined}
        dir={kind === "preview" ? (textDirectionOf(preview) ?? "auto") : undefined}
      >
        {shown}
      </span>
      {kind === "preview" && (
        <span className="pill-count" aria-hidden="true">
          {formatNumber(count)}
        </span>
      )}
      {warning && <span className="pill-warning-dot" aria-hidden="true" />}
      {state === "armed" && <span className="pill-dwell" style={{ animationDuration: `${dwellMs}ms` }} aria-hidden="true" />}
    </div>
  );
}
