import { useEffect, useRef, useState } from "react";
import { invokeCommand, listenToEvent, subscription } from "../bridge/bridge";

/** Whether a tray host exists: an event always wins, a query only counts before any event. */
export function useTrayAvailability(initial: boolean): boolean {
  const [available, setAvailable] = useState(initial);
  const eventSeen = useRef(false);
  useEffect(() => {
    let live = true;
    const release = subscription(
      listenToEvent("tray-available", (d) => {
        if (typeof d.payload !== "boolean") return;
        eventSeen.current = true;
        setAvailable(d.payload);
      }),
    );
    invokeCommand<unknown>("tray_available").then(
      (value) => {
        if (live && !eventSeen.current && typeof value === "boolean") setAvailable(value);
      },
      // A program that cannot say has no tray to hide into: offering "Tray only"
      // then would hide the window where nothing can bring it back.
      () => {
        if (live && !eventSeen.current) setAvailable(false);
      },
    );
    return () => {
      live = false;
      release();
    };
  }, []);
  return available;
}
