// Runs calls one after another: each starts only after the previous one has
// settled, whatever its outcome, and each caller gets its own call's result.
// A call made while the queue is idle starts at once, so start-up requests
// reach the program in the order they were made.
export class SerialQueue {
  #tail: Promise<void> = Promise.resolve();
  #running = 0;

  run<T>(call: () => Promise<T>): Promise<T> {
    const start = (): Promise<T> => {
      try {
        return Promise.resolve(call());
      } catch (error) {
        return Promise.reject(error);
      }
    };
    const result = this.#running === 0 ? start() : this.#tail.then(start);
    this.#running += 1;
    this.#tail = result.then(
      () => this.#settled(),
      () => this.#settled(),
    );
    return result;
  }

  /** Resolves once every call queued so far has settled. */
  idle(): Promise<void> {
    return this.#tail;
  }

  #settled(): void {
    this.#running -= 1;
  }
}
