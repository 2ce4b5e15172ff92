// Frame operations the settings screens call through the frame.
import { invokeCommand } from "../bridge/bridge";
import { translate } from "../i18n/current";
import { acceleratorText } from "../shortcuts/accelerator";
import type { Corner } from "../window/controller";

export function setDockCorner(corner: Corner): void {
  invokeCommand("set_dock_corner", { corner }).catch((error: unknown) => console.warn("could not move the dock corner", error));
}

export function openNotesFolder(): void {
  invokeCommand("open_notes_folder").catch((error: unknown) => console.warn("could not show the notes folder", error));
}

export interface RebindEffects {
  /** Stores the accelerator under the action in the settings' shortcuts. */
  saveShortcut: (action: "toggleWindow" | "dictate", accelerator: string) => void;
  announce: (text: string, assertive: boolean) => void;
}

/**
 * Rebinds a global shortcut in the program, then records it in the settings.
 * Resolves with the error text to show, or null on success.
 */
export async function rebindGlobalShortcut(action: "toggleWindow" | "dictate", accelerator: string, effects: RebindEffects): Promise<string | null> {
  try {
    await invokeCommand("rebind_shortcut", { action, accelerator });
  } catch (error) {
    console.warn("rebind failed", error);
    effects.announce(translate("app:shortcuts.unavailable"), true);
    return translate("app:shortcuts.taken", { shortcut: acceleratorText(accelerator) });
  }
  effects.saveShortcut(action, accelerator);
  return null;
}
