// The start pill's script as the build writes it into the document itself, so
// that the pill comes alive without waiting for a file. The document's loader
// (startLoader.ts) runs it once the pill drawn by the document has been painted
// (its text and pointer follow, rather than holding that paint back). It leaves
// its functions where the page's own scripts find them (handle.ts), loads the
// page's entry script and stylesheet, and starts the pill where the program
// hosts the page; elsewhere the entry script starts it once a stand-in bridge
// is there.
import { hasHost } from "../bridge/host";
import * as startPill from "./startPill";
import { START_PILL_GLOBAL, type StartPillApi } from "./handle";
import { AFTER_PAINT_ATTRIBUTE, START_SCRIPT_ID, STYLESHEET_PRELOAD_ATTRIBUTE } from "./startDocument";

const api: StartPillApi = startPill;
(globalThis as Record<string, unknown>)[START_PILL_GLOBAL] = api;

// The page's requests go out first: its files load while the pill starts.
const kept = document.getElementById(START_SCRIPT_ID)?.dataset;
if (kept?.entry) {
  const script = document.createElement("script");
  script.type = "module";
  script.crossOrigin = "";
  script.src = kept.entry;
  script.setAttribute(AFTER_PAINT_ATTRIBUTE, "");
  document.head.append(script);
}
for (const href of (kept?.stylesheets ?? "").split(" ").filter(Boolean)) {
  // Preloaded only: the entry script links it once the pill is live.
  const link = document.createElement("link");
  link.rel = "preload";
  link.as = "style";
  link.crossOrigin = "";
  link.href = href;
  link.setAttribute(STYLESHEET_PRELOAD_ATTRIBUTE, "");
  document.head.append(link);
}
if (hasHost()) api.startPill();
