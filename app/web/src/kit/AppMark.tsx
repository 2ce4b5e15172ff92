const WIDTH = 24;
const HEIGHT = 14;

/** The product mark: a small bird-like pill. */
export function AppMark({ size = 16, variant = "filled", title }: { size?: number; variant?: "filled" | "stroke"; title?: string }) {
  const height = Math.round((size * HEIGHT) / WIDTH);
  const filled = variant === "filled";
  return (
    <svg
      className="kit-appmark"
      viewBox={`0 0 ${WIDTH} ${HEIGHT}`}
      width={size}
      height={height}
      role={title ? "img" : undefined}
      aria-label={title}
      aria-hidden={title ? undefined : true}
    >
      <rect x="1" y="1" width="22" height="12" rx="6" fill={filled ? "currentColor" : "none"} stroke="currentColor" strokeWidth="2" />
      <circle cx="7.5" cy="7" r="2" fill={filled ? "var(--color-raised)" : "currentColor"} />
    </svg>
  );
}
