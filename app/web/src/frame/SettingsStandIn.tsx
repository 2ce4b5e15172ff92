import { useEffect } from "react";
import { translate } from "../i18n/current";
import { Button } from "../kit/Button";
import type { ShortcutNotice } from "../feedback/shortcutNotices";
import { ClearHistoryDialog, type ClearRequest } from "../history/ClearHistoryDialog";
import type { WhatsNewState } from "../whatsnew/whatsNew";
import { Placeholder } from "./Placeholder";

export interface SettingsStandInProps {
  appVersion: string;
  trayAvailable: boolean;
  needFocus: boolean;
  whatsNew: WhatsNewState;
  openWhatsNew: () => void;
  openNotices: () => void;
  landing: { target: string; nonce: number } | null;
  onLanded: (nonce: number) => void;
  unavailable: ShortcutNotice[];
  quit: () => void;
  clearHistory: (request: ClearRequest) => void;
}

/**
 * The settings screen arrives later; until then its place is empty apart from
 * the few rows that lead to screens that exist already.
 */
export function SettingsStandIn({ appVersion, whatsNew, openWhatsNew, openNotices, landing, onLanded, quit, clearHistory }: SettingsStandInProps) {
  useEffect(() => {
    if (landing) onLanded(landing.nonce);
  }, [landing, onLanded]);
  return (
    <div className="screen-panel settings-stand-in">
      <Placeholder name="settings" />
      <section className="about-rows" data-settings-target="clearHistory">
        <div className="about-row">
          <span className="about-label">{translate("history:clear.title")}</span>
          <ClearHistoryDialog onClear={clearHistory} />
        </div>
      </section>
      <section className="about-rows" data-settings-target="about">
        {appVersion && <p className="muted about-version">{`murrelet ${appVersion}`}</p>}
        {whatsNew.entries.length > 0 && (
          <div className="about-row" data-marked={whatsNew.unseen || undefined}>
            <span className="about-label">
              {translate("settings:about.whatsNew.label")}
              {whatsNew.unseen && <span className="accent-dot" aria-hidden="true" />}
            </span>
            <Button
              variant="quiet"
              size="control"
              aria-label={translate("settings:about.whatsNew.aria", { version: whatsNew.version })}
              onClick={openWhatsNew}
            >
              {translate("settings:about.whatsNew.action")}
            </Button>
          </div>
        )}
        <div className="about-row">
          <Button variant="text" onClick={openNotices}>
            {translate("app:window.title.notices")}
          </Button>
          <Button variant="outline" size="control" onClick={quit}>
            {translate("native:tray.quit")}
          </Button>
        </div>
      </section>
    </div>
  );
}
