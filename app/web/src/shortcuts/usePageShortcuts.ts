import { useEffect, useRef } from "react";
import type { ShortcutAction, ShortcutMap } from "./actions";
import { isCapturing, matchesAccelerator } from "./accelerator";

export type ShortcutHandlers = Partial<Record<ShortcutAction, () => void>>;

/** The in-page dispatcher: one capturing key-down listener while the owner is mounted. */
export function usePageShortcuts(shortcuts: ShortcutMap, handlers: ShortcutHandlers): void {
  const latest = useRef(handlers);
  latest.current = handlers;
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (isCapturing()) return;
      for (const [action, accelerator] of Object.entries(shortcuts) as [ShortcutAction, string | undefined][]) {
        const handler = latest.current[action];
        if (!accelerator || !handler) continue;
        if (!matchesAccelerator(event, accelerator)) continue;
        event.preventDefault();
        event.stopPropagation();
        handler();
        return;
      }
    };
    window.addEventListener("keydown", onKeyDown, true);
    return () => window.removeEventListener("keydown", onKeyDown, true);
  }, [shortcuts]);
}
