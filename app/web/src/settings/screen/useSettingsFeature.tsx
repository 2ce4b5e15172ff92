// The settings screen as one feature the frame mounts in one line: what the
// screen shows beyond the settings record (providers and their keys, where keys
// are kept, the microphones, the dictionary, the models, the system spelling
// answer, the tray, the sign-in registration) and the operations behind it.
import { lazy, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { invokeCommand, isNotBuilt } from "../../bridge/bridge";
import { logToProgram } from "../../bridge/programLog";
import type { Feedback } from "../../feedback/conventions";
import { translate } from "../../i18n/current";
import { acceleratorText } from "../../shortcuts/accelerator";
import { effectiveShortcuts, type ShortcutAction } from "../../shortcuts/actions";
import { globalActionFor } from "../../feedback/shortcutNotices";
import { useTrayAvailability } from "../../window/trayAvailability";
import { useModelReadiness, type ModelReadiness } from "../../dictation/modelReadiness";
import { formatSize } from "../../i18n/format";
import { showProblem } from "../../feedback/conventions";
import type { SettingsRecord } from "../defaults";
import type { SettingsStore } from "../settingsStore";
import { useRetentionHold } from "../retentionHold";
import { useOlderNotesLeftBehind } from "../olderNotes";
import type { LocalRepair, Microphone, Provider, SettingsData, SettingsHost, SettingsOps, SystemSpelling } from "./featureTypes";
import "./settings.css";

export type { Provider, SettingsData, SettingsOps } from "./featureTypes";

// The screen is its own script, fetched when it is first opened.
const SettingsScreen = lazy(() => import("./SettingsScreen").then((m) => ({ default: m.SettingsScreen })));

const LINKS: Record<string, string> = {
  privacy: "https://murrelet.app/privacy",
  terms: "https://murrelet.app/terms",
  keys: "https://murrelet.app/keys",
  "keys-openai": "https://murrelet.app/keys#openai",
  "keys-anthropic": "https://murrelet.app/keys#anthropic",
  "keys-xai": "https://murrelet.app/keys#xai",
  feedback: "mailto:feedback@murrelet.app?subject=murrelet%20feedback",
  site: "https://murrelet.app",
};

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const text = (v: unknown) => (typeof v === "string" ? v : "");

function readProviders(answer: unknown): Provider[] {
  if (!Array.isArray(answer)) return [];
  return answer.filter(isRecord).flatMap((p) => {
    if (typeof p.id !== "string" || p.id === "") return [];
    const models = Array.isArray(p.models) ? p.models.filter(isRecord).map((m) => ({ id: text(m.id), label: text(m.label) || text(m.id) })).filter((m) => m.id !== "") : [];
    return [{ id: p.id, label: text(p.label) || p.id, model: text(p.model), models, canTranscribe: p.canTranscribe === true }];
  });
}

/** The language the system spell checker is asked for, or null (English is the page's own). */
export function spellingLanguage(settings: SettingsRecord): string | null {
  const language = typeof settings.writingLanguage === "string" ? settings.writingLanguage : "en";
  return settings.grammarEnabled === true && language !== "en" ? language : null;
}

export function useSettingsFeature({ screen, store, settings, loaded, feedback, openSettingsAt, dictionary, onKeysChanged }: {
  screen: string;
  /** A key was saved or deleted (or the attempt failed): repair reads key presence again at once. */
  onKeysChanged?: () => void;
  store: SettingsStore;
  /** The page's one copy of the user dictionary and its one way to remove a word (the grammar checker's). */
  dictionary: { words: readonly string[]; forget: (word: string) => void };
  /** Where the notice of held retention leads. */
  openSettingsAt?: (target: string) => void;
  settings: SettingsRecord;
  loaded: boolean;
  feedback: Feedback;
}) {
  const [providers, setProviders] = useState<Provider[]>([]);
  const [keys, setKeys] = useState<Record<string, boolean>>({});
  const [keyBackend, setKeyBackend] = useState<string | null>(null);
  const [localRepair, setLocalRepair] = useState<LocalRepair | null>(null);
  const [microphones, setMicrophones] = useState<Microphone[]>([]);
  const [spelling, setSpelling] = useState<{ language: string; answer: SystemSpelling } | null>(null);
  const [loginState, setLoginState] = useState<string | null>(null);
  const [rebindError, setRebindError] = useState<string | null>(null);
  const [lastRebound, setLastRebound] = useState<ShortcutAction>("toggleWindow");
  const [missing, setMissing] = useState<ReadonlySet<string>>(new Set());
  const noteMissing = useCallback((command: string, error: unknown) => {
    if (isNotBuilt(error)) setMissing((m) => (m.has(command) ? m : new Set([...m, command])));
  }, []);
  const trayAvailable = useTrayAvailability(true);
  // The page's one model store: the dictation and repair sides read this one.
  const { store: modelStore, readiness } = useModelReadiness({
    enabled: settings.dictationEnabled === true,
    onFailure: (error, id, action) => modelFailure(feedback, error, id, action, () => readinessRef.current),
  });
  const readinessRef = useRef(readiness);
  readinessRef.current = readiness;
  const latest = useRef({ settings, providers });
  const forgetWord = useRef(dictionary.forget);
  forgetWord.current = dictionary.forget;
  const keysChanged = useRef(onKeysChanged);
  keysChanged.current = onKeysChanged;
  latest.current = { settings, providers };

  const refreshKeys = useCallback((list: Provider[]) => {
    for (const p of list) {
      invokeCommand<unknown>("has_provider_key", { provider: p.id }).then(
        (has) => setKeys((k) => ({ ...k, [p.id]: has === true })),
        (error: unknown) => {
          noteMissing("has_provider_key", error);
          console.warn("could not read provider key status", error);
        },
      );
    }
  }, [noteMissing]);

  // Start-up requests that wait for the settings: providers and their keys, where keys live.
  useEffect(() => {
    if (!loaded) return;
    let live = true;
    invokeCommand<unknown>("list_providers").then(
      (answer) => {
        if (!live) return;
        const list = readProviders(answer);
        setProviders(list);
        refreshKeys(list);
      },
      (error: unknown) => {
        noteMissing("list_providers", error);
        console.warn("could not list providers", error);
      },
    );
    invokeCommand<unknown>("secret_backend").then(
      (answer) => live && setKeyBackend(typeof answer === "string" ? answer : null),
      (error: unknown) => console.warn("could not read where keys are kept", error),
    );
    return () => {
      live = false;
    };
  }, [loaded, refreshKeys, noteMissing]);

  // Whether repair can run on this device is only shown here, in the rows repair
  // reveals, and asking starts the repair helper to list the GPUs: ask once those
  // rows are first on screen, not at every start of the program.
  const localRepairAsked = useRef(false);
  // A build without cloud providers has repair only if it runs here: then ask to know
  // whether the Repair switch can work at all.
  const repairShown = screen === "settings" && (settings.repairEnabled === true || missing.has("list_providers"));
  useEffect(() => {
    if (!loaded || !repairShown || localRepairAsked.current) return;
    localRepairAsked.current = true;
    invokeCommand<unknown>("local_repair_status").then(
      (answer) => {
        if (!isRecord(answer)) return;
        const unsupported = answer.unsupported;
        setLocalRepair({
          offered: answer.offered === true,
          unsupported: unsupported === null || unsupported === undefined ? null : typeof unsupported === "string" ? unsupported : "lowMemory",
        });
      },
      (error: unknown) => {
        noteMissing("local_repair_status", error);
        console.warn("could not read the local repair status", error);
      },
    );
  }, [loaded, repairShown, noteMissing]);

  // The system spell checker follows the writing language.
  const askedSpelling = loaded ? spellingLanguage(settings) : undefined;
  useEffect(() => {
    if (askedSpelling === undefined) return;
    let live = true;
    invokeCommand<unknown>("set_native_spellcheck", { language: askedSpelling }).then(
      (answer) => {
        if (!live || askedSpelling === null || !isRecord(answer)) return;
        setSpelling({
          language: askedSpelling,
          answer: { dictionary: typeof answer.dictionary === "boolean" ? answer.dictionary : null, restart: answer.restart === true, unchecked: answer.unchecked === true },
        });
      },
      (error: unknown) => console.warn("native spellcheck:", error),
    );
    return () => {
      live = false;
    };
  }, [askedSpelling]);

  // What the screen lists is read each time it opens.
  const onSettings = screen === "settings";
  useEffect(() => {
    if (!onSettings) return;
    let live = true;
    invokeCommand<unknown>("audio_devices").then(
      (answer) => {
        if (!live || !Array.isArray(answer)) return;
        setMicrophones(
          answer
            .filter(isRecord)
            .filter((d) => typeof d.id === "string" && d.id !== "")
            .map((d) => ({ id: d.id as string, name: text(d.name) || (d.id as string), isDefault: d.isDefault === true })),
        );
      },
      (error: unknown) => console.warn("could not list microphones", error),
    );
    return () => {
      live = false;
    };
  }, [onSettings]);

  // The sign-in registration is read 250 ms after the screen opens and after every change of the setting.
  const launchAtLogin = settings.launchAtLogin === true;
  useEffect(() => {
    if (!onSettings) return;
    let live = true;
    const timer = setTimeout(() => {
      invokeCommand<unknown>("login_item_state").then(
        (state) => live && setLoginState(typeof state === "string" ? state : null),
        (error: unknown) => {
          noteMissing("login_item_state", error);
          if (live) setLoginState(null);
        },
      );
    }, 250);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [onSettings, launchAtLogin, noteMissing]);

  const ops: SettingsOps = useMemo(
    () => ({
      rebind: (action, accelerator) => {
        setRebindError(null);
        setLastRebound(action);
        invokeCommand("rebind_shortcut", { action, accelerator }).then(
          () => {
            const current = latest.current.settings.shortcuts;
            const map = typeof current === "object" && current !== null ? (current as Record<string, string>) : {};
            void store.update({ shortcuts: { ...map, [action]: accelerator } });
          },
          (error: unknown) => {
            console.warn("rebind failed", error);
            if (isNotBuilt(error)) {
              noteMissing("rebind_shortcut", error);
              return;
            }
            setRebindError(translate("app:shortcuts.taken", { shortcut: acceleratorText(accelerator) }));
            feedback.announcer.announce(translate("app:shortcuts.unavailable"), true);
          },
        );
      },
      saveKey: async (provider, key) => {
        try {
          await invokeCommand("set_provider_key", { provider, key });
        } catch (error) {
          const empty = error === "emptyKey";
          if (!empty) logToProgram("warn", "could not save the provider key", error);
          const message = translate(empty ? "settings:accounts.keyEmpty" : "settings:accounts.keyFailed");
          feedback.announcer.announce(message, true);
          // Stays until dismissed: the user has to act on it.
          feedback.toasts.show({ message, durationMs: 0 });
          return false;
        } finally {
          refreshKeys(latest.current.providers.filter((p) => p.id === provider));
          keysChanged.current?.();
        }
        return true;
      },
      clearKey: (provider) => {
        invokeCommand("clear_provider_key", { provider })
          .catch((error: unknown) => logToProgram("warn", "could not delete the provider key", error))
          .finally(() => {
            refreshKeys(latest.current.providers.filter((p) => p.id === provider));
            keysChanged.current?.();
          });
      },
      removeWord: (word) => forgetWord.current(word),
      openLink: (key) => {
        const url = LINKS[key] ?? LINKS.keys;
        invokeCommand("plugin:opener|open_url", { url }).catch((error: unknown) => console.warn(`could not open ${url}`, error));
      },
      restartForSpelling: () => {
        invokeCommand("restart_for_spelling").catch((error: unknown) => console.warn("restart for spelling:", error));
      },
      openNotesFolder: () => {
        invokeCommand("open_notes_folder").catch((error: unknown) => console.warn("could not show the notes folder", error));
      },
      cornerChange: (corner) => {
        invokeCommand("set_dock_corner", { corner }).catch((error: unknown) => console.warn("could not move the dock corner", error));
      },
    }),
    [store, feedback, refreshKeys, noteMissing],
  );

  const spellingAnswer = spelling && spelling.language === spellingLanguage(settings) ? spelling.answer : null;
  const data: SettingsData = {
    providers,
    keys,
    keyBackend,
    localRepair,
    microphones,
    dictionary: dictionary.words,
    models: readiness,
    spelling: spellingAnswer,
    loginState,
    trayAvailable,
    rebindError,
    lastRebound,
    speedCheckFailed: false,
    unbuilt: {
      shortcuts: missing.has("rebind_shortcut"),
      signIn: missing.has("login_item_state"),
      repair: missing.has("list_providers") && missing.has("local_repair_status"),
      keys: missing.has("has_provider_key"),
    },
  };
  const held = useRetentionHold({ settings, loaded, feedback, openSettingsAt });
  useOlderNotesLeftBehind({ loaded, feedback });
  /** What the frame owns and the screen shows. */
  const renderScreen = (host: SettingsHost) => {
    const unavailable: Partial<Record<ShortcutAction, string>> = {};
    for (const notice of host.notices) {
      const action = globalActionFor(notice.accelerator, effectiveShortcuts(settings));
      if (action) unavailable[action] = notice.message;
    }
    return (
      <SettingsScreen
        settings={settings}
        update={(changes) => void store.update(changes)}
        retention={{
          update: (changes) => store.update(changes),
          adopt: (record) => store.adopt(record),
          recheck: () => store.recheck(),
          keepShown: () => store.keepShown(),
          confirm: () => store.confirmRetention(),
          held,
          applied: (message) => {
            feedback.announcer.announce(message);
            feedback.toasts.show({ message });
          },
        }}
        data={{ ...data, speedCheckFailed: host.speedCheckFailed === true, speedCheckStartedAt: host.speedCheckStartedAt ?? null, localRepairStatus: host.localRepairStatus ?? null, unbuilt: host.shortcutsBuilt ? data.unbuilt : { ...data.unbuilt, shortcuts: true } }}
        ops={ops}
        unavailable={unavailable}
        {...host}
      />
    );
  };
  return { data, ops, trayAvailable, renderScreen, modelStore };
}

const isRecord2 = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null;

/** A failed download or delete as a toast; cancelled and already-running downloads say nothing. */
function modelFailure(feedback: Feedback, error: unknown, id: string, action: "download" | "delete", readiness: () => ModelReadiness): void {
  const find = (m: ModelReadiness) => [m.dictation, m.repair, ...m.orphans].find((h) => h?.entry?.id === id) ?? null;
  const handle = find(readiness());
  const kind = isRecord2(error) && typeof error.kind === "string" ? error.kind : "unknown";
  const k = "dictation:errors.model.";
  if (action === "delete") {
    // A delete that failed is about deleting: no download is offered for it.
    showProblem(feedback, { message: translate(k + "deleteFailed", { name: handle?.entry?.displayName ?? id }) }, { reportable: kind === "unknown" });
    return;
  }
  if (kind === "notFound" || kind === "cancelled" || kind === "alreadyDownloading") return;
  const message =
    kind === "noSpace" && isRecord2(error)
      ? translate(k + "noSpace", { needed: formatSize(Number(error.neededBytes)), free: formatSize(Number(error.freeBytes)) })
      : translate(k + (["offline", "storage", "corrupt"].includes(kind) ? kind : "unknown"));
  showProblem(
    feedback,
    { message, durationMs: 0, action: { label: translate(k + "tryAgain"), run: () => find(readiness())?.start() } },
    { reportable: kind === "corrupt" || kind === "unknown" },
  );
}
