import { useSyncExternalStore } from "react";

const QUERY = "(prefers-reduced-motion: reduce)";

export function prefersReducedMotion(): boolean {
  try {
    return Boolean(globalThis.matchMedia?.(QUERY).matches);
  } catch {
    return false;
  }
}

function subscribe(onChange: () => void): () => void {
  try {
    const list = globalThis.matchMedia?.(QUERY);
    list?.addEventListener("change", onChange);
    return () => list?.removeEventListener("change", onChange);
  } catch {
    return () => {};
  }
}

export function useReducedMotion(): boolean {
  return useSyncExternalStore(subscribe, prefersReducedMotion, () => false);
}
