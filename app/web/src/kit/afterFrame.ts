/** How long a wait for the next frame lasts where none is drawn (a hidden window draws none). */
export const FRAME_WAIT_MS = 100;

/**
 * Runs `run` once, in the task after the next frame is drawn, or after
 * `waitMs` when no frame comes first. Answers a cancel.
 */
export function afterNextFrame(run: () => void, waitMs = FRAME_WAIT_MS): () => void {
  let done = false;
  let task: ReturnType<typeof setTimeout> | undefined;
  const once = () => {
    if (done) return;
    done = true;
    clearTimeout(deadline);
    run();
  };
  const deadline = setTimeout(once, waitMs);
  const frame = typeof requestAnimationFrame === "function" ? requestAnimationFrame(() => (task = setTimeout(once, 0))) : undefined;
  return () => {
    done = true;
    clearTimeout(deadline);
    clearTimeout(task);
    if (frame !== undefined && typeof cancelAnimationFrame === "function") cancelAnimationFrame(frame);
  };
}
