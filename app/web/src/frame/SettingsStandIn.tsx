import { useEffect } from "react";
import { translate } from "../i18n/current";
import { Button } from "../kit/Button";
import type { ShortcutNotice } from "../feedback/shortcutNotices";
import { ClearHistoryDialog, type ClearRequest } from "../history/ClearHistoryDialog";
import { UpdateControl, updateDescription } from "../updates/UpdateControl";
import type { Updater, UpdateState } from "../updates/updater";
import type { WhatsNewState } from "../whatsnew/whatsNew";
import { Placeholder } from "./Placeholder";

export interface SettingsStandInProps {
  appVersion: string;
  trayAvailable: boolean;
  needFocus: boolean;
  whatsNew: WhatsNewState;
  openWhatsNew: () => void;
  openNotices: () => void;
  openReport: () => void;
  update: UpdateState;
  updater: Updater;
  flushPad: () => Promise<unknown>;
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
export function SettingsStandIn({
  appVersion,
  whatsNew,
  openWhatsNew,
  openNotices,
  openReport,
  update,
  updater,
  flushPad,
  landing,
  onLanded,
  quit,
  clearHistory,
}: SettingsStandInProps) {
  const description = updateDescription(update);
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
        <div className="about-row about-update" data-settings-target="update">
          <span className="about-label">
            {appVersion && <span className="about-version">{`murrelet ${appVersion}`}</span>}
            {description && <span className={description.tone === "warn" ? "warn about-description" : "muted about-description"}>{description.text}</span>}
          </span>
          <UpdateControl state={update} updater={updater} flushPad={flushPad} />
        </div>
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
        <div className="about-row" data-settings-target="report">
          <span className="about-label">{translate("settings:about.report.label")}</span>
          <Button variant="quiet" size="control" onClick={openReport}>
            {translate("settings:about.report.action")}
          </Button>
        </div>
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
