import { useCallback, useEffect, useRef, useState, type ReactNode, type PointerEvent as ReactPointerEvent } from "react";
import { dragScrollTop, thumbGeometry, type ScrollMetrics, type ThumbGeometry } from "./scrollbarGeometry";
import { useReducedMotion } from "./motion";

const LINGER_MS = 700;

/** A scrolling area with a thin bar drawn over its end edge. */
export function OverlayScrollbar({ children, inset = 0, className }: { children: ReactNode; inset?: number; className?: string }) {
  const area = useRef<HTMLDivElement>(null);
  const [geometry, setGeometry] = useState<ThumbGeometry | null>(null);
  const [scrolling, setScrolling] = useState(false);
  const [hovered, setHovered] = useState(false);
  const [dragging, setDragging] = useState(false);
  const linger = useRef<ReturnType<typeof setTimeout> | null>(null);
  const drag = useRef<{ y: number; scrollTop: number } | null>(null);
  const reduced = useReducedMotion();

  const metrics = useCallback((): ScrollMetrics | null => {
    const el = area.current;
    if (!el) return null;
    return { visibleHeight: el.clientHeight, contentHeight: el.scrollHeight, scrollTop: el.scrollTop, inset };
  }, [inset]);

  const measure = useCallback(() => {
    const m = metrics();
    setGeometry(m ? thumbGeometry(m) : null);
  }, [metrics]);

  useEffect(() => {
    const el = area.current;
    if (!el) return;
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    if (el.firstElementChild) observer.observe(el.firstElementChild);
    return () => {
      observer.disconnect();
      if (linger.current) clearTimeout(linger.current);
    };
  }, [measure]);

  const onScroll = () => {
    measure();
    setScrolling(true);
    if (linger.current) clearTimeout(linger.current);
    linger.current = setTimeout(() => setScrolling(false), LINGER_MS);
  };

  const onThumbDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    e.preventDefault();
    e.stopPropagation();
    const el = area.current;
    if (!el) return;
    drag.current = { y: e.clientY, scrollTop: el.scrollTop };
    setDragging(true);
    e.currentTarget.setPointerCapture?.(e.pointerId);
  };
  const onThumbMove = (e: ReactPointerEvent<HTMLDivElement>) => {
    const el = area.current;
    const m = metrics();
    if (!drag.current || !el || !m || !geometry) return;
    el.scrollTop = dragScrollTop(drag.current.scrollTop, e.clientY - drag.current.y, m, geometry);
  };
  const endDrag = () => {
    drag.current = null;
    setDragging(false);
  };
  const onTrackDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    const el = area.current;
    if (!el || !geometry || e.target !== e.currentTarget) return;
    const y = e.clientY - e.currentTarget.getBoundingClientRect().top;
    if (y >= geometry.thumbTop && y <= geometry.thumbTop + geometry.thumbHeight) return;
    const direction = y < geometry.thumbTop ? -1 : 1;
    el.scrollBy({ top: direction * el.clientHeight, behavior: reduced ? "auto" : "smooth" });
  };

  const visible = Boolean(geometry) && (scrolling || hovered || dragging);
  return (
    <div className={["kit-scroll", className].filter(Boolean).join(" ")} onPointerEnter={() => setHovered(true)} onPointerLeave={() => setHovered(false)}>
      <div ref={area} className="kit-scroll-area" onScroll={onScroll}>
        {children}
      </div>
      {geometry && (
        <div className="kit-scroll-track" data-visible={visible || undefined} onPointerDown={onTrackDown} aria-hidden="true">
          <div
            className="kit-scroll-thumb"
            data-dragging={dragging || undefined}
            style={{ top: geometry.thumbTop, height: geometry.thumbHeight }}
            onPointerDown={onThumbDown}
            onPointerMove={onThumbMove}
            onPointerUp={endDrag}
            onPointerCancel={endDrag}
          />
        </div>
      )}
    </div>
  );
}
