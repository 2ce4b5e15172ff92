// Quitting as the frame mounts it: what is pending is saved first, and what
// could not be saved holds the quit until the user chooses. Losing the
// window's focus or unloading the page saves a waiting change at once.
import { lazy, Suspense, useCallback, useEffect, useState } from "react";
import { invokeCommand } from "../bridge/bridge";
import type { PadStore, UnsavedWork } from "../pad/padStore";
import type { SettingsStore } from "../settings/settingsStore";
import { flushPendingWork, registerFlusher } from "./pendingWork";

// Its own script, fetched the first time a quit is held.
const QuitHold = lazy(() => import("./QuitHold").then((m) => ({ default: m.QuitHold })));

export function useQuit({ padStore, settingsStore, controller }: { padStore: PadStore; settingsStore: SettingsStore; controller: { expand(): void } }) {
  const [hold, setHold] = useState<UnsavedWork | null>(null);
  /** Saves what is pending, then leaves through the program's ordinary exit. */
  const quit = useCallback(
    async (anyway = false) => {
      await flushPendingWork();
      const unsaved = anyway ? null : padStore.unsavedWork();
      if (unsaved) {
        controller.expand();
        setHold(unsaved);
        return;
      }
      await invokeCommand("plugin:process|exit", { code: 0 }).catch((error: unknown) => console.warn("could not quit", error));
    },
    [controller, padStore],
  );

  useEffect(() => {
    const releases = [registerFlusher(() => padStore.flush()), registerFlusher(() => settingsStore.flush())];
    const flushPad = () => void padStore.flush();
    window.addEventListener("blur", flushPad);
    window.addEventListener("beforeunload", flushPad);
    return () => {
      for (const release of releases) release();
      window.removeEventListener("blur", flushPad);
      window.removeEventListener("beforeunload", flushPad);
    };
  }, [padStore, settingsStore]);

  const view = (
    <Suspense fallback={null}>
      <QuitHold
        unsaved={hold}
        onStay={() => setHold(null)}
        onQuit={() => {
          setHold(null);
          void quit(true);
        }}
      />
    </Suspense>
  );
  return { quit, view };
}
