// Runs calls one after another: each starts only after the previous one has
// settled, whatever its outcome, and each caller gets its own call's result.
export class SerialQueue {
  #tail: Promise<unknown> = Promise.resolve();

  run<T>(call: () => Promise<T>): Promise<T> {
    const result = this.#tail.then(call, call);
    this.#tail = result.catch(() => undefined);
    return result;
  }

  /** Resolves once every call queued so far has settled. */
  idle(): Promise<void> {
    return this.#tail.then(() => undefined);
  }
}
