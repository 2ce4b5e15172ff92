// The pill's pointer states: hover dwell, press, drag and the cool-down after
// a drag or a fresh appearance under a resting pointer.

export type PillState = "idle" | "armed" | "down" | "dragging" | "cooldown";
export type PillEvent =
  | "suppress"
  | "enter"
  | "move"
  | "leave"
  | "timerElapsed"
  | "down"
  | "up"
  | "cancel"
  | "thresholdCrossed"
  | "dragHandedOff";

export interface PillEffects {
  startTimer?: boolean;
  cancelTimer?: boolean;
  expand?: boolean;
}

export function pillTransition(state: PillState, event: PillEvent, hoverEnabled: boolean): [PillState, PillEffects] {
  if (event === "suppress" && state !== "down" && state !== "dragging") {
    return ["cooldown", state === "armed" ? { cancelTimer: true } : {}];
  }
  const armOrIdle = (): [PillState, PillEffects] => (hoverEnabled ? ["armed", { startTimer: true }] : ["idle", {}]);
  switch (state) {
    case "idle":
      if (event === "enter" || event === "move") return armOrIdle();
      if (event === "down") return ["down", {}];
      break;
    case "armed":
      if (event === "leave") return ["idle", { cancelTimer: true }];
      if (event === "timerElapsed") return ["idle", { expand: true }];
      if (event === "down") return ["down", { cancelTimer: true }];
      break;
    case "down":
      if (event === "thresholdCrossed") return ["dragging", {}];
      if (event === "up" || event === "cancel") return ["idle", {}];
      break;
    case "dragging":
      if (event === "dragHandedOff") return ["cooldown", { cancelTimer: true }];
      if (event === "up" || event === "cancel") return ["idle", {}];
      break;
    case "cooldown":
      if (event === "move") return armOrIdle();
      if (event === "leave") return ["idle", {}];
      if (event === "down") return ["down", {}];
      break;
  }
  return [state, {}];
}

export const MOVE_THRESHOLD = 4;

/** Whether a pointer move should be sent to the machine in this state. */
export class MoveFilter {
  #anchor: { x: number; y: number } | null = null;

  reset(): void {
    this.#anchor = null;
  }

  /** In cool-down the first move only anchors; later ones count once 4 px away. */
  counts(state: PillState, x: number, y: number): boolean {
    if (state === "idle") return true;
    if (state !== "cooldown") return false;
    if (!this.#anchor) {
      this.#anchor = { x, y };
      return false;
    }
    return Math.abs(x - this.#anchor.x) >= MOVE_THRESHOLD || Math.abs(y - this.#anchor.y) >= MOVE_THRESHOLD;
  }
}
