import type { ReactNode } from "react";
import { translate } from "../i18n/current";
import { textDirectionOf } from "../i18n/bidi";
import { AppMark } from "../kit/AppMark";
import { Button } from "../kit/Button";
import { Icon } from "../kit/Icon";
import { Tooltip } from "../kit/Tooltip";
import type { ShortcutMap } from "../shortcuts/actions";
import { useDragOrClick } from "../window/dragOrClick";
import type { SizeOffer } from "../window/standardSize";
import type { Screen } from "./screens";

const TITLE_MAX = 300;

export interface ChromeProps {
  screen: Screen;
  padPreview: string;
  shortcuts: ShortcutMap;
  sizeOffer: SizeOffer;
  settingsNote: "shortcut" | "update" | null;
  back: () => void;
  openSettings: () => void;
  openHistory: () => void;
  openSearch: () => void;
  restoreSize: () => void;
  hide: () => void;
  dictationControl: ReactNode;
  body: ReactNode;
  footer: ReactNode;
}

const TITLES: Partial<Record<Screen, string>> = {
  settings: "app:window.title.settings",
  history: "app:window.title.history",
  whatsNew: "app:window.title.whatsNew",
  notices: "app:window.title.notices",
  report: "app:window.title.report",
};

/** Buttons stop the press so they never start a window drag. */
const stopPress = (e: { stopPropagation: () => void }) => e.stopPropagation();

export function WindowChrome(props: ChromeProps) {
  const { screen, padPreview, shortcuts, sizeOffer, settingsNote } = props;
  const drag = useDragOrClick({});
  const onEditor = screen === "editor";
  const titleKey = TITLES[screen];
  const titleText = titleKey ? translate(titleKey) : padPreview ? [...padPreview].slice(0, TITLE_MAX).join("") : translate("app:window.title.empty");
  const showsPad = onEditor && Boolean(padPreview);
  const settingsName =
    screen === "settings"
      ? translate("app:window.settings")
      : settingsNote === "shortcut"
        ? translate("app:window.settingsShortcutUnavailable")
        : settingsNote === "update"
          ? translate("app:window.settingsUpdateAvailable")
          : translate("app:window.settings");

  return (
    <div className="window-panel">
      <header className="title-bar" {...drag}>
        {onEditor ? (
          <span className="title-mark">
            <AppMark size={16} />
          </span>
        ) : (
          <Tooltip content={translate("app:window.back")}>
            <Button variant="icon" className="title-button" aria-label={translate("app:window.back")} onClick={props.back} onPointerDown={stopPress}>
              <Icon name="back" />
            </Button>
          </Tooltip>
        )}
        <span
          className="title-text"
          data-faint={onEditor && !padPreview ? "" : undefined}
          data-private={showsPad ? "" : undefined}
          dir={showsPad ? (textDirectionOf(titleText) ?? "auto") : undefined}
        >
          {titleText}
        </span>
        {props.dictationControl && (
          <span className="title-dictation" onPointerDown={stopPress}>
            {props.dictationControl}
          </span>
        )}
        {onEditor && (
          <Tooltip content={translate("app:window.find")} shortcut={shortcuts.search}>
            <Button variant="icon" className="title-button" aria-label={translate("app:window.find")} onClick={props.openSearch} onPointerDown={stopPress}>
              <Icon name="search" />
            </Button>
          </Tooltip>
        )}
        <Tooltip content={translate("app:window.history")}>
          <Button
            variant="icon"
            className="title-button"
            aria-label={translate("app:window.history")}
            aria-current={screen === "history" ? "page" : undefined}
            onClick={screen === "history" ? undefined : props.openHistory}
            onPointerDown={stopPress}
          >
            <Icon name="history" active={screen === "history"} />
          </Button>
        </Tooltip>
        <Tooltip content={translate("app:window.settings")}>
          <Button
            variant="icon"
            className="title-button"
            aria-label={settingsName}
            aria-current={screen === "settings" ? "page" : undefined}
            onClick={screen === "settings" ? undefined : props.openSettings}
            onPointerDown={stopPress}
          >
            <Icon name="settings" active={screen === "settings"} />
            {settingsNote && screen !== "settings" && <span className="accent-dot" aria-hidden="true" />}
          </Button>
        </Tooltip>
        {sizeOffer && (
          <Tooltip content={translate("app:window.standardSize")}>
            <Button variant="icon" className="title-button" aria-label={translate("app:window.standardSize")} onClick={props.restoreSize} onPointerDown={stopPress}>
              <Icon name={sizeOffer} />
            </Button>
          </Tooltip>
        )}
        <Tooltip content={translate("app:window.hide")} shortcut={shortcuts.collapse}>
          <Button
            variant="icon"
            className="title-button title-hide"
            aria-label={translate("app:window.hide")}
            aria-expanded={true}
            onClick={props.hide}
            onPointerDown={stopPress}
          >
            <Icon name="hide" />
          </Button>
        </Tooltip>
      </header>
      <div className="window-body">{props.body}</div>
      {props.footer && <footer className="window-footer">{props.footer}</footer>}
    </div>
  );
}
