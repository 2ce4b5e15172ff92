// What the frame needs of the pad until the pad store arrives: its text (read
// once at start), a flush and a clear. The pad store replaces this module.
import { useEffect, useState } from "react";
import { invokeCommand } from "../bridge/bridge";

export type ClearOutcome = "cleared" | "notSaved";

export interface PadState {
  text: string;
  ready: boolean;
  setAside: string | null;
  readFailed: boolean;
}

export interface PadPort extends PadState {
  flush(): Promise<void>;
  clear(): Promise<ClearOutcome>;
}

export function usePad(): PadPort {
  const [state, setState] = useState<PadState>({ text: "", ready: false, setAside: null, readFailed: false });
  useEffect(() => {
    let live = true;
    invokeCommand<{ text?: unknown; setAside?: unknown }>("read_pad").then(
      (answer) => {
        if (!live) return;
        const text = typeof answer?.text === "string" ? answer.text.replace(/\r\n?/g, "\n") : "";
        const setAside = typeof answer?.setAside === "string" ? answer.setAside : null;
        setState({ text, ready: true, setAside, readFailed: false });
      },
      (error: unknown) => {
        if (!live) return;
        console.warn("could not read the pad", error);
        setState({ text: "", ready: true, setAside: null, readFailed: true });
      },
    );
    return () => {
      live = false;
    };
  }, []);
  return {
    ...state,
    // Nothing is edited here yet, so nothing is ever pending.
    flush: async () => {},
    clear: async () => "cleared",
  };
}
