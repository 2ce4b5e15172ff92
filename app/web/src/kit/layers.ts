// Every open floating element registers here, so the page can close them all
// at once (screen changes, collapsing, losing focus, Escape).

export interface LayerEntry {
  close: () => void;
  escapeDismissible: boolean;
}

export class LayerRegistry {
  #entries = new Set<LayerEntry>();

  register(close: () => void, escapeDismissible = true): () => void {
    const entry: LayerEntry = { close, escapeDismissible };
    this.#entries.add(entry);
    return () => {
      this.#entries.delete(entry);
    };
  }

  /** Empties the registry first, so a close that (un)registers cannot disturb the loop. */
  closeAll(): void {
    if (this.#entries.size === 0) return;
    const entries = [...this.#entries];
    this.#entries.clear();
    for (const entry of entries) {
      try {
        entry.close();
      } catch (error) {
        console.warn("could not close a layer", error);
      }
    }
  }

  countEscape(): number {
    let count = 0;
    for (const entry of this.#entries) if (entry.escapeDismissible) count += 1;
    return count;
  }

  get size(): number {
    return this.#entries.size;
  }
}

export const layers = new LayerRegistry();
export const registerLayer = (close: () => void, escapeDismissible = true) => layers.register(close, escapeDismissible);
export const closeAllLayers = () => layers.closeAll();
export const countEscapeLayers = () => layers.countEscape();
