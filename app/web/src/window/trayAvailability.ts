import { useEffect, useRef, useState } from "react";
import { invokeCommand, isNotBuilt, listenToEvent, subscription } from "../bridge/bridge";

/**
 * Whether a tray host exists, asked when the frame starts: an event always
 * wins, a query answer only counts before any event, a failed query keeps
 * what was known (at first, that a tray exists).
 */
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
      // A build without tray support has none to hide into; any other failed
      // query says nothing about the tray, so what was known stays.
      (error: unknown) => {
        if (live && !eventSeen.current && isNotBuilt(error)) setAvailable(false);
        else console.warn("could not ask whether a tray exists", error);
      },
    );
    return () => {
      live = false;
      release();
    };
  }, []);
  return available;
}
