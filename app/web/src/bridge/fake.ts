// A stand-in for the program's injected bridge, so the page runs in a plain
// browser and in tests. It speaks the same surface as `window.__murrelet`:
// scripted answers (values, errors, delays), emitted events and channel
// messages, and a log of every call.
import type { MurreletHost, RawChannelMessage, RawDelivery } from "./host";

export type FakeAnswer =
  | { value?: unknown; error?: unknown; delayMs?: number; hang?: boolean }
  | ((args: Record<string, unknown>, fake: FakeControl) => unknown);

export interface FakeScript {
  /** Answers by command name; they replace the defaults below. */
  answers?: Record<string, FakeAnswer>;
  /** Delay before every registration completes (ms). */
  listenDelayMs?: number;
}

export interface FakeCall {
  cmd: string;
  args: Record<string, unknown>;
  at: number;
}

export interface FakeControl {
  calls: FakeCall[];
  callsOf(cmd: string): FakeCall[];
  answer(cmd: string, answer: FakeAnswer): void;
  emit(event: string, payload?: unknown): number;
  sendChannel(id: number, message: RawChannelMessage): void;
  listenerCount(event: string): number;
  channels(): number[];
  state: { mode: "pill" | "expanded"; corner: string };
}

const DEFAULT_SETTINGS: Record<string, unknown> = {
  pillColor: "default",
  clearPadOnCollapse: false,
  historyOff: false,
  historyKeepForever: false,
  dictationEnabled: false,
  theme: "system",
  // The grammar checker compiles a large WebAssembly module in its worker; pages
  // that test something else run without it (a test turns it on when it needs it).
  grammarEnabled: false,
};

function defaultAnswers(control: FakeControl): Record<string, FakeAnswer> {
  return {
    notes_status: { value: { state: "ready", path: "/home/user/murrelet" } },
    get_window_state: () => ({ mode: control.state.mode, corner: control.state.corner }),
    set_mode: (args) => {
      control.state.mode = args.mode === "expanded" ? "expanded" : "pill";
      setTimeout(() => control.emit("mode-changed", { mode: control.state.mode, corner: control.state.corner }), 0);
      return null;
    },
    set_dock_corner: (args) => {
      control.state.corner = String(args.corner);
      return null;
    },
    load_settings_retrying: { value: { ...DEFAULT_SETTINGS, readFailed: false, readRetryable: false } },
    read_pad: { value: { text: "", setAside: null } },
    tray_available: { value: true },
    shortcuts_need_focus: { value: false },
    shortcut_notices: { value: [] },
    direct_import_offer: { value: null },
    is_cursor_in_window: { value: false },
    "plugin:app|version": { value: "0.9.1" },
    "plugin:os|os_type": { value: "linux" },
    "plugin:clipboard-manager|read_text": { value: "" },
  };
}

function delay(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

export function createFakeBridge(script: FakeScript = {}): { host: MurreletHost; control: FakeControl } {
  const listeners = new Map<number, { event: string; handler: (d: RawDelivery) => void }>();
  const channels = new Map<number, (m: RawChannelMessage) => void>();
  let nextId = 1;
  const overrides: Record<string, FakeAnswer> = { ...(script.answers ?? {}) };

  const control: FakeControl = {
    calls: [],
    callsOf: (cmd) => control.calls.filter((c) => c.cmd === cmd),
    answer: (cmd, answer) => {
      overrides[cmd] = answer;
    },
    emit: (event, payload = null) => {
      let delivered = 0;
      for (const [id, l] of [...listeners]) {
        if (l.event !== event) continue;
        delivered += 1;
        l.handler({ event, id, payload: JSON.parse(JSON.stringify(payload ?? null)) });
      }
      return delivered;
    },
    sendChannel: (id, message) => channels.get(id)?.(message),
    listenerCount: (event) => [...listeners.values()].filter((l) => l.event === event).length,
    channels: () => [...channels.keys()],
    state: { mode: "pill", corner: "bottomRight" },
  };
  const defaults = defaultAnswers(control);

  async function run(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    control.calls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})), at: Date.now() });
    const answer = overrides[cmd] ?? defaults[cmd];
    if (answer === undefined) return null;
    if (typeof answer === "function") return answer(args ?? {}, control);
    if (answer.hang) return new Promise(() => {});
    if (answer.delayMs) await delay(answer.delayMs);
    if ("error" in answer && answer.error !== undefined) throw answer.error;
    return answer.value ?? null;
  }

  const host: MurreletHost = {
    invoke: (cmd, args = {}) => run(cmd, args),
    invokeBytes: async (cmd, args = {}) => {
      const value = await run(cmd, args);
      return value instanceof ArrayBuffer ? value : new ArrayBuffer(0);
    },
    listen: async (event, handler) => {
      if (script.listenDelayMs) await delay(script.listenDelayMs);
      const id = nextId++;
      listeners.set(id, { event, handler });
      return id;
    },
    unlisten: async (_event, id) => {
      listeners.delete(id);
    },
    channel: (onmessage) => {
      const id = nextId++;
      channels.set(id, onmessage);
      return id;
    },
    dropChannel: (id) => {
      channels.delete(id);
    },
  };
  return { host, control };
}

declare global {
  interface Window {
    __murreletFakeScript?: FakeScript;
    __murreletFake?: FakeControl;
  }
}

/** Puts a fake in place of the program's bridge (a plain browser, tests). */
export function installFakeBridge(script: FakeScript = {}): FakeControl {
  const { host, control } = createFakeBridge(script);
  const w = globalThis as unknown as { __murrelet?: MurreletHost; __murreletFake?: FakeControl };
  w.__murrelet = host;
  w.__murreletFake = control;
  return control;
}
