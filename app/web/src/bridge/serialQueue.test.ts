import { describe, expect, it } from "vitest";
import { SerialQueue } from "./serialQueue";

function deferred() {
  let resolve!: (v: unknown) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

describe("SerialQueue", () => {
  it("starts a call at once when idle, and later calls only after the one before settled", async () => {
    const queue = new SerialQueue();
    const started: string[] = [];
    const first = deferred();
    const second = deferred();
    const a = queue.run(() => (started.push("a"), first.promise));
    // Started in the same turn: the program sees it before anything issued later.
    expect(started).toEqual(["a"]);
    const b = queue.run(() => (started.push("b"), second.promise));
    const c = queue.run(async () => (started.push("c"), "c"));
    await Promise.resolve();
    expect(started).toEqual(["a"]);
    first.reject("boom");
    await expect(a).rejects.toBe("boom");
    await Promise.resolve();
    expect(started).toEqual(["a", "b"]);
    second.resolve("b");
    expect(await b).toBe("b");
    expect(await c).toBe("c");
    expect(started).toEqual(["a", "b", "c"]);
    await queue.idle();
    queue.run(async () => started.push("d"));
    expect(started).toEqual(["a", "b", "c", "d"]);
  });

  it("a call that throws before returning a promise fails alone", async () => {
    const queue = new SerialQueue();
    const failing = queue.run(() => {
      throw new Error("synchronous");
    });
    await expect(failing).rejects.toThrow("synchronous");
    expect(await queue.run(async () => 1)).toBe(1);
  });
});
