import { Component, type ErrorInfo, type ReactNode } from "react";
import { invokeCommand } from "../bridge/bridge";
import { translate } from "../i18n/current";
import { Button } from "../kit/Button";
import { renderFailureReport } from "./renderFailure";

interface State {
  failed: boolean;
}

export class RenderFailureBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { failed: false };

  static getDerivedStateFromError(): State {
    return { failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error("a screen failed to render", error, info.componentStack);
    const report = renderFailureReport(error, info.componentStack);
    try {
      invokeCommand("webview_render_failed", report).catch(() => {});
    } catch {
      // the fallback shows whatever happens to the report
    }
  }

  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <div className="render-failed" role="alert">
        <p>{translate("gates:renderFailed.message")}</p>
        <Button variant="outline" onClick={() => window.location.reload()}>
          {translate("gates:renderFailed.reload")}
        </Button>
      </div>
    );
  }
}
