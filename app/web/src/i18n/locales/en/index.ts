// The English tables are part of the page itself; the other languages load on demand.
// Namespaces whose screens come later hold only what the page uses today.

const common = {
  actions: { cancel: "Cancel" },
  counts: {
    words_one: "{{count, number}} word",
    words_other: "{{count, number}} words",
    chars_one: "{{count, number}} char",
    chars_other: "{{count, number}} chars",
    wordsAndChars: "{{words}} · {{chars}}",
  },
  time: { justNow: "Just now" },
};

const native = {
  tray: { open: "Open murrelet", hide: "Hide", settings: "Settings", quit: "Quit" },
  windowGone:
    "The murrelet window stopped working and could not be recovered, so it is hidden.\n\nTo get it back, quit murrelet from its tray icon and open it again.",
};

const gates = {
  renderFailed: {
    message: "Murrelet could not draw this window.",
    reload: "Reload",
  },
};

const app = {
  pill: {
    empty: "Empty",
    label_one: "murrelet. {{preview}}, {{count, number}} word. Expand",
    label_other: "murrelet. {{preview}}, {{count, number}} words. Expand",
    labelNotice: "murrelet. {{notice}}. Expand",
    warning: "Your murrelet folder is not there. Open murrelet to fix it.",
    withWarning: "{{warning}} {{label}}",
    notCleared: "Not cleared",
  },
  window: {
    title: {
      settings: "Settings",
      history: "History",
      whatsNew: "What's new",
      notices: "Open source notices",
      report: "Report a problem",
      empty: "Empty",
    },
    back: "Back",
    find: "Find and replace",
    history: "History",
    settings: "Settings",
    settingsShortcutUnavailable: "Settings. A shortcut is unavailable",
    settingsUpdateAvailable: "Settings. Update available",
    standardSize: "Back to the standard size",
    hide: "Hide",
    placeholder: "This part of murrelet is not built yet.",
  },
  emptyHint: { paste: "<keys></keys> pastes your clipboard here." },
  notice: {
    addedToDictionary: "Added to dictionary",
    removedFromDictionary: "Removed from dictionary",
    newDictation: "New dictation",
    lockDictating: "Editing is paused while dictating. Stop to edit.",
    lockResolving: "Editing is paused until the transcript arrives.",
    lockRepairing: "Editing is paused while repair runs. Stop to edit.",
  },
  toast: {
    report: "Report",
    settings: "Settings",
    dismiss: "Dismiss",
    undo: "Undo",
    show: "Show",
    needFocus: "On Wayland, shortcuts need focus. Your desktop can run murrelet --toggle or --dictate instead.",
  },
  pad: {
    setAside: "Your pad could not be read. It was kept as {{name}} in your murrelet folder, and a new one started.",
    unreadable: "Your pad could not be read, so what you type here will not be saved until murrelet restarts.",
    saveFailed: "The pad could not be saved.",
    notCleared: "The pad could not be saved to History, so it was not cleared.",
    notPastedOver: "The pad could not be saved to History, so it was not pasted over.",
  },
  shortcuts: {
    unavailable: "Shortcut unavailable",
    taken: "{{shortcut}} is taken by another app. Pick a different combination.",
    fixesApplied_one: "{{count, number}} fix applied",
    fixesApplied_other: "{{count, number}} fixes applied",
  },
};

const about = {
  whatsNew: { empty: "No notes for this build." },
  notices: {
    intro: "",
    loading: "Loading notices.",
    failed: "The notices could not be loaded. Restart murrelet and try again.",
    repairModel: "The repair model",
    speechModel: "The speech model",
    thirdParty: "Third-party software",
    none: "No packages to show.",
    buildOnly: "{{package}} (build-time only)",
    list: "{{list}}, {{next}}",
    licenceText: "Licence text",
  },
};

const settings = {
  about: {
    whatsNew: {
      label: "What's new",
      aria: "See what's new in {{version}}",
      action: "Read",
    },
  },
};

const shortcuts = {
  actions: {
    toggleWindow: "Show and hide murrelet",
    dictate: "Dictate",
    copyAll: "Copy",
    copyAndClear: "Copy and clear",
    copyRecentDictation: "Copy recent dictation",
    clearPad: "New pad",
    newPadFromClipboard: "Paste over the pad",
    search: "Find",
    replace: "Replace",
    fixAll: "Fix all suggestions",
    collapse: "Hide",
  },
  refusal: {
    mac: "{{keys}} is for typing. Add ⌘ or ⌥.",
    other: "{{keys}} is for typing. Add Ctrl, Alt or {{superKey}}.",
  },
};

export const english = {
  about,
  app,
  common,
  dictation: {},
  editor: {},
  errors: {},
  gates,
  history: {},
  native,
  repair: {},
  settings,
  shortcuts,
};
