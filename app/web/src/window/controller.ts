// The page's side of the window mode: what it draws, the entrance animation,
// and when it asks the program to change the window.
import { invokeCommand, listenToBackend, listenToEvent, subscription } from "../bridge/bridge";
import { closeAllLayers } from "../kit/layers";
import { startPillShown } from "../pillStart/handle";

export type WindowMode = "pill" | "expanded";
export type Corner = "topLeft" | "topRight" | "bottomLeft" | "bottomRight";
export type Phase = "idle" | "expanding" | "collapsing" | "arriving";
export type Entrance = "launch" | "expand" | "pill";

export interface WindowModeSnapshot {
  mode: WindowMode;
  corner: Corner;
  phase: Phase;
  entrance: Entrance;
}

const CORNERS: Corner[] = ["topLeft", "topRight", "bottomLeft", "bottomRight"];
export const COLLAPSE_DELAY_MS = 160;

export interface ControllerEnv {
  reducedMotion: () => boolean;
  documentHidden: () => boolean;
  nextFrame: (fn: () => void) => void;
  setTimer: (fn: () => void, ms: number) => void;
}

export const browserEnv = (reducedMotion: () => boolean): ControllerEnv => ({
  reducedMotion,
  documentHidden: () => document.visibilityState === "hidden",
  nextFrame: (fn) => requestAnimationFrame(() => fn()),
  setTimer: (fn, ms) => void setTimeout(fn, ms),
});

function asCorner(value: unknown): Corner | null {
  return CORNERS.includes(value as Corner) ? (value as Corner) : null;
}

function asMode(value: unknown): WindowMode | null {
  return value === "pill" || value === "expanded" ? value : null;
}

export class WindowModeController {
  #snapshot: WindowModeSnapshot;
  #target: WindowMode = "pill";
  #shown: WindowMode = "pill";
  #generation = 0;
  #pendingExpand: number | null = null;
  #activate = true;
  #listeners = new Set<() => void>();
  #releases: (() => void)[] = [];
  #mounted = false;
  #sawModeChange = false;

  constructor(private readonly env: ControllerEnv) {
    // Under a live start pill the page's pill takes its place without an entrance.
    const entrance = env.reducedMotion() || startPillShown() ? "idle" : "arriving";
    this.#snapshot = { mode: "pill", corner: "bottomRight", phase: entrance, entrance: "launch" };
  }

  get snapshot(): WindowModeSnapshot {
    return this.#snapshot;
  }

  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  #set(patch: Partial<WindowModeSnapshot>): void {
    const next = { ...this.#snapshot, ...patch };
    if (
      next.mode === this.#snapshot.mode &&
      next.corner === this.#snapshot.corner &&
      next.phase === this.#snapshot.phase &&
      next.entrance === this.#snapshot.entrance
    )
      return;
    this.#snapshot = next;
    for (const listener of [...this.#listeners]) listener();
  }

  /** Two animation frames later, if nothing newer started, let the entrance run. */
  #settle(): void {
    const generation = this.#generation;
    this.env.nextFrame(() =>
      this.env.nextFrame(() => {
        if (this.#mounted && generation === this.#generation) this.#set({ phase: "idle" });
      }),
    );
  }

  start(): void {
    this.#mounted = true;
    const generation = this.#generation;
    const reduced = this.env.reducedMotion();
    this.#releases.push(
      subscription(listenToEvent("mode-changed", (d) => this.#onModeChanged(d.payload))),
      subscription(listenToEvent("corner-changed", (d) => this.#onCornerChanged(d.payload))),
      subscription(listenToEvent("collapse-requested", () => this.collapse())),
      subscription(listenToBackend("expand-requested", () => this.expand())),
    );
    invokeCommand<{ mode?: unknown; corner?: unknown }>("get_window_state").then(
      (state) => {
        // The program's own report is newer than this stored record.
        if (!this.#mounted || generation !== this.#generation || this.#sawModeChange) return;
        const mode = asMode(state?.mode) ?? "pill";
        this.#target = mode;
        this.#shown = mode;
        this.#set({ mode, corner: asCorner(state?.corner) ?? this.#snapshot.corner });
        if (!reduced && mode === "expanded") this.#set({ phase: "expanding", entrance: "expand" });
        if (!reduced) this.#settle();
      },
      () => {
        if (this.#mounted && !reduced) this.#settle();
      },
    );
  }

  stop(): void {
    this.#mounted = false;
    for (const release of this.#releases.splice(0)) release();
  }

  expand(options: { activate?: boolean } = {}): void {
    if (this.#target === "expanded") return;
    this.#target = "expanded";
    this.#activate = options.activate ?? true;
    const generation = ++this.#generation;
    if (this.env.reducedMotion() || this.env.documentHidden()) {
      this.#sendMode("expanded");
      return;
    }
    this.#set({ phase: "expanding", entrance: "expand" });
    this.#pendingExpand = generation;
    this.env.nextFrame(() =>
      this.env.nextFrame(() => {
        if (this.#pendingExpand !== generation || this.#generation !== generation) return;
        this.#pendingExpand = null;
        this.#sendMode("expanded");
      }),
    );
  }

  collapse(): void {
    if (this.#target === "pill") return;
    closeAllLayers();
    this.#target = "pill";
    const generation = ++this.#generation;
    this.#pendingExpand = null;
    if (this.env.reducedMotion()) {
      this.#sendMode("pill");
      return;
    }
    this.#set({ phase: "collapsing" });
    this.env.setTimer(() => {
      if (this.#generation === generation) this.#sendMode("pill");
    }, COLLAPSE_DELAY_MS);
  }

  #sendMode(mode: WindowMode): void {
    const args: Record<string, unknown> = { mode };
    if (mode === "expanded" && !this.#activate) args.activate = false;
    invokeCommand("set_mode", args).catch((error: unknown) => {
      console.warn("could not change the window mode", error);
      if (!this.#mounted) return;
      // Never stay invisible in a phase: draw the mode anyway.
      this.#shown = mode;
      this.#set({ mode, phase: "idle" });
    });
  }

  #onModeChanged(payload: unknown): void {
    const record = (payload ?? {}) as { mode?: unknown; corner?: unknown };
    const mode = asMode(record.mode);
    if (!mode) return;
    this.#sawModeChange = true;
    // The program can make the window a pill on its own (a shortcut, the tray):
    // a tooltip or menu left open would then cover the pill.
    if (mode === "pill") closeAllLayers();
    const changed = mode !== this.#shown;
    this.#shown = mode;
    this.#set({ mode, corner: asCorner(record.corner) ?? this.#snapshot.corner });
    if (mode !== this.#target) {
      this.#target = mode;
      this.#generation += 1;
      this.#pendingExpand = null;
    }
    if (this.env.reducedMotion()) {
      this.#set({ phase: "idle" });
      return;
    }
    if (!changed && this.#snapshot.phase === "idle") return;
    if (mode === "expanded") this.#set({ phase: "expanding", entrance: "expand" });
    else this.#set({ phase: "arriving", entrance: "pill" });
    this.#settle();
  }

  #onCornerChanged(payload: unknown): void {
    const corner = asCorner((payload as { corner?: unknown } | null)?.corner);
    if (corner) this.#set({ corner });
  }
}

/** The frame's root style for the entrance and exit animations. */
export function frameStyle({ phase, entrance, corner }: WindowModeSnapshot): Record<string, string> {
  const origin = { topLeft: "top left", topRight: "top right", bottomLeft: "bottom left", bottomRight: "bottom right" }[corner];
  const scale = { expanding: 0.97, collapsing: 0.98, arriving: 0.96, idle: 1 }[phase];
  const duration =
    phase === "expanding" || phase === "arriving"
      ? "0ms"
      : phase === "collapsing" || entrance === "pill"
        ? "var(--dur-base)"
        : "var(--dur-slow)";
  const easing = phase === "idle" && entrance === "expand" ? "var(--ease-spring)" : "var(--ease-out-quart)";
  return {
    transformOrigin: origin,
    opacity: phase === "idle" ? "1" : "0",
    transform: `scale(${scale})`,
    transition: `opacity ${duration} ${easing}, transform ${duration} ${easing}`,
  };
}
