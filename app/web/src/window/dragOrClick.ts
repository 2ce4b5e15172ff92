import { useRef } from "react";
import type { PointerEvent as ReactPointerEvent } from "react";
import { invokeCommand } from "../bridge/bridge";
import { MOVE_THRESHOLD } from "./pillPointer";

export interface DragOrClickOptions {
  onClick?: () => void;
  beforeDrag?: () => void;
  afterDrag?: () => void;
}

/** Press, drag or click: a 4 px move while pressed starts the native window drag once. */
export function useDragOrClick({ onClick, beforeDrag, afterDrag }: DragOrClickOptions) {
  const press = useRef<{ x: number; y: number } | null>(null);
  const dragged = useRef(false);
  const swallowClick = useRef(false);
  return {
    onPointerDown(e: ReactPointerEvent) {
      if (e.button !== 0) return;
      press.current = { x: e.screenX, y: e.screenY };
      dragged.current = false;
    },
    onPointerMove(e: ReactPointerEvent) {
      const start = press.current;
      if (!start || dragged.current) return;
      if (Math.abs(e.screenX - start.x) < MOVE_THRESHOLD && Math.abs(e.screenY - start.y) < MOVE_THRESHOLD) return;
      dragged.current = true;
      beforeDrag?.();
      invokeCommand("plugin:window|start_dragging").then(
        () => afterDrag?.(),
        (error: unknown) => {
          console.warn("could not start dragging the window", error);
          dragged.current = false;
          afterDrag?.();
        },
      );
    },
    onPointerUp() {
      // The click event that follows a drag is not a click.
      swallowClick.current = press.current !== null && dragged.current;
      press.current = null;
      dragged.current = false;
    },
    /** Clicks also come from the keyboard and assistive technology, without pointer events. */
    onClick() {
      if (swallowClick.current) {
        swallowClick.current = false;
        return;
      }
      onClick?.();
    },
    onPointerCancel() {
      press.current = null;
      dragged.current = false;
      swallowClick.current = false;
    },
  };
}
