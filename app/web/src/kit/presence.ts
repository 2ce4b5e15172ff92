import { useEffect, useState } from "react";
import { useReducedMotion } from "./motion";

/** Keeps an element mounted for its leave animation after it is hidden. */
export function usePresence(shown: boolean, leaveMs: number): { mounted: boolean; leaving: boolean } {
  const reduced = useReducedMotion();
  const [mounted, setMounted] = useState(shown);
  const [leaving, setLeaving] = useState(false);
  useEffect(() => {
    if (shown) {
      setMounted(true);
      setLeaving(false);
      return;
    }
    if (reduced || leaveMs <= 0) {
      setMounted(false);
      setLeaving(false);
      return;
    }
    setLeaving(true);
    const timer = setTimeout(() => {
      setMounted(false);
      setLeaving(false);
    }, leaveMs);
    return () => clearTimeout(timer);
  }, [shown, leaveMs, reduced]);
  return { mounted: shown || mounted, leaving: !shown && mounted && leaving };
}
