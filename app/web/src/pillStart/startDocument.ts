// What the build writes into the document for the start pill, and what its
// scripts read back from it.

/**
 * The inert script element holding the start pill's script; its `data-entry`
 * names the page's entry script, its `data-stylesheets` the page's stylesheets.
 */
export const START_SCRIPT_ID = "start-script";
/** Marks the entry script the start pill's script loaded, once the pill had been painted. */
export const AFTER_PAINT_ATTRIBUTE = "data-after-paint";
/** Marks a stylesheet's preload, which the entry script turns into the stylesheet's link. */
export const STYLESHEET_PRELOAD_ATTRIBUTE = "data-stylesheet";
