// The Repair button of the action bar: starts a repair, stops a running one,
// undoes an applied one, or leads to the settings when repair is not set up.
import { useId, useState } from "react";
import { translate } from "../i18n/current";
import { Button } from "../kit/Button";
import { Tooltip } from "../kit/Tooltip";
import type { PassProgressState, RepairStatus } from "./session";
import { useElapsedSeconds } from "./useElapsedSeconds";
import type { SetUpReason } from "./writingHelp";

export interface RepairToggleProps {
  status: RepairStatus;
  onToggle: () => void;
  empty: boolean;
  onSetUp?: () => void;
  local: boolean;
  providerName?: string;
  reason: SetUpReason;
  marked: boolean;
  /** The running pass's progress. */
  progress?: PassProgressState | null;
}

/** How far a running pass is: windows answered of several, else the time it has taken (from 2 s). */
export function progressText(progress: PassProgressState | null | undefined, seconds: number): string {
  if (progress && progress.total > 1) return translate("repair:toggle.progress.windows", { done: progress.done, total: progress.total });
  if (seconds >= 2) return translate("repair:toggle.progress.elapsed", { seconds });
  return translate("repair:toggle.progress.started");
}

function setUpText(reason: SetUpReason, local: boolean): string {
  switch (reason) {
    case "repairKey":
      return translate("repair:toggle.setUp.key");
    case "repairModel":
      return translate("repair:toggle.setUp.model");
    case "repairProvider":
      return translate(local ? "repair:toggle.setUp.providerLocal" : "repair:toggle.setUp.provider");
    default:
      return translate("repair:toggle.setUp.generic");
  }
}

const GLYPHS = {
  repair: <path d="M3 13 10 6M9 3.5l.6 1.4L11 5.5l-1.4.6L9 7.5l-.6-1.4L7 5.5l1.4-.6zM12.5 8l.4 1 1 .4-1 .4-.4 1-.4-1-1-.4 1-.4z" />,
  progress: <path d="M8 2.5a5.5 5.5 0 1 1-5.5 5.5" />,
  stop: <rect x="4.5" y="4.5" width="7" height="7" rx="1" />,
};

function Glyph({ name, spin }: { name: keyof typeof GLYPHS; spin?: boolean }) {
  return (
    <svg className={spin ? "pad-glyph repair-spin" : "pad-glyph"} viewBox="0 0 16 16" width={16} height={16} fill="none" stroke="currentColor" strokeWidth={1.6} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      {GLYPHS[name]}
    </svg>
  );
}

export function RepairToggle(props: RepairToggleProps) {
  const [hot, setHot] = useState(false);
  const { status } = props;
  const setUpMode = status === "off" && props.onSetUp !== undefined;
  let disabled: string | null = null;
  if (!setUpMode) {
    if (status === "off") disabled = setUpText(props.reason, props.local);
    else if (status !== "running" && props.empty && status !== "applied") disabled = translate("repair:toggle.empty");
  }
  const name = setUpMode
    ? setUpText(props.reason, props.local)
    : status === "running"
      ? translate("repair:toggle.stop")
      : disabled !== null
        ? translate("repair:toggle.label")
        : status === "applied"
          ? translate("repair:toggle.undo")
          : translate("repair:toggle.label");
  const running = status === "running";
  const progressId = useId();
  const seconds = useElapsedSeconds(running ? (props.progress?.startedAt ?? null) : null);
  // The label says what the pass is doing while it runs, and what a press does once applied.
  const label = running ? progressText(props.progress, seconds) : status === "applied" && !setUpMode ? translate("repair:toggle.undo") : translate("repair:toggle.label");
  let tip: string;
  if (disabled !== null) tip = disabled;
  else if (setUpMode) tip = name;
  else if (status !== "idle") tip = name;
  else if (props.local) tip = translate("repair:toggle.tooltip.local");
  else if (props.providerName) tip = translate("repair:toggle.tooltip.provider", { provider: props.providerName });
  else tip = translate("repair:toggle.tooltip.whole");

  return (
    <Tooltip content={tip}>
      <Button
        variant="ghost"
        className="repair-toggle"
        data-testid="repair-toggle"
        data-status={status}
        aria-label={name}
        // While a pass runs the name stays what a press does; how far it is, is its description.
        aria-describedby={running ? progressId : undefined}
        aria-pressed={status === "applied"}
        aria-disabled={disabled !== null || undefined}
        // A pointer press leaves the focus where it was (in the pad): keys typed
        // during the pass then meet the pad's lock notice, and after it the pad.
        onMouseDown={(e) => e.preventDefault()}
        onPointerEnter={() => setHot(true)}
        onPointerLeave={() => setHot(false)}
        onFocus={() => setHot(true)}
        onBlur={() => setHot(false)}
        onClick={() => {
          if (disabled !== null) return;
          if (setUpMode) props.onSetUp!();
          else props.onToggle();
        }}
      >
        {status === "running" ? <Glyph name={hot ? "stop" : "progress"} spin={!hot} /> : <Glyph name="repair" />}
        <span className="repair-toggle-label" id={progressId}>
          {label}
        </span>
        {setUpMode && props.marked && <span className="set-up-mark" data-slot="set-up-mark" aria-hidden="true" />}
      </Button>
    </Tooltip>
  );
}
