// Everything the page runs at start: the bridge, the start language and the
// first render.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { hasHost } from "./bridge/bridge";
import { Root } from "./frame/Root";
import { startTranslations } from "./i18n/setup";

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
  // The entry script installed the stand-in where one is allowed.
  if (!hasHost()) return showHostMissing(document.getElementById("root"));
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
