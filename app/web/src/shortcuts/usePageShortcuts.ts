import { useEffect, useRef } from "react";
import type { ShortcutAction, ShortcutMap } from "./actions";
import { isCapturing, prepareShortcuts, shortcutFor } from "./accelerator";

export type ShortcutHandlers = Partial<Record<ShortcutAction, () => void>>;

/** The in-page dispatcher: one capturing key-down listener while the owner is mounted. */
export function usePageShortcuts(shortcuts: ShortcutMap, handlers: ShortcutHandlers): void {
  const latest = useRef(handlers);
  latest.current = handlers;
  useEffect(() => {
    // Read once per map: the listener runs on every key typed into the pad.
    const prepared = prepareShortcuts<ShortcutAction>(shortcuts);
    const onKeyDown = (event: KeyboardEvent) => {
      if (isCapturing()) return;
      const action = shortcutFor(prepared, event, (a) => latest.current[a] !== undefined);
      const handler = action ? latest.current[action] : undefined;
      if (!handler) return;
      event.preventDefault();
      event.stopPropagation();
      handler();
    };
    window.addEventListener("keydown", onKeyDown, true);
    return () => window.removeEventListener("keydown", onKeyDown, true);
  }, [shortcuts]);
}
