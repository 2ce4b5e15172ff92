import type { Direction } from "./languages";

const FIRST_STRONG_ISOLATE = "\u2068";
const POP_DIRECTIONAL_ISOLATE = "\u2069";
const RTL_LETTER = /[\p{Script=Arabic}\p{Script=Hebrew}\p{Script=Syriac}\p{Script=Thaana}\p{Script=Nko}\p{Script=Adlam}]/u;
const LETTER = /\p{L}/u;

/** The direction of a text's first letter, or null when it has no letter. */
export function textDirectionOf(text: string): Direction | null {
  const match = LETTER.exec(text);
  if (!match) return null;
  return RTL_LETTER.test(match[0]) ? "rtl" : "ltr";
}

/**
 * Wraps an interpolated value in isolation marks when its direction differs
 * from the interface's, so it cannot reorder the sentence around it. Values
 * are never escaped for markup: the page renders them as text only.
 */
export function isolate(value: unknown, interfaceDirection: Direction): string {
  const text = String(value ?? "");
  const direction = textDirectionOf(text);
  if (direction === null || direction === interfaceDirection) return text;
  return FIRST_STRONG_ISOLATE + text + POP_DIRECTIONAL_ISOLATE;
}
