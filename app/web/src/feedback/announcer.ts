export interface AnnouncerState {
  polite: string;
  assertive: string;
  tick: number;
}

/** Feeds the two live regions; the tick renews the text element so repeats are read again. */
export class Announcer {
  #state: AnnouncerState = { polite: "", assertive: "", tick: 0 };
  #listeners = new Set<() => void>();

  get state(): AnnouncerState {
    return this.#state;
  }

  announce(text: string, assertive = false): void {
    const tick = this.#state.tick + 1;
    this.#state = assertive ? { ...this.#state, assertive: text, tick } : { ...this.#state, polite: text, tick };
    for (const listener of [...this.#listeners]) listener();
  }

  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }
}
