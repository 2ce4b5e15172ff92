const CLOSERS = [".", "!", "?", "؟", "।"];
const FULL_WIDTH = ["。", "！", "？"];

/** The first sentence of a message, for a toast that must stay short. */
export function firstSentence(message: string): string {
  const chars = [...message];
  for (let i = 0; i < chars.length; i += 1) {
    const c = chars[i];
    if (FULL_WIDTH.includes(c)) return chars.slice(0, i + 1).join("");
    if (CLOSERS.includes(c) && !(c === "." && chars[i - 1] === "+")) {
      const next = chars[i + 1];
      if (next !== undefined && /\s/u.test(next)) return chars.slice(0, i + 1).join("");
    }
  }
  return message;
}
