// The start pill's script as the build writes it into the document itself, so
// that the pill comes alive without waiting for a file. The document's loader
// (startLoader.ts) runs it once the pill drawn by the document has been painted
// (its text and pointer follow, rather than holding that paint back). It leaves
// its functions where the page's own scripts find them (handle.ts), loads the
// page's entry script, and starts the pill where the program hosts the page;
// elsewhere the entry script starts it once a stand-in bridge is there.
import { hasHost } from "../bridge/host";
import * as startPill from "./startPill";
import { START_PILL_GLOBAL, type StartPillApi } from "./handle";
import { AFTER_PAINT_ATTRIBUTE, START_SCRIPT_ID } from "./startDocument";

const api: StartPillApi = startPill;
(globalThis as Record<string, unknown>)[START_PILL_GLOBAL] = api;

// The entry script's request goes out first: it loads while the pill starts.
const entry = document.getElementById(START_SCRIPT_ID)?.dataset.entry;
if (entry) {
  const script = document.createElement("script");
  script.type = "module";
  script.crossOrigin = "";
  script.src = entry;
  script.setAttribute(AFTER_PAINT_ATTRIBUTE, "");
  document.head.append(script);
}
if (hasHost()) api.startPill();
