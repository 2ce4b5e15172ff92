import { useEffect, useRef, useState } from "react";

export type Screen = "editor" | "history" | "settings" | "whatsNew" | "notices" | "report";
export type ReportOrigin = { from: "settings" } | { from: "toast"; error: string };

export const SWAP_LINGER_MS = 140;

export function backTarget(screen: Screen, reportOrigin: ReportOrigin): Screen {
  switch (screen) {
    case "whatsNew":
    case "notices":
      return "settings";
    case "report":
      return reportOrigin.from === "settings" ? "settings" : "editor";
    default:
      return "editor";
  }
}

export interface ScreenSwap {
  view: Screen;
  leaving: Screen | null;
  revealing: boolean;
}

/** The screen that fades out below the new one for 140 ms (never the editor, never with reduced motion). */
export function useScreenSwap(screen: Screen, reducedMotion: boolean): ScreenSwap {
  const [leaving, setLeaving] = useState<Screen | null>(null);
  const previous = useRef(screen);
  useEffect(() => {
    const from = previous.current;
    previous.current = screen;
    if (from === screen) return;
    if (from === "editor" || reducedMotion) {
      setLeaving(null);
      return;
    }
    setLeaving(from);
    const timer = setTimeout(() => setLeaving(null), SWAP_LINGER_MS);
    return () => clearTimeout(timer);
  }, [screen, reducedMotion]);
  return { view: screen, leaving: leaving === screen ? null : leaving, revealing: screen === "editor" };
}

/** Hiding clears the pad only when the user asked for it and History can keep what leaves. */
export function padStepOnHide(settings: { clearPadOnCollapse: boolean; historyOff: boolean; historyKeepForever: boolean }): "clear" | "flush" {
  const historyOn = !(settings.historyOff && !settings.historyKeepForever);
  return settings.clearPadOnCollapse && historyOn ? "clear" : "flush";
}
