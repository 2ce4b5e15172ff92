export interface ScrollMetrics {
  visibleHeight: number;
  contentHeight: number;
  scrollTop: number;
  inset: number;
}

export interface ThumbGeometry {
  trackLength: number;
  thumbHeight: number;
  thumbTop: number;
}

export const MIN_THUMB = 24;

/** Null when there is nothing to scroll. */
export function thumbGeometry({ visibleHeight, contentHeight, scrollTop, inset }: ScrollMetrics): ThumbGeometry | null {
  if (visibleHeight <= 0 || contentHeight <= visibleHeight) return null;
  const trackLength = Math.max(0, visibleHeight - inset);
  const thumbHeight = Math.min(trackLength, Math.max(MIN_THUMB, (trackLength * visibleHeight) / contentHeight));
  const range = contentHeight - visibleHeight;
  const progress = Math.min(1, Math.max(0, scrollTop / range));
  return { trackLength, thumbHeight, thumbTop: inset + progress * (trackLength - thumbHeight) };
}

/** Scroll position for a thumb drag that moved the pointer by `delta` pixels. */
export function dragScrollTop(startScrollTop: number, delta: number, metrics: ScrollMetrics, geometry: ThumbGeometry): number {
  const range = metrics.contentHeight - metrics.visibleHeight;
  const free = geometry.trackLength - geometry.thumbHeight;
  const next = free > 0 ? startScrollTop + (delta * range) / free : startScrollTop;
  return Math.min(range, Math.max(0, next));
}
