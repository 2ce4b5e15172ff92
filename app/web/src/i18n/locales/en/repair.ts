// English texts of repair: the kinds of change, the Repair button and what a pass says.
export const repair = {
  kind: {
    punctuation: "Punctuation",
    capitalisation: "Capitalisation",
    paragraph: "Paragraph",
    stutter: "Repeated words",
    disfluency: "Filler",
    misheard: "Misheard word",
    hyphenation: "Hyphenation",
    numeral: "Numbers",
    grammar: "Grammar",
    selfCorrection: "Self correction",
    contraction: "Contraction",
    polish: "Polish",
  },
  why: {
    punctuation: "Punctuation",
    capitalisation: "Capital letter",
    paragraph: "New subject",
    stutter: "Repeated or restarted words",
    disfluency: "Hesitation",
    misheard: "Misheard word",
    hyphenation: "Joined words",
    numeral: "Number",
    grammar: "Grammar",
    selfCorrection: "Kept what you corrected to",
    contraction: "Contraction",
    polish: "Words the sentence did not need",
  },
  toggle: {
    label: "Repair",
    stop: "Stop repairing",
    undo: "Undo repair",
    empty: "Nothing to repair yet",
    setUp: {
      key: "Save a key in Settings to repair",
      model: "The repair model is not downloaded yet. Download it in Settings",
      providerLocal: "This device cannot run repair. Choose a provider in Settings",
      provider: "Choose a provider in Settings to repair",
      generic: "Set up repair in Settings",
    },
    tooltip: {
      local: "Repair the whole pad, on this device",
      provider: "Repair the whole pad with {{provider}}",
      whole: "Repair the whole pad",
    },
  },
  notice: {
    localFailed: "Repair stopped on this device. Nothing changed.",
    localModelLoadFailed: "The repair model did not load. Check Model in Settings.",
    truncated: "Repair could not finish. Nothing changed.",
    nothingToChange: "Nothing to change",
    englishOnly: "Repair on this device works in English only.",
  },
  dictationFailure: {
    unreachable: "Could not reach your provider.",
    refused: "Your provider refused the request.",
    badResponse: "Your provider's reply could not be used.",
    truncated: "Your provider's reply was cut short.",
  },
};

/** Texts of provider failures that the settings screen shares with repair. */
export const providerFailure = {
  badKey: "That key was rejected.",
  rateLimited: "Your provider is rate limiting. Try again shortly.",
  modelUnavailable: "This build's model is gone. An update fixes it.",
};
