// Every call from the page to the desktop program goes through this module.
import { host, type RawDelivery } from "./host";

export { CommandChannel } from "./channel";
export { BridgeUnavailable, hasHost } from "./host";

export type EventDelivery<T = unknown> = { event: string; id: number; payload: T };
export type EventHandler<T = unknown> = (delivery: EventDelivery<T>) => void;
export type Unlisten = () => void;

export interface CallOptions {
  /** A call whose signal aborts rejects at once; the program's later answer is ignored. */
  signal?: AbortSignal;
}

const isFlatValue = (v: unknown) => typeof v === "string" || typeof v === "boolean" || v === null || (typeof v === "number" && Number.isFinite(v));

/**
 * Channels and other objects with toJSON become plain JSON before they leave
 * the page. Arguments that are already plain (strings, numbers, booleans) go as
 * they are: a pad of megabytes is not copied twice more on each save.
 */
function plain(args: Record<string, unknown>): Record<string, unknown> {
  if (args && Object.getPrototypeOf(args) === Object.prototype && Object.values(args).every(isFlatValue)) return args;
  return JSON.parse(JSON.stringify(args ?? {})) as Record<string, unknown>;
}

/** Calls a program command; rejects with the command's error value exactly as the program produced it. */
export function invokeCommand<T = unknown>(
  name: string,
  args: Record<string, unknown> = {},
  options: CallOptions = {},
): Promise<T> {
  let call: Promise<T>;
  try {
    call = host().invoke(name, plain(args)) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
  const signal = options.signal;
  if (!signal) return call;
  if (signal.aborted) return Promise.reject(signal.reason);
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(signal.reason);
    signal.addEventListener("abort", onAbort, { once: true });
    const settle = () => signal.removeEventListener("abort", onAbort);
    call.then(
      (value) => (settle(), resolve(value)),
      (error: unknown) => (settle(), reject(error)),
    );
  });
}

/**
 * Whether an error says the program has the command but not the subsystem behind it
 * yet ("… is not available in this build of murrelet yet"), so a row can say so
 * instead of offering something that cannot work.
 */
export function isNotBuilt(error: unknown): boolean {
  return typeof error === "string" && error.endsWith(" is not available in this build of murrelet yet");
}

/** A command that answers raw bytes (a recording's audio). */
export function invokeBytes(name: string, args: Record<string, unknown> = {}): Promise<ArrayBuffer> {
  try {
    return host().invokeBytes(name, plain(args));
  } catch (error) {
    return Promise.reject(error);
  }
}

/**
 * Registers a handler for the named event. The promise resolves once the
 * program has recorded the registration, with the function that removes it.
 */
export async function listenToEvent<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  const bridge = host();
  let live = true;
  const id = await bridge.listen(event, (delivery: RawDelivery) => {
    if (!live) return;
    try {
      handler({ event: delivery.event, id: delivery.id, payload: (delivery.payload ?? null) as T });
    } catch (error) {
      console.warn(`could not handle the event ${event}`, error);
    }
  });
  return () => {
    if (!live) return;
    live = false;
    bridge.unlisten(event, id).catch((error: unknown) => console.warn(`could not stop listening to ${event}`, error));
  };
}

/**
 * `listenToEvent`, then tells the program that the page listens so it releases
 * what it held for that event. A failed confirmation changes nothing here.
 */
export function listenToBackend<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  const registration = listenToEvent(event, handler);
  registration.then(
    () => {
      try {
        invokeCommand("webview_listening", { event }).catch(() => {});
      } catch {
        // ignored on purpose: the program keeps its own fallback
      }
    },
    () => {},
  );
  return registration;
}

/**
 * Ties a subscription to an owner's lifetime: returns a release function that
 * works even before the registration has completed (it then unlistens as soon
 * as the registration arrives).
 */
export function subscription(registration: Promise<Unlisten>): () => void {
  let released = false;
  let unlisten: Unlisten | null = null;
  registration.then(
    (fn) => {
      if (released) fn();
      else unlisten = fn;
    },
    (error: unknown) => console.warn("could not listen to the program", error),
  );
  return () => {
    released = true;
    unlisten?.();
    unlisten = null;
  };
}
