import { useCallback, useEffect, useRef, useState } from "react";
import { registerLayer } from "./layers";

export interface OpenProps {
  open?: boolean;
  defaultOpen?: boolean;
  onOpenChange?: (open: boolean) => void;
}

/**
 * Controlled or own open state; while open the element registers a layer
 * whose close asks to close (a controlled owner may refuse, and then the
 * entry is gone until the element opens again).
 */
export function useLayeredOpen({ open, defaultOpen = false, onOpenChange }: OpenProps, escapeDismissible = true): [boolean, (next: boolean) => void] {
  const [own, setOwn] = useState(defaultOpen);
  const current = open ?? own;
  const onChange = useRef(onOpenChange);
  onChange.current = onOpenChange;
  const controlled = open !== undefined;
  const setOpen = useCallback(
    (next: boolean) => {
      if (!controlled) setOwn(next);
      onChange.current?.(next);
    },
    [controlled],
  );
  useEffect(() => {
    if (!current) return;
    return registerLayer(() => setOpen(false), escapeDismissible);
  }, [current, setOpen, escapeDismissible]);
  return [current, setOpen];
}
