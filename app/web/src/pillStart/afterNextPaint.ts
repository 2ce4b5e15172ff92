/**
 * Resolves in the task after the next frame's paint (or after a tenth of a
 * second, where frames are not drawn, as in a hidden window).
 */
export function afterNextPaint(): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, 100);
    requestAnimationFrame(() =>
      setTimeout(() => {
        clearTimeout(timer);
        resolve();
      }, 0),
    );
  });
}
