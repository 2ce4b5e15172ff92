// Everything the page runs at start: the bridge, the start language and the
// first render.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { hasHost } from "./bridge/bridge";
import { Root } from "./frame/Root";
import { startTranslations } from "./i18n/setup";

// The stand-in bridge serves only where no program is meant to host the page:
// a development server and the browser tests' build (`vite build --mode e2e`).
// A production build leaves it out altogether (the build checks it).
const STAND_IN_ALLOWED = import.meta.env.DEV || import.meta.env.MODE === "e2e";

/** Without the program the page can do nothing: it says so instead of taking writes that go nowhere. */
function showHostMissing(element: HTMLElement | null): void {
  console.error("the desktop program's bridge is missing: the page is not running inside murrelet");
  if (!element) return;
  const box = document.createElement("div");
  box.className = "render-failed";
  box.setAttribute("role", "alert");
  box.textContent = "Murrelet could not reach the desktop program. This page works only inside it.";
  element.replaceChildren(box);
}

export async function boot(): Promise<void> {
  if (!hasHost()) {
    if (!STAND_IN_ALLOWED) return showHostMissing(document.getElementById("root"));
    const { installFakeBridge } = await import("./bridge/fake");
    installFakeBridge(window.__murreletFakeScript ?? {});
  }
  // Nothing renders before the start language's tables have loaded or failed.
  await startTranslations();
  const element = document.getElementById("root");
  if (!element) return;
  createRoot(element).render(
    <StrictMode>
      <Root />
    </StrictMode>,
  );
}
