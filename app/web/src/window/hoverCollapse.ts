import { useEffect, useRef } from "react";
import type { PointerEvent as ReactPointerEvent } from "react";
import { invokeCommand } from "../bridge/bridge";

/** Hides the expanded window when the pointer has left it for `leaveMs`. */
export function useHoverCollapse(active: boolean, leaveMs: number, hide: () => void) {
  const last = useRef<{ x: number; y: number } | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const latestHide = useRef(hide);
  latestHide.current = hide;
  const cancel = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => {
    if (!active) return;
    const onMove = (e: PointerEvent) => {
      last.current = { x: e.screenX, y: e.screenY };
      cancel();
    };
    document.addEventListener("pointermove", onMove, true);
    return () => {
      document.removeEventListener("pointermove", onMove, true);
      cancel();
    };
  }, [active]);
  if (!active) return {};
  return {
    onPointerEnter(e: ReactPointerEvent) {
      last.current = { x: e.screenX, y: e.screenY };
      cancel();
    },
    onPointerLeave(e: ReactPointerEvent) {
      cancel();
      // The window moved or resized under a still pointer: not a leave.
      if (last.current && last.current.x === e.screenX && last.current.y === e.screenY) return;
      last.current = { x: e.screenX, y: e.screenY };
      timer.current = setTimeout(() => {
        timer.current = null;
        invokeCommand<boolean>("is_cursor_in_window").then(
          (inside) => {
            if (inside === false) latestHide.current();
          },
          () => {},
        );
      }, leaveMs);
    },
  };
}
