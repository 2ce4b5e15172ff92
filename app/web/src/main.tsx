import "@fontsource-variable/jetbrains-mono/wght.css";
import "./style/fonts.css";
import "./style/tokens.css";
import "./style/index.css";
import "./style/pad.css";
import "./style/report.css";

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

// The document draws the pill at rest as soon as it is parsed, but the engine
// paints only between tasks, and evaluating the page's script is one long
// task. So this small script gives the event loop a turn first, then loads
// the page's script.
async function start(): Promise<void> {
  await new Promise((resolve) => setTimeout(resolve, 0));
  const [{ boot }] = await Promise.all([import("./boot"), stylesheetsSettled()]);
  await boot();
}

void start();
