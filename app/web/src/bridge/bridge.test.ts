import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { CommandChannel, invokeCommand, listenToBackend, listenToEvent, subscription } from "./bridge";
import { installFakeBridge, type FakeControl } from "./fake";

let fake: FakeControl;
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  fake = installFakeBridge({ answers: { tagged: { error: { kind: "deviceLost", device: "USB" } } } });
});
afterEach(() => {
  delete (globalThis as { __murrelet?: unknown }).__murrelet;
});

describe("invokeCommand", () => {
  it("sends an empty object without arguments and keeps error shapes intact", async () => {
    await invokeCommand("get_window_state");
    expect(fake.callsOf("get_window_state")[0].args).toEqual({});
    await expect(invokeCommand("tagged")).rejects.toEqual({ kind: "deviceLost", device: "USB" });
    fake.answer("plain", { error: "no history entry 7" });
    await expect(invokeCommand("plain")).rejects.toBe("no history entry 7");
  });

  it("rejects without a bridge instead of throwing synchronously", async () => {
    delete (globalThis as { __murrelet?: unknown }).__murrelet;
    await expect(invokeCommand("anything")).rejects.toMatchObject({ name: "BridgeUnavailable" });
  });

  it("passes a channel as a reference", async () => {
    const channel = new CommandChannel();
    await invokeCommand("update_download", { onProgress: channel });
    expect(fake.callsOf("update_download")[0].args).toEqual({ onProgress: { __channel: channel.id } });
  });
});

describe("listenToBackend", () => {
  it("confirms only after the registration completed", async () => {
    const order: string[] = [];
    const slow = installFakeBridge({ listenDelayMs: 20 });
    const registration = listenToBackend("dictation-text", () => {});
    await flush();
    expect(slow.callsOf("webview_listening")).toHaveLength(0);
    order.push(`listeners:${slow.listenerCount("dictation-text")}`);
    await registration;
    await flush();
    expect(slow.callsOf("webview_listening").map((c) => c.args)).toEqual([{ event: "dictation-text" }]);
    expect(order).toEqual(["listeners:0"]);
  });

  it("ignores a failed confirmation, thrown or returned", async () => {
    fake.answer("webview_listening", { error: "boom" });
    const got: unknown[] = [];
    const unlisten = await listenToBackend("expand-requested", (d) => got.push(d.payload));
    await flush();
    fake.emit("expand-requested");
    expect(got).toEqual([null]);
    unlisten();
  });

  it("an owner that unmounts before registration completes ends with no registration", async () => {
    const slow = installFakeBridge({ listenDelayMs: 10 });
    const got: unknown[] = [];
    const release = subscription(listenToBackend("dictate-requested", () => got.push(1)));
    release();
    await new Promise((r) => setTimeout(r, 30));
    expect(slow.listenerCount("dictate-requested")).toBe(0);
    expect(slow.emit("dictate-requested")).toBe(0);
    expect(got).toEqual([]);
  });
});

describe("listenToEvent", () => {
  it("delivers {event, id, payload} and stops after unlisten, even for late deliveries", async () => {
    const got: unknown[] = [];
    const unlisten = await listenToEvent<{ corner: string }>("corner-changed", (d) => got.push(d));
    fake.emit("corner-changed", { corner: "topLeft" });
    unlisten();
    fake.emit("corner-changed", { corner: "topRight" });
    expect(got).toEqual([{ event: "corner-changed", id: expect.any(Number), payload: { corner: "topLeft" } }]);
    expect(fake.listenerCount("corner-changed")).toBe(0);
  });
});

describe("CommandChannel ordering", () => {
  const cases: Array<{ name: string; arrivals: Array<[number, string | "end"]>; delivered: string[]; openAfter: boolean }> = [
    { name: "in order", arrivals: [[0, "a"], [1, "b"], [2, "end"]], delivered: ["a", "b"], openAfter: false },
    { name: "1, 0, 2", arrivals: [[1, "b"], [0, "a"], [2, "c"]], delivered: ["a", "b", "c"], openAfter: true },
    { name: "end before the last message", arrivals: [[0, "a"], [2, "end"], [1, "b"]], delivered: ["a", "b"], openAfter: false },
    { name: "end first", arrivals: [[2, "end"], [1, "b"], [0, "a"]], delivered: ["a", "b"], openAfter: false },
    { name: "duplicate index ignored", arrivals: [[0, "a"], [0, "x"], [1, "b"]], delivered: ["a", "b"], openAfter: true },
  ];
  it.each(cases)("$name", ({ arrivals, delivered, openAfter }) => {
    const channel = new CommandChannel<string>();
    const got: string[] = [];
    channel.onmessage = (m) => got.push(m);
    for (const [index, message] of arrivals) {
      if (message === "end") fake.sendChannel(channel.id, { index, end: true });
      else fake.sendChannel(channel.id, { index, message });
    }
    expect(got).toEqual(delivered);
    expect(channel.open).toBe(openAfter);
    expect(fake.channels().includes(channel.id)).toBe(openAfter);
  });
});
