import { afterNextFrame } from "../kit/afterFrame";

/**
 * Resolves in the task after the next frame's paint (or after a tenth of a
 * second, where frames are not drawn, as in a hidden window).
 */
export function afterNextPaint(): Promise<void> {
  return new Promise((resolve) => void afterNextFrame(resolve));
}
