// What the page asks and listens for at start, split in two so that the order
// of requests stays: the services first (window state, then the pad, then the
// settings, then the quiet look for an update), the features' own requests,
// then the remaining start-up requests and subscriptions.
import { useEffect, useState, type MutableRefObject } from "react";
import { invokeCommand, isNotBuilt, listenToEvent, subscription } from "../bridge/bridge";
import { onceThen } from "../feedback/conventions";
import { firstSentence } from "../feedback/firstSentence";
import { globalActionFor, type ShortcutNotice } from "../feedback/shortcutNotices";
import { seenHints } from "../hints/seen";
import { translate } from "../i18n/current";
import { closeAllLayers } from "../kit/layers";
import { flushPendingWork } from "../quit/pendingWork";
import type { FrameSettings } from "../settings/snapshot";
import type { PageServices } from "./services";

/** Starts the services in order and stops them with the frame. */
export function useServicesStarted({ controller, pad, settingsStore, updater }: PageServices): void {
  useEffect(() => {
    controller.start();
    pad.start();
    settingsStore.start();
    updater.start();
    return () => {
      controller.stop();
      pad.dispose();
      settingsStore.dispose();
      updater.stop();
    };
  }, [controller, pad, settingsStore, updater]);
}

export interface StartupAnswers {
  /** Kinds of notes another program left that the page offers to import. */
  importKinds: string[];
  appVersion: string;
  /** Global shortcuts work only while the window has the focus. */
  needFocus: boolean;
  /** False once `shortcuts_need_focus` answered that global shortcuts are not in this build. */
  shortcutsBuilt: boolean;
}

export interface StartupInput {
  services: PageServices;
  openSettings: () => void;
  openSettingsAt: (target: string) => void;
  screenRef: MutableRefObject<string>;
  settingsRef: MutableRefObject<FrameSettings>;
}

/** The remaining start-up requests and subscriptions; runs once per frame. */
export function useStartupRequests({ services, openSettings, openSettingsAt, screenRef, settingsRef }: StartupInput): StartupAnswers {
  const [importKinds, setImportKinds] = useState<string[]>([]);
  const [appVersion, setAppVersion] = useState("");
  const [needFocus, setNeedFocus] = useState(false);
  const [shortcutsBuilt, setShortcutsBuilt] = useState(true);
  useEffect(() => {
    const { notes, toasts, notices, shortcutNotices, controller } = services;
    let live = true;
    const releases: (() => void)[] = [];
    invokeCommand<unknown>("direct_import_offer").then(
      (kinds) => {
        if (live && Array.isArray(kinds) && kinds.length > 0) setImportKinds(kinds.filter((k): k is string => typeof k === "string"));
      },
      () => {},
    );
    invokeCommand("set_dictation_active", { active: false }).catch(() => {});
    invokeCommand("notes_status").then(
      (raw) => {
        if (live) notes.answered(raw);
      },
      () => {},
    );
    releases.push(subscription(listenToEvent("notes-status", (d) => notes.event(d.payload))));
    releases.push(
      subscription(
        listenToEvent("shell://focus-changed", (d) => {
          if (d.payload === false) closeAllLayers();
        }),
      ),
    );
    const onBlur = () => closeAllLayers();
    window.addEventListener("blur", onBlur);
    releases.push(() => window.removeEventListener("blur", onBlur));

    invokeCommand<unknown>("shortcuts_need_focus").then(
      (value) => {
        if (!live || value !== true) return;
        setNeedFocus(true);
        if (seenHints.seenValue("shortcuts.needFocus") !== undefined) return;
        toasts.show(
          onceThen(
            {
              message: translate("app:toast.needFocus"),
              durationMs: 0,
              action: { label: translate("app:toast.settings"), run: () => openSettingsAt("toggleWindowShortcut") },
            },
            () => seenHints.markSeen("shortcuts.needFocus"),
          ),
        );
      },
      (error: unknown) => {
        if (live && isNotBuilt(error)) setShortcutsBuilt(false);
      },
    );
    invokeCommand<unknown>("shortcut_notices").then(
      (list) => {
        const last = live ? shortcutNotices.adopt(list) : null;
        if (last) newlyUnavailable(last);
      },
      () => {},
    );
    releases.push(
      subscription(
        listenToEvent("shortcut-unavailable", (d) => {
          const notice = shortcutNotices.unavailable(d.payload);
          if (notice) newlyUnavailable(notice);
        }),
      ),
      subscription(
        listenToEvent("shortcut-available", (d) => {
          const removed = shortcutNotices.available(d.payload);
          if (removed) toasts.withdraw(firstSentence(removed.message));
        }),
      ),
      subscription(
        listenToEvent("open-settings", () => {
          controller.expand();
          openSettings();
        }),
      ),
    );
    invokeCommand<unknown>("plugin:app|version").then(
      (version) => live && typeof version === "string" && setAppVersion(version),
      () => {},
    );
    releases.push(
      subscription(
        listenToEvent("shell://close-requested", () => {
          // Let pending saves land before the window goes.
          void flushPendingWork().then(() =>
            invokeCommand("plugin:window|destroy").catch((error: unknown) => console.warn("could not close the window", error)),
          );
        }),
      ),
    );

    function newlyUnavailable(notice: ShortcutNotice) {
      if (screenRef.current === "settings") return;
      const action = globalActionFor(notice.accelerator, settingsRef.current.shortcuts);
      toasts.show({
        message: firstSentence(notice.message),
        durationMs: 0,
        action: {
          label: translate("app:toast.settings"),
          run: () => openSettingsAt(action === "dictate" ? "dictateShortcut" : "toggleWindowShortcut"),
        },
      });
    }

    const onContextMenu = (e: Event) => e.preventDefault();
    document.addEventListener("contextmenu", onContextMenu);
    releases.push(() => document.removeEventListener("contextmenu", onContextMenu));
    return () => {
      live = false;
      for (const release of releases) release();
      toasts.stop();
      notices.stop();
    };
    // Start-up runs once per frame.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return { importKinds, appVersion, needFocus, shortcutsBuilt };
}
