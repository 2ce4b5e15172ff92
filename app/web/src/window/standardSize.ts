import { useEffect, useState } from "react";

export const STANDARD_WIDTH = 440;
export const STANDARD_HEIGHT = 560;

export type SizeOffer = null | "inward" | "outward";

export function standardSizeOffer(width: number, height: number): SizeOffer {
  if (width === STANDARD_WIDTH && height === STANDARD_HEIGHT) return null;
  const larger = width > STANDARD_WIDTH || height > STANDARD_HEIGHT;
  const smaller = width < STANDARD_WIDTH || height < STANDARD_HEIGHT;
  if (smaller && !larger) return "outward";
  return "inward";
}

export function useStandardSizeOffer(expanded: boolean): SizeOffer {
  const [offer, setOffer] = useState<SizeOffer>(null);
  useEffect(() => {
    if (!expanded) return;
    const check = () => setOffer(standardSizeOffer(window.innerWidth, window.innerHeight));
    check();
    window.addEventListener("resize", check);
    return () => window.removeEventListener("resize", check);
  }, [expanded]);
  return expanded ? offer : null;
}
