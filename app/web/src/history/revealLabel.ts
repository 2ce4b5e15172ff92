// The name of the file manager's "show the file" item, kept apart from the row
// widgets so that the page's start does not load their menus.
import { translate } from "../i18n/current";

/** The label of the item that shows a file in the system's file manager. */
export function revealLabel(osType: string | null): string {
  if (osType === null) return translate("history:row.revealFolder");
  if (osType === "macos") return translate("history:row.revealFinder");
  if (osType === "windows") return translate("history:row.revealExplorer");
  return translate("history:row.revealFileManager");
}
