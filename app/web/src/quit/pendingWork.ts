// Work that must reach the disk before the page lets the program exit or the
// window close (the pad's pending save, queued settings writes).
type Flusher = () => Promise<unknown> | unknown;

const flushers = new Set<Flusher>();

export function registerFlusher(flush: Flusher): () => void {
  flushers.add(flush);
  return () => flushers.delete(flush);
}

/** Runs every flusher; failures are logged and never stop the others. */
export async function flushPendingWork(): Promise<void> {
  await Promise.all(
    [...flushers].map(async (flush) => {
      try {
        await flush();
      } catch (error) {
        console.warn("could not save pending work", error);
      }
    }),
  );
}
