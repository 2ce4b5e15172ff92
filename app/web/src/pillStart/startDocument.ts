// What the build writes into the document for the start pill, and what its
// scripts read back from it.

/** The inert script element holding the start pill's script; its `data-entry` names the page's entry script. */
export const START_SCRIPT_ID = "start-script";
/** Marks the entry script the start pill's script loaded, once the pill had been painted. */
export const AFTER_PAINT_ATTRIBUTE = "data-after-paint";
