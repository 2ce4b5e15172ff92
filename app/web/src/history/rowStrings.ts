// The fixed words of a History row, looked up once per language for the whole
// list: a row renders with a dozen of them, and looking each up again in every
// row was a good part of what opening History cost.
import { translate } from "../i18n/current";

export function entryRowStrings() {
  return {
    unread: translate("history:entry.unread"),
    restoreTip: translate("history:entry.restoreTip"),
    copy: translate("history:row.copy"),
    pin: translate("history:row.pin"),
    unpin: translate("history:row.unpin"),
    remove: translate("history:row.delete"),
    more: translate("history:entry.more"),
    moreTip: translate("history:row.more"),
    rename: translate("history:row.rename"),
    nameThis: translate("history:entry.nameThis"),
    exportText: translate("history:entry.exportText"),
    fullText: translate("history:entry.fullText"),
    showFull: translate("history:entry.showFull"),
    hideFull: translate("history:entry.hideFull"),
    pinned: translate("history:row.pinned"),
    dot: translate("history:row.dot"),
    dictatedTip: translate("history:entry.dictatedTip"),
    dictatedLink: translate("history:entry.dictatedLink"),
    dictated: translate("history:entry.dictated"),
  };
}

export type EntryRowStrings = ReturnType<typeof entryRowStrings>;
