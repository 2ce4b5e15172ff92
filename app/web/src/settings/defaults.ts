// The settings record as the page knows it, with the page's defaults (used
// until the program's record arrives). The page never writes `notesFolder`
// or `storeSchema`, which it does not know.
export type SettingsRecord = Record<string, unknown>;

export const SETTINGS_DEFAULTS: SettingsRecord = {
  shortcuts: {},
  archiveAfterDays: 30,
  hoverToExpand: false,
  hoverCloseOnLeave: false,
  hoverDwellMs: 400,
  hoverLeaveMs: 600,
  snapEnabled: true,
  alwaysOnTop: true,
  whenHidden: "pill",
  theme: "system",
  appLanguage: "system",
  pillColor: "default",
  launchAtLogin: false,
  grammarEnabled: true,
  dialect: "american",
  historyLimit: 100,
  historyKeepDays: 0,
  historyKeepForever: false,
  historyOff: false,
  recordingsLimit: 25,
  recordingsKeepDays: 0,
  recordingsOff: false,
  clearPadOnCollapse: false,
  retentionUnconfirmed: false,
  readFailed: false,
  readRetryable: false,
  repairEnabled: false,
  repairDefaultApplied: false,
  repairTier: "faithful",
  repairAfterDictating: false,
  dictationEnabled: false,
  featuresDefaultApplied: false,
  dictationLanguage: "english",
  dictationDevice: "",
  dictationSounds: true,
  showCopy: false,
  showNewPad: true,
  showRecentDictation: true,
  repairProvider: "",
  repairModel: "",
  localRepairBenchmark: null,
  transcriptionProvider: "",
  transcriptionLanguage: "",
  writingLanguage: "en",
};

/** History keeps nothing but pinned pads. */
export function historySwitchedOff(s: SettingsRecord): boolean {
  return s.historyOff === true && s.historyKeepForever !== true;
}
