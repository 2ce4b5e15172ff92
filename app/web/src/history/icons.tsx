// The line drawings of History's rows and controls (16 × 16, drawn in the current colour).
import type { ReactNode } from "react";

export type RowIconName =
  | "restore"
  | "copy"
  | "pin"
  | "delete"
  | "more"
  | "caret"
  | "play"
  | "pause"
  | "again"
  | "device"
  | "cloud"
  | "filter"
  | "mic"
  | "pads"
  | "spinner"
  | "close";

const PATHS: Record<RowIconName, ReactNode> = {
  restore: <path d="M3 8a5 5 0 1 0 1.5-3.5M3 2.5V5h2.5" />,
  copy: (
    <>
      <rect x="5.5" y="5.5" width="8" height="8" rx="1.5" />
      <path d="M10.5 3.5v-.5a1 1 0 0 0-1-1h-6a1 1 0 0 0-1 1v6a1 1 0 0 0 1 1h.5" />
    </>
  ),
  pin: <path d="M6 2.5h4M7 2.5v4L4.5 9h7L9 6.5v-4M8 9v4.5" />,
  delete: <path d="M3 4.5h10M6.5 4.5V3h3v1.5M4.5 4.5l.7 9h5.6l.7-9" />,
  more: <path d="M4 8h.1M8 8h.1M12 8h.1" strokeWidth={2.4} />,
  caret: <path d="m4.5 6.5 3.5 3.5 3.5-3.5" />,
  play: <path d="M5 3.2v9.6L12.5 8z" fill="currentColor" />,
  pause: <path d="M5.5 3.5v9M10.5 3.5v9" />,
  again: <path d="M13 8a5 5 0 1 1-1.5-3.5M13 2.5V5h-2.5" />,
  device: (
    <>
      <rect x="2.5" y="3" width="11" height="7.5" rx="1" />
      <path d="M6 13.5h4M8 10.5v3" />
    </>
  ),
  cloud: <path d="M4.5 12.5h7a2.5 2.5 0 0 0 .3-5A4 4 0 0 0 4.2 7 2.8 2.8 0 0 0 4.5 12.5z" />,
  filter: (
    <>
      <circle cx="7" cy="7" r="4.5" />
      <path d="m10.5 10.5 3 3" />
    </>
  ),
  mic: (
    <>
      <rect x="5.5" y="1.8" width="5" height="8" rx="2.5" />
      <path d="M3.5 8a4.5 4.5 0 0 0 9 0M8 12.5v2" />
    </>
  ),
  pads: <path d="M4 2.5h5.5L12 5v8.5H4zM9.5 2.5V5H12M6 8h4M6 10.5h4" />,
  spinner: <path d="M8 2.5a5.5 5.5 0 1 1-5.5 5.5" />,
  close: <path d="m4.5 4.5 7 7M11.5 4.5l-7 7" />,
};

export function RowIcon({ name, size = 14 }: { name: RowIconName; size?: number }) {
  return (
    <svg
      className="row-icon"
      data-icon={name}
      aria-hidden="true"
      viewBox="0 0 16 16"
      width={size}
      height={size}
      fill="none"
      stroke="currentColor"
      strokeWidth={1.6}
      strokeLinecap="round"
      strokeLinejoin="round"
    >
      {PATHS[name]}
    </svg>
  );
}
