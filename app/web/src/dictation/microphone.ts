// The microphones to choose from and the level monitor that shows, while the
// options menu is open, whether the chosen one hears anything; and the
// substitution either of them reports when the chosen device is missing.
import { useEffect, useState } from "react";
import { invokeCommand, listenToEvent, subscription } from "../bridge/bridge";

export interface Microphone {
  id: string;
  name: string;
  isDefault: boolean;
}

export interface Substitution {
  requested: string;
  using: string;
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

export function readMicrophones(answer: unknown): Microphone[] {
  if (!Array.isArray(answer)) return [];
  return answer.filter(isRecord).flatMap((d) => {
    if (typeof d.id !== "string" || d.id === "") return [];
    const name = typeof d.name === "string" && d.name !== "" ? d.name : d.id;
    return [{ id: d.id, name, isDefault: d.isDefault === true }];
  });
}

/** The list, read each time `wanted` turns true; an answer that comes after it turned false is dropped. */
export function useMicrophones(wanted: boolean): Microphone[] {
  const [list, setList] = useState<Microphone[]>([]);
  useEffect(() => {
    if (!wanted) return;
    let live = true;
    invokeCommand<unknown>("audio_devices").then(
      (answer) => live && setList(readMicrophones(answer)),
      () => live && setList([]),
    );
    return () => {
      live = false;
    };
  }, [wanted]);
  return list;
}

/** The monitor runs while `active`, on `device` (empty: the system default), and starts again for a new device. */
export function useMicrophoneMonitor(active: boolean, device: string): { level: number; substituted: Substitution | null } {
  const [level, setLevel] = useState(0);
  const [substituted, setSubstituted] = useState<Substitution | null>(null);

  useEffect(
    () =>
      subscription(
        listenToEvent("dictation-device-substituted", (d) => {
          const p = isRecord(d.payload) ? d.payload : {};
          if (typeof p.requested === "string" && typeof p.using === "string") setSubstituted({ requested: p.requested, using: p.using });
        }),
      ),
    [],
  );

  useEffect(() => {
    setLevel(0);
    setSubstituted(null);
    if (!active) return;
    invokeCommand("dictation_monitor_start", { device: device === "" ? null : device }).catch(() => {});
    const release = subscription(
      listenToEvent("dictation-monitor-level", (d) => {
        const value = isRecord(d.payload) ? d.payload.level : null;
        if (typeof value === "number" && Number.isFinite(value)) setLevel(value);
      }),
    );
    return () => {
      release();
      invokeCommand("dictation_monitor_stop").catch(() => {});
    };
  }, [active, device]);

  return { level, substituted };
}
