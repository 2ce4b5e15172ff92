// Small text helpers the frame needs for titles and the pill.

const MARKERS = /^(?:\s{0,3}(?:#{1,6}\s+|>\s?|[-*+]\s+(?:\[[ xX]\]\s+)?|\d+[.)]\s+))+/;

/** The first non-empty line without its Markdown markers, at most `max` characters. */
export function previewText(text: string, max = 80): string {
  for (const line of text.split("\n")) {
    const stripped = line
      .replace(MARKERS, "")
      .replace(/(\*\*|__|~~|`)/g, "")
      .trim();
    if (stripped) return [...stripped].slice(0, max).join("");
  }
  return "";
}

export function countWords(text: string): number {
  const trimmed = text.trim();
  return trimmed ? trimmed.split(/\s+/u).length : 0;
}
