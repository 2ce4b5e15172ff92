// The kit's thin overlay scroll bar, drawn over the editor's own scroller
// (whose native bar is hidden).
import type { EditorView } from "@codemirror/view";
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { dragScrollTop, thumbGeometry, type ScrollMetrics, type ThumbGeometry } from "../kit/scrollbarGeometry";

const LINGER_MS = 700;

function metricsOf(el: HTMLElement): ScrollMetrics {
  return { visibleHeight: el.clientHeight, contentHeight: el.scrollHeight, scrollTop: el.scrollTop, inset: 0 };
}

export function EditorScrollbar({ view }: { view: EditorView | null }) {
  const [geometry, setGeometry] = useState<ThumbGeometry | null>(null);
  const [scrolling, setScrolling] = useState(false);
  const [hovered, setHovered] = useState(false);
  const [dragging, setDragging] = useState(false);
  const drag = useRef<{ y: number; scrollTop: number } | null>(null);

  useEffect(() => {
    if (!view) return;
    const el = view.scrollDOM;
    let linger: ReturnType<typeof setTimeout> | null = null;
    const measure = () => setGeometry(thumbGeometry(metricsOf(el)));
    const onScroll = () => {
      measure();
      setScrolling(true);
      if (linger) clearTimeout(linger);
      linger = setTimeout(() => setScrolling(false), LINGER_MS);
    };
    measure();
    el.addEventListener("scroll", onScroll, { passive: true });
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    observer.observe(view.contentDOM);
    return () => {
      el.removeEventListener("scroll", onScroll);
      observer.disconnect();
      if (linger) clearTimeout(linger);
    };
  }, [view]);

  if (!view || !geometry) return null;
  const el = view.scrollDOM;
  const endDrag = () => {
    drag.current = null;
    setDragging(false);
  };
  return (
    <div
      className="kit-scroll-track pad-scroll-track"
      data-visible={scrolling || hovered || dragging || undefined}
      aria-hidden="true"
      onPointerEnter={() => setHovered(true)}
      onPointerLeave={() => setHovered(false)}
      onPointerDown={(e) => {
        if (e.target !== e.currentTarget) return;
        const y = e.clientY - e.currentTarget.getBoundingClientRect().top;
        el.scrollBy({ top: (y < geometry.thumbTop ? -1 : 1) * el.clientHeight });
      }}
    >
      <div
        className="kit-scroll-thumb"
        data-dragging={dragging || undefined}
        style={{ top: geometry.thumbTop, height: geometry.thumbHeight }}
        onPointerDown={(e: ReactPointerEvent<HTMLDivElement>) => {
          e.preventDefault();
          e.stopPropagation();
          drag.current = { y: e.clientY, scrollTop: el.scrollTop };
          setDragging(true);
          e.currentTarget.setPointerCapture?.(e.pointerId);
        }}
        onPointerMove={(e) => {
          if (!drag.current) return;
          el.scrollTop = dragScrollTop(drag.current.scrollTop, e.clientY - drag.current.y, metricsOf(el), geometry);
        }}
        onPointerUp={endDrag}
        onPointerCancel={endDrag}
      />
    </div>
  );
}
