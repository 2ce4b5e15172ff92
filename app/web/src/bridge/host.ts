// The one place that knows the object through which the desktop program and
// the page talk. The program injects a frozen `window.__murrelet` before any
// page script runs; in a plain browser a fake with the same surface stands in.

export interface RawDelivery {
  event: string;
  id: number;
  payload: unknown;
}

export interface RawChannelMessage {
  index: number;
  message?: unknown;
  end?: boolean;
}

export interface MurreletHost {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  invokeBytes(cmd: string, args?: Record<string, unknown>): Promise<ArrayBuffer>;
  listen(event: string, handler: (delivery: RawDelivery) => void): Promise<number>;
  unlisten(event: string, id: number): Promise<void>;
  channel(onmessage: (message: RawChannelMessage) => void): number;
  dropChannel(id: number): void;
}

/** The key under which a channel travels inside a command's arguments. */
export const CHANNEL_KEY = "__channel";

type HostWindow = typeof globalThis & { __murrelet?: MurreletHost };

export class BridgeUnavailable extends Error {
  constructor() {
    super("the desktop program is not reachable from this page");
    this.name = "BridgeUnavailable";
  }
}

export function hasHost(): boolean {
  return Boolean((globalThis as HostWindow).__murrelet);
}

export function host(): MurreletHost {
  const found = (globalThis as HostWindow).__murrelet;
  if (!found) throw new BridgeUnavailable();
  return found;
}
