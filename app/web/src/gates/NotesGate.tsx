// The gate over the window while the notes folder is not open: it says why
// and offers what can be done about it.
import { Fragment, useEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { invokeCommand } from "../bridge/bridge";
import { translate } from "../i18n/current";
import { applyLanguageChoice } from "../i18n/setup";
import { AppMark } from "../kit/AppMark";
import { Button } from "../kit/Button";
import { Icon } from "../kit/Icon";
import { Tooltip } from "../kit/Tooltip";
import { applyTheme, type Theme } from "../settings/snapshot";
import { useDragOrClick } from "../window/dragOrClick";
import { errorText } from "../pad/padStore";
import { readNotesStatus, shownPathOf, type NotesStatus } from "./notesStatus";

export interface NotesGateProps {
  status: NotesStatus;
  onStatus: (status: NotesStatus) => void;
  /** Present while the program runs (the gate lies over the frame). */
  running?: { onHide: () => void };
  /** Kinds offered for direct import (shown by the import dialog). */
  onImportOffer?: (kinds: string[]) => void;
}

const stopPress = (e: { stopPropagation: () => void }) => e.stopPropagation();

/** A path left to right, with a line-break chance after every separator. */
export function PathText({ path }: { path: string }) {
  const pieces = path.split(/(?<=[/\\])/);
  return (
    <bdi dir="ltr" className="gate-path" data-private="">
      {pieces.map((piece, i) => (
        <Fragment key={i}>
          {piece}
          {i < pieces.length - 1 && <wbr />}
        </Fragment>
      ))}
    </bdi>
  );
}

async function pickFolder(defaultPath: string): Promise<string | null> {
  try {
    const title = translate("gates:notes.pickerTitle");
    const options = defaultPath ? { directory: true, title, defaultPath } : { directory: true, title };
    const picked = await invokeCommand<unknown>("plugin:dialog|open", { options });
    return typeof picked === "string" && picked !== "" ? picked : null;
  } catch (error) {
    console.warn("could not open the folder picker", error);
    return null;
  }
}

export function NotesGate({ status, onStatus, running, onImportOffer }: NotesGateProps) {
  useTranslation();
  const [busy, setBusy] = useState(false);
  const [shownPath, setShownPath] = useState(() => shownPathOf(status));
  const primary = useRef<HTMLButtonElement | null>(null);
  const live = useRef(true);
  const drag = useDragOrClick({});
  const state = status.state;

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  // Start-up duties: show the window, take the user's theme and language, look for an import.
  useEffect(() => {
    if (running) return;
    invokeCommand("set_mode", { mode: "expanded" }).catch(() => {});
    invokeCommand<Record<string, unknown>>("load_settings_retrying").then(
      (record) => {
        if (!live.current || typeof record !== "object" || record === null) return;
        applyTheme((["light", "dark"].includes(record.theme as string) ? record.theme : "system") as Theme);
        if (typeof record.appLanguage === "string") applyLanguageChoice(record.appLanguage);
      },
      () => {},
    );
    if (state === "choose") {
      invokeCommand<unknown>("direct_import_offer").then(
        (kinds) => {
          if (live.current && Array.isArray(kinds) && kinds.length > 0) onImportOffer?.(kinds.filter((k): k is string => typeof k === "string"));
        },
        () => {},
      );
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [state]);

  useEffect(() => {
    primary.current?.focus();
  }, [state]);

  async function run(call: () => Promise<unknown>) {
    setBusy(true);
    try {
      const answer = readNotesStatus(await call());
      if (answer) onStatus(answer);
    } catch (error) {
      onStatus({ state: "failed", path: shownPath, reason: errorText(error) });
    } finally {
      if (live.current) setBusy(false);
    }
  }

  const choose = (path: string) => run(() => invokeCommand("choose_notes_folder", { path }));
  const recheck = () => run(() => invokeCommand("recheck_notes"));
  const chooseAnother = async (startAt: string) => {
    const picked = await pickFolder(startAt);
    if (picked) await choose(picked);
  };
  const statusPath = "path" in status ? status.path : "";

  const tryAgain = (
    <Button key="again" ref={primary} variant="primary" data-testid="notes-gate-try-again" disabled={busy} onClick={recheck}>
      {translate("gates:notes.tryAgain")}
    </Button>
  );
  let buttons: ReactNode[] = [];
  switch (state) {
    case "choose":
      buttons = [
        <Button key="start" ref={primary} variant="primary" data-testid="notes-gate-start" disabled={busy} onClick={() => choose(shownPath)}>
          {translate(busy ? "gates:notes.starting" : "gates:notes.start")}
        </Button>,
      ];
      break;
    case "missing":
      buttons = [
        <Button key="create" variant="quiet" disabled={busy} onClick={() => choose(statusPath)}>
          {translate("gates:notes.createEmpty")}
        </Button>,
        <Button key="another" variant="quiet" disabled={busy} onClick={() => chooseAnother(statusPath)}>
          {translate("gates:notes.chooseAnother")}
        </Button>,
        tryAgain,
      ];
      break;
    case "inUse":
      buttons = [tryAgain];
      break;
    case "newer":
      buttons = [
        <Button key="another" ref={primary} variant="primary" disabled={busy} onClick={() => chooseAnother(statusPath)}>
          {translate("gates:notes.chooseAnother")}
        </Button>,
      ];
      break;
    case "settingsUnreadable":
      buttons = [
        <Button key="yours" variant="quiet" disabled={busy} onClick={() => chooseAnother("")}>
          {translate("gates:notes.chooseYours")}
        </Button>,
        tryAgain,
      ];
      break;
    case "failed":
      buttons = [
        <Button key="another" variant="quiet" disabled={busy} onClick={() => chooseAnother(statusPath)}>
          {translate("gates:notes.chooseAnother")}
        </Button>,
        tryAgain,
      ];
      break;
  }

  const body = translate(`gates:notes.${state}.body`);
  const keptToo = running && (state === "missing" || state === "newer" || state === "settingsUnreadable" || state === "failed");
  const shownBody = keptToo ? translate("gates:notes.withKept", { body, kept: translate("gates:notes.kept") }) : body;
  const endLabel = running ? translate("gates:notes.hide") : translate("gates:notes.quit");

  return (
    <div className={running ? "notes-gate" : "notes-gate notes-gate-full"} data-gate-state={state} role="dialog" aria-labelledby="notes-gate-title">
      <div className="gate-panel">
        <header className="title-bar gate-title-bar" {...drag}>
          <span className="title-mark">
            <AppMark size={16} />
          </span>
          <span className="title-text">murrelet</span>
          <Tooltip content={endLabel}>
            <Button
              variant="icon"
              className="title-button"
              aria-label={endLabel}
              onPointerDown={stopPress}
              onClick={() => {
                if (running) running.onHide();
                else void invokeCommand("plugin:process|exit", { code: 0 }).catch((e: unknown) => console.warn("could not quit", e));
              }}
            >
              <Icon name={running ? "hide" : "close"} />
            </Button>
          </Tooltip>
        </header>
        <div className="gate-body">
          <h1 id="notes-gate-title" className="gate-title">
            {translate(`gates:notes.${state}.title`)}
          </h1>
          <p className="gate-text">{shownBody}</p>
          {state === "choose" && (
            <>
              <div className="gate-path-row">
                <PathText path={shownPath} />
                <Button
                  variant="quiet"
                  disabled={busy}
                  onClick={async () => {
                    const picked = await pickFolder(shownPath);
                    if (picked && live.current) setShownPath(picked);
                  }}
                >
                  {translate("gates:notes.change")}
                </Button>
              </div>
              {status.existing && <p className="gate-text">{translate("gates:notes.existing")}</p>}
            </>
          )}
          {status.state === "settingsUnreadable" && status.path !== "" && (
            <>
              <p className="gate-text">{translate("gates:notes.settingsUnreadable.file")}</p>
              <div className="gate-path-row" data-testid="notes-gate-settings-file">
                <PathText path={status.path} />
              </div>
              {status.copy !== null && (
                <>
                  <p className="gate-text">{translate("gates:notes.settingsUnreadable.copy")}</p>
                  <div className="gate-path-row" data-testid="notes-gate-settings-copy">
                    <PathText path={status.copy} />
                  </div>
                </>
              )}
            </>
          )}
          {(state === "missing" || state === "inUse" || state === "newer") && (
            <div className="gate-path-row">
              <PathText path={statusPath} />
            </div>
          )}
          {state === "failed" && (
            <>
              {statusPath !== "" && (
                <div className="gate-path-row">
                  <PathText path={statusPath} />
                </div>
              )}
              <p className="gate-reason">{status.reason}</p>
            </>
          )}
        </div>
        <footer className="gate-footer">{buttons}</footer>
      </div>
    </div>
  );
}
