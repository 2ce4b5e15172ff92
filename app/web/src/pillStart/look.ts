// What the pill looks like and how it answers the pointer, kept from the last
// run so that the pill's start script draws it right before the settings have
// been read. The page writes it whenever the settings it follows change.
export interface PillLook {
  theme: "system" | "light" | "dark";
  pillColor: string;
  hoverToExpand: boolean;
  hoverDwellMs: number;
}

const LOOK_KEY = "murrelet.pillLook";
export const DEFAULT_LOOK: PillLook = { theme: "system", pillColor: "default", hoverToExpand: false, hoverDwellMs: 400 };

export function readPillLook(): PillLook {
  try {
    const raw = JSON.parse(globalThis.localStorage?.getItem(LOOK_KEY) ?? "null") as Partial<PillLook> | null;
    if (!raw || typeof raw !== "object") return DEFAULT_LOOK;
    return {
      theme: raw.theme === "light" || raw.theme === "dark" ? raw.theme : "system",
      pillColor: typeof raw.pillColor === "string" && /^[a-z]+$/.test(raw.pillColor) ? raw.pillColor : "default",
      hoverToExpand: raw.hoverToExpand === true,
      hoverDwellMs: typeof raw.hoverDwellMs === "number" && raw.hoverDwellMs > 0 ? raw.hoverDwellMs : DEFAULT_LOOK.hoverDwellMs,
    };
  } catch {
    return DEFAULT_LOOK;
  }
}

export function rememberPillLook(look: PillLook): void {
  try {
    globalThis.localStorage?.setItem(LOOK_KEY, JSON.stringify(look));
  } catch {
    // the next start draws the default look until the settings are read
  }
}
