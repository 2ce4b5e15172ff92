// What the settings screen receives from the feature behind it: the data it
// shows beyond the settings record, the operations, and the host's values.
import type { ModelReadiness } from "../../dictation/modelReadiness";
import type { ShortcutNotice } from "../../feedback/shortcutNotices";
import type { ClearRequest } from "../../history/ClearHistoryDialog";
import type { Recording } from "../../history/records";
import type { ShortcutAction } from "../../shortcuts/actions";
import type { Updater, UpdateState } from "../../updates/updater";
import type { WhatsNewState } from "../../whatsnew/whatsNew";
import type { LocalStatus } from "../../repair/writingHelp";

export interface Provider {
  id: string;
  label: string;
  model: string;
  models: { id: string; label: string }[];
  canTranscribe: boolean;
}

export interface Microphone {
  id: string;
  name: string;
  isDefault: boolean;
}

export interface LocalRepair {
  offered: boolean;
  unsupported: string | null;
}

export interface SystemSpelling {
  dictionary: boolean | null;
  restart: boolean;
  unchecked: boolean;
}

export interface SettingsData {
  providers: Provider[];
  keys: Record<string, boolean>;
  keyBackend: string | null;
  localRepair: LocalRepair | null;
  microphones: Microphone[];
  dictionary: readonly string[];
  models: ModelReadiness;
  spelling: SystemSpelling | null;
  loginState: string | null;
  trayAvailable: boolean;
  rebindError: string | null;
  lastRebound: ShortcutAction;
  /** The on-device speed check failed, so no figure is coming this session. */
  speedCheckFailed: boolean;
  /** When the running speed check began; null while none runs. */
  speedCheckStartedAt?: number | null;
  /** The on-device status as writing help knows it: a stored speed figure counts only for its GPU. */
  localRepairStatus?: LocalStatus | null;
  /** Parts of the program this build does not have yet, learnt from their commands' answers. */
  unbuilt: Unbuilt;
}

export interface Unbuilt {
  /** Global shortcuts (`shortcuts_need_focus` or `rebind_shortcut`). */
  shortcuts: boolean;
  /** The sign-in registration (`login_item_state`). */
  signIn: boolean;
  /** Repair anywhere: neither `list_providers` nor `local_repair_status`. */
  repair: boolean;
  /** Provider keys (`has_provider_key`). */
  keys: boolean;
}

export interface SettingsOps {
  rebind: (action: ShortcutAction, accelerator: string) => void;
  saveKey: (provider: string, key: string) => Promise<boolean>;
  clearKey: (provider: string) => void;
  removeWord: (word: string) => void;
  openLink: (key: string) => void;
  restartForSpelling: () => void;
  openNotesFolder: () => void;
  cornerChange: (corner: string) => void;
}

/** The host's values the settings screen receives unchanged. */
export type ScreenPassThrough = Pick<
  SettingsHost,
  | "landing"
  | "onLanded"
  | "corner"
  | "appVersion"
  | "needFocus"
  | "whatsNew"
  | "notesFolder"
  | "recordings"
  | "onClearHistory"
  | "onOpenWhatsNew"
  | "onOpenNotices"
  | "onReportProblem"
  | "onQuit"
  | "updateState"
  | "updater"
  | "flushPad"
>;

export interface SettingsHost {
  /** Writing help's own knowledge: the on-device speed check failed. */
  speedCheckFailed?: boolean;
  speedCheckStartedAt?: number | null;
  /** Writing help's own knowledge: the on-device status, with its GPU. */
  localRepairStatus?: LocalStatus | null;
  landing: { target: string; nonce: number } | null;
  onLanded: (nonce: number) => void;
  corner: string;
  appVersion: string;
  notices: readonly ShortcutNotice[];
  needFocus: boolean;
  /** False once `shortcuts_need_focus` answered that global shortcuts are not in this build. */
  shortcutsBuilt: boolean;
  whatsNew: WhatsNewState;
  notesFolder: string | null;
  recordings: Recording[];
  onClearHistory: (request: ClearRequest) => void;
  onOpenWhatsNew: () => void;
  onOpenNotices: () => void;
  onReportProblem: () => void;
  onQuit: () => void;
  /** The updater's state and operations, shown on the About section's first row. */
  updateState: UpdateState;
  updater: Updater;
  flushPad: () => Promise<unknown>;
}
