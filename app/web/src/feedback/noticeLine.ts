// The notice line under the pad: short confirmations that need no toast.

export interface NoticeState {
  message: string;
  key: number;
}

/** The notice line's state: one notice, hidden 2,500 ms after the latest call. */
export class NoticeLine {
  #notice: NoticeState | null = null;
  #timer: ReturnType<typeof setTimeout> | null = null;
  #key = 0;
  #listeners = new Set<() => void>();

  get notice(): NoticeState | null {
    return this.#notice;
  }

  show(message: string): void {
    if (this.#timer) clearTimeout(this.#timer);
    this.#notice = { message, key: ++this.#key };
    this.#timer = setTimeout(() => {
      this.#notice = null;
      this.#timer = null;
      this.#emit();
    }, 2500);
    this.#emit();
  }

  stop(): void {
    if (this.#timer) clearTimeout(this.#timer);
    this.#timer = null;
  }

  subscribe(l: () => void): () => void {
    this.#listeners.add(l);
    return () => this.#listeners.delete(l);
  }

  #emit(): void {
    for (const l of [...this.#listeners]) l();
  }
}
