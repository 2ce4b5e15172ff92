// The pill's short notice ("Copied", "Not cleared"): one at a time, gone after
// 1.2 s, a newer one restarting the time.
import { useCallback, useEffect, useRef, useState } from "react";

export const PILL_NOTICE_MS = 1200;

export function usePillNotice(): { notice: string | null; show: (text: string) => void } {
  const [notice, setNotice] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const show = useCallback((text: string) => {
    if (timer.current) clearTimeout(timer.current);
    setNotice(text);
    timer.current = setTimeout(() => setNotice(null), PILL_NOTICE_MS);
  }, []);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  return { notice, show };
}
