import "@fontsource-variable/jetbrains-mono/wght.css";
import "./style/fonts.css";
import "./style/tokens.css";
import "./style/index.css";
import "./style/pad.css";
import "./style/report.css";
import { hasHost } from "./bridge/host";
import { provideStartPillLoaders, startPill } from "./pillStart/handle";
import { afterNextPaint } from "./pillStart/afterNextPaint";
import { startPillLoaders } from "./pillStart/loaders";
import { AFTER_PAINT_ATTRIBUTE, STYLESHEET_PRELOAD_ATTRIBUTE } from "./pillStart/startDocument";

// The stand-in bridge serves only where no program is meant to host the page:
// a development server and the browser tests' build (`vite build --mode e2e`).
// A production build leaves it out altogether (the build checks it).
const STAND_IN_ALLOWED = import.meta.env.DEV || import.meta.env.MODE === "e2e";

// The start script only preloads the stylesheet, for a sheet linked before the
// pill is live would hold the pill back (see vite.config.ts); it is linked
// here, once the pill is live.
function linkStylesheets(): void {
  for (const preload of document.querySelectorAll<HTMLLinkElement>(`link[rel="preload"][${STYLESHEET_PRELOAD_ATTRIBUTE}]`)) {
    const link = document.createElement("link");
    link.rel = "stylesheet";
    link.crossOrigin = preload.crossOrigin;
    link.href = preload.href;
    preload.replaceWith(link);
  }
}

// The page renders only once the stylesheet has loaded or failed.
function stylesheetsSettled(): Promise<unknown> {
  const pending = [...document.querySelectorAll<HTMLLinkElement>('link[rel="stylesheet"]')].filter((link) => !link.sheet);
  return Promise.all(
    pending.map(
      (link) =>
        new Promise((settled) => {
          link.addEventListener("load", settled, { once: true });
          link.addEventListener("error", settled, { once: true });
        }),
    ),
  );
}

// The entry script: the document's own start script (pillStart/startScript.ts)
// loads it and brings the pill alive once the document's pill has been
// painted; here it gets what that script leaves out, and starts it where the
// document had none (a development server) or no program hosts the page. The
// rest of the page loads once the pill has been painted.
async function start(): Promise<void> {
  if (STAND_IN_ALLOWED && !hasHost()) {
    const { installFakeBridge } = await import("./bridge/fake");
    installFakeBridge(window.__murreletFakeScript ?? {});
  }
  provideStartPillLoaders(startPillLoaders);
  startPill();
  linkStylesheets();
  if (!document.querySelector(`script[${AFTER_PAINT_ATTRIBUTE}]`)) await afterNextPaint();
  const [{ boot }] = await Promise.all([import("./boot"), stylesheetsSettled()]);
  await boot();
}

void start();
