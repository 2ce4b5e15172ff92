import "@fontsource-variable/jetbrains-mono/wght.css";
import "./style/fonts.css";
import "./style/tokens.css";
import "./style/index.css";
import "./style/pad.css";
import "./style/report.css";

// The document draws the pill at rest as soon as it is parsed, but the engine
// paints only between tasks, and evaluating the page's script is one long
// task. So this small script gives the event loop a turn first, then loads
// the page's script.
async function start(): Promise<void> {
  await new Promise((resolve) => setTimeout(resolve, 0));
  const { boot } = await import("./boot");
  await boot();
}

void start();
