// How a suggestion reads on a button, a menu item or a chip.
import { translate } from "../i18n/current";

export function suggestionLabel(replacement: string, issueText: string): string {
  if (replacement === "") return translate(/^\s+$/.test(issueText) ? "editor:suggestion.removeSpace" : "editor:suggestion.deleteIt");
  if (/\S/.test(replacement)) return replacement;
  if (replacement === " ") return translate("editor:suggestion.oneSpace");
  if (/^\n+$/.test(replacement)) return translate("editor:suggestion.lineBreak");
  return translate("editor:suggestion.fixSpacing");
}

/** A label that is the replacement's own text (not a description of it). */
export const labelIsText = (replacement: string) => /\S/.test(replacement);

/** Leading and trailing whitespace drawn visibly. */
export function visibleWhitespace(text: string): string {
  const show = (ws: string) => ws.replace(/ /g, "·").replace(/\n/g, "↵").replace(/\t/g, "⇥");
  const m = /^(\s*)([\s\S]*?)(\s*)$/.exec(text)!;
  return show(m[1]) + m[2] + show(m[3]);
}

export function suggestionAria(replacement: string, issueText: string, rule: string): string {
  if (replacement === "") return translate("editor:suggestion.ariaRemove", { text: issueText });
  if (!/\S/.test(replacement)) return translate("editor:suggestion.ariaWhitespace", { label: suggestionLabel(replacement, issueText), rule });
  return translate("editor:suggestion.ariaReplace", { text: issueText, suggestion: replacement, rule });
}
