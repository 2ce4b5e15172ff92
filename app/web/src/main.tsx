import "@fontsource-variable/jetbrains-mono/wght.css";
import "./style/fonts.css";
import "./style/tokens.css";
import "./style/index.css";
import "./style/pad.css";
import "./style/report.css";
import { hasHost } from "./bridge/host";
import { startPill } from "./pillStart/startPill";

// The stand-in bridge serves only where no program is meant to host the page:
// a development server and the browser tests' build (`vite build --mode e2e`).
// A production build leaves it out altogether (the build checks it).
const STAND_IN_ALLOWED = import.meta.env.DEV || import.meta.env.MODE === "e2e";

// The stylesheet comes after the body's content (see vite.config.ts): the
// page renders only once it has loaded or failed.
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

// This entry script is small: the pill comes alive from it (pillStart/) while
// the rest of the page loads. Evaluating the rest is one long task, so the
// event loop gets a turn first, to paint the pill.
async function start(): Promise<void> {
  if (STAND_IN_ALLOWED && !hasHost()) {
    const { installFakeBridge } = await import("./bridge/fake");
    installFakeBridge(window.__murreletFakeScript ?? {});
  }
  startPill();
  await new Promise((resolve) => setTimeout(resolve, 0));
  const [{ boot }] = await Promise.all([import("./boot"), stylesheetsSettled()]);
  await boot();
}

void start();
