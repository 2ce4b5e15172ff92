import { CHANNEL_KEY, host, type RawChannelMessage } from "./host";

/**
 * An ordered message stream passed as a command argument. Messages may reach
 * the page out of order; `onmessage` always sees them in sending order, and
 * the channel is dropped once the end marker's turn has come.
 */
export class CommandChannel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void = () => {};

  #nextIndex = 0;
  #early = new Map<number, T>();
  #endIndex: number | null = null;
  #open = true;

  constructor() {
    this.id = host().channel((raw) => this.receive(raw));
  }

  get open(): boolean {
    return this.#open;
  }

  receive(raw: RawChannelMessage): void {
    if (!this.#open || typeof raw !== "object" || raw === null) return;
    const index = Number(raw.index);
    if (!Number.isInteger(index) || index < this.#nextIndex) return;
    if (raw.end === true) {
      this.#endIndex = index;
    } else if (index !== this.#nextIndex) {
      this.#early.set(index, raw.message as T);
      return;
    } else {
      this.#deliver(raw.message as T);
      while (this.#early.has(this.#nextIndex)) {
        const next = this.#early.get(this.#nextIndex) as T;
        this.#early.delete(this.#nextIndex);
        this.#deliver(next);
      }
    }
    if (this.#endIndex !== null && this.#nextIndex >= this.#endIndex) this.close();
  }

  /** Stops listening; later messages are ignored. */
  close(): void {
    if (!this.#open) return;
    this.#open = false;
    this.#early.clear();
    try {
      host().dropChannel(this.id);
    } catch (error) {
      console.warn("could not drop a channel", error);
    }
  }

  #deliver(message: T): void {
    this.#nextIndex += 1;
    try {
      this.onmessage(message);
    } catch (error) {
      console.warn("could not handle a channel message", error);
    }
  }

  toJSON(): Record<string, number> {
    return { [CHANNEL_KEY]: this.id };
  }
}
