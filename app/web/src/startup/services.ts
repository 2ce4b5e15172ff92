// One instance of each page service for the life of the frame, made before
// the first render so that every feature hook receives the same objects.
import { CommandChannel, invokeCommand } from "../bridge/bridge";
import { Announcer } from "../feedback/announcer";
import { UndoOffer } from "../feedback/conventions";
import { NoticeLine } from "../feedback/noticeLine";
import { ShortcutNoticeList } from "../feedback/shortcutNotices";
import { Toasts } from "../feedback/toasts";
import { NotesTracker, type NotesStatus } from "../gates/notesStatus";
import { applyLanguageChoice } from "../i18n/setup";
import { PadStore } from "../pad/padStore";
import { SettingsStore } from "../settings/settingsStore";
import { applyTheme, type Theme } from "../settings/snapshot";
import { Updater } from "../updates/updater";
import { browserEnv, WindowModeController } from "../window/controller";

function themeOf(value: unknown): Theme {
  return value === "light" || value === "dark" ? value : "system";
}

/**
 * What the services read from the rendered page, written on each render: the
 * pad's lock, reduced motion, and where a failed settings write is reported.
 */
export interface LiveInputs {
  locked: boolean;
  reducedMotion: boolean;
  settingsWriteFailed: (error: unknown) => void;
}

export type PageServices = ReturnType<typeof createPageServices>;

export function createPageServices(initialNotesStatus: NotesStatus, reducedMotion: boolean) {
  // The window controller reads reduced motion as it is made.
  const live: LiveInputs = { locked: false, reducedMotion, settingsWriteFailed: () => {} };
  const toasts = new Toasts();
  return {
    live,
    pad: new PadStore({ invoke: invokeCommand, locked: () => live.locked, reducedMotion: () => live.reducedMotion }),
    settingsStore: new SettingsStore({
      invoke: invokeCommand,
      applyTheme: (theme) => applyTheme(themeOf(theme)),
      applyLanguage: (language) => {
        if (typeof language === "string") applyLanguageChoice(language);
      },
      setLaunchAtLogin: (enabled) => {
        invokeCommand("set_login_item", { enabled }).catch((e: unknown) => console.warn("could not change launch-at-login", e));
      },
      writeFailed: (error) => live.settingsWriteFailed(error),
    }),
    notes: new NotesTracker(initialNotesStatus),
    controller: new WindowModeController(browserEnv(() => live.reducedMotion)),
    toasts,
    announcer: new Announcer(),
    notices: new NoticeLine(),
    undo: new UndoOffer(toasts),
    shortcutNotices: new ShortcutNoticeList(),
    updater: new Updater({ invoke: invokeCommand, channel: () => new CommandChannel() }),
  };
}
