/** The preview as the pill's spoken label ends it: without trailing spaces and punctuation. */
export function trimForLabel(preview: string): string {
  return preview.replace(/[\s,;:.…]+$/u, "");
}
