// Everything the page runs at start: the bridge, the start language and the
// first render.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { hasHost } from "./bridge/bridge";
import { Root } from "./frame/Root";
import { startTranslations } from "./i18n/setup";

export async function boot(): Promise<void> {
  // Outside the program (a plain browser, tests) a fake bridge stands in.
  if (!hasHost()) {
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
