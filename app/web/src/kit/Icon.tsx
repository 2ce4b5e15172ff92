// Small line drawings of the page. Icons of the two-weight set are drawn twice
// (bold and filled); the filled one shows while the control is hovered, focused
// by keyboard or active.
import { useId, type ReactNode } from "react";

export type IconName = "back" | "search" | "history" | "settings" | "hide" | "inward" | "outward" | "close" | "info" | "mic";

const BOLD: Record<IconName, ReactNode> = {
  back: <path d="M10 3 5 8l5 5" />,
  search: (
    <>
      <circle cx="7" cy="7" r="4.5" />
      <path d="m10.5 10.5 3 3" />
    </>
  ),
  history: (
    <>
      <circle cx="8" cy="8" r="5.5" />
      <path d="M8 5v3l2 1.5" />
    </>
  ),
  settings: (
    <>
      <circle cx="8" cy="8" r="2" />
      <path d="M8 1.8v2M8 12.2v2M1.8 8h2M12.2 8h2M3.6 3.6 5 5M11 11l1.4 1.4M3.6 12.4 5 11M11 5l1.4-1.4" />
    </>
  ),
  hide: <path d="M3.5 6 8 10.5 12.5 6" />,
  inward: <path d="M2.5 6.5h4v-4M13.5 9.5h-4v4" />,
  outward: <path d="M6.5 2.5h-4v4M9.5 13.5h4v-4" />,
  close: <path d="m4 4 8 8M12 4l-8 8" />,
  info: (
    <>
      <circle cx="8" cy="8" r="6" />
      <path d="M8 7.2v4M8 4.8v.1" />
    </>
  ),
  mic: (
    <>
      <rect x="5.5" y="1.8" width="5" height="8" rx="2.5" />
      <path d="M3.5 8a4.5 4.5 0 0 0 9 0M8 12.5v2" />
    </>
  ),
};

const FILLED: Partial<Record<IconName, ReactNode>> = {
  search: <circle cx="7" cy="7" r="4.5" />,
  history: <circle cx="8" cy="8" r="5.5" />,
  settings: <circle cx="8" cy="8" r="3.2" />,
  info: <circle cx="8" cy="8" r="6" />,
  mic: <rect x="5.5" y="1.8" width="5" height="8" rx="2.5" />,
};

// Strokes of a bold icon that lie inside its filled shape: the filled drawing
// cuts them out, so a clock keeps its hands and the info mark its letter.
const CUT: Partial<Record<IconName, ReactNode>> = {
  history: <path d="M8 5v3l2 1.5" />,
  info: <path d="M8 7.2v4M8 4.8v.1" />,
};

export interface IconProps {
  name: IconName;
  size?: number;
  active?: boolean;
  interactive?: boolean;
  group?: string;
}

export function Icon({ name, size = 16, active = false, interactive = true, group }: IconProps) {
  const filled = name === "close" ? undefined : FILLED[name];
  const cut = CUT[name];
  const maskId = `kit-icon-cut-${useId().replace(/[^a-zA-Z0-9_-]/g, "")}`;
  return (
    <span
      className="kit-icon"
      aria-hidden="true"
      data-active={active || undefined}
      data-cut={filled && cut ? "" : undefined}
      data-interactive={interactive ? undefined : "false"}
      data-group={group}
      style={{ width: size, height: size }}
    >
      <svg className="kit-icon-bold" viewBox="0 0 16 16" width={size} height={size} fill="none" stroke="currentColor" strokeWidth={2} strokeLinecap="round" strokeLinejoin="round">
        {BOLD[name]}
      </svg>
      {filled && (
        <svg className="kit-icon-fill" viewBox="0 0 16 16" width={size} height={size} fill="currentColor" stroke="currentColor" strokeWidth={1.4}>
          {cut ? (
            <>
              <mask id={maskId} maskUnits="userSpaceOnUse" x="0" y="0" width="16" height="16">
                <rect x="0" y="0" width="16" height="16" fill="white" stroke="none" />
                <g fill="none" stroke="black" strokeWidth={2} strokeLinecap="round" strokeLinejoin="round">
                  {cut}
                </g>
              </mask>
              <g mask={`url(#${maskId})`}>{filled}</g>
            </>
          ) : (
            filled
          )}
        </svg>
      )}
    </span>
  );
}
