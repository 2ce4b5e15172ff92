import { translate } from "../i18n/current";
import { formatNumber } from "../i18n/format";
import { Button } from "../kit/Button";
import { summariseNotes } from "./summary";
import type { Updater, UpdateState } from "./updater";

/** The About row's description: an error, the wait for a dictation, or what an update brings. */
export function updateDescription(state: UpdateState): { text: string; tone: "faint" | "warn" } | null {
  if (state.status === "error") return { text: state.message, tone: "warn" };
  if (state.status === "readyToRestart" && state.waitingForDictation) return { text: translate("settings:about.waitingForDictation"), tone: "faint" };
  if (state.status === "available" && state.notes !== null) {
    // Release notes are shown as plain text, whatever markup they carry.
    return { text: summariseNotes(state.notes) ?? state.notes, tone: "faint" };
  }
  return null;
}

/** The About row's control for the update state. */
export function UpdateControl({ state, updater, flushPad }: { state: UpdateState; updater: Updater; flushPad: () => Promise<unknown> }) {
  switch (state.status) {
    case "checking":
      return <span className="update-status muted">{translate("settings:about.update.checking")}</span>;
    case "upToDate":
      return <span className="update-status muted">{translate("settings:about.update.upToDate")}</span>;
    case "downloading":
      return (
        <span className="update-status muted">
          {state.progress === null
            ? translate("settings:about.update.downloading")
            : translate("settings:about.update.downloadingPercent", { percent: formatNumber(Math.round(state.progress * 100) / 100, { style: "percent" }) })}
        </span>
      );
    case "available":
      return (
        <Button variant="quiet" size="control" onClick={() => void updater.install()}>
          {translate("settings:about.update.install", { version: state.version })}
        </Button>
      );
    case "readyToRestart":
      return (
        <Button variant="quiet" size="control" onClick={() => void updater.restart(flushPad)}>
          {translate("settings:about.update.restart")}
        </Button>
      );
    default:
      return (
        <Button variant="quiet" size="control" onClick={() => void updater.checkManually()}>
          {translate("settings:about.update.check")}
        </Button>
      );
  }
}
