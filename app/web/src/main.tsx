import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { hasHost } from "./bridge/bridge";
import { Root } from "./frame/Root";
import "./style/index.css";

async function boot(): Promise<void> {
  // Outside the program (a plain browser, tests) a fake bridge stands in.
  if (!hasHost()) {
    const { installFakeBridge } = await import("./bridge/fake");
    installFakeBridge(window.__murreletFakeScript ?? {});
  }
  const element = document.getElementById("root");
  if (!element) return;
  createRoot(element).render(
    <StrictMode>
      <Root />
    </StrictMode>,
  );
}

void boot();
