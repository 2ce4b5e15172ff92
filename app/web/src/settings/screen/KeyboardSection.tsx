// The Keyboard section: one recorder a shortcut, conflicts and refusals shown
// on the row, global shortcuts sent to the program and its refusals shown too.
import { useEffect, useRef, useState } from "react";
import { RowIcon } from "../../history/icons";
import { translate } from "../../i18n/current";
import { KeyGroup } from "../../kit/Kbd";
import { registerLayer } from "../../kit/layers";
import { Tooltip } from "../../kit/Tooltip";
import { acceleratorKeys, beginShortcutCapture, normaliseAccelerator, typingRefusal } from "../../shortcuts/accelerator";
import { DEFAULT_SHORTCUTS, effectiveShortcuts, GLOBAL_ACTIONS, SHORTCUT_ACTIONS, SHORTCUT_GROUPS, type ShortcutAction } from "../../shortcuts/actions";
import type { SettingsRecord } from "../defaults";
import { isGlobal, recordedOutcome, recorderStep, spokenKeys } from "./keys";
import { Divider, Row, Section } from "./parts";

export interface KeyboardSectionProps {
  settings: SettingsRecord;
  update: (changes: SettingsRecord) => void;
  rebind: (action: ShortcutAction, accelerator: string) => void;
  rebindError: string | null;
  lastRebound: ShortcutAction;
  unavailable: Partial<Record<ShortcutAction, string>>;
  needFocus: boolean;
  /** This build has no global shortcuts: their rows say so and record nothing. */
  globalUnbuilt: boolean;
}

const label = (action: ShortcutAction) => translate(`shortcuts:actions.${action}`);

export function KeyboardSection({ settings, update, rebind, rebindError, lastRebound, unavailable, needFocus, globalUnbuilt }: KeyboardSectionProps) {
  const [error, setError] = useState<{ action: ShortcutAction; message: string } | null>(null);
  const current = effectiveShortcuts(settings);
  const dictationOn = settings.dictationEnabled === true;
  const offered = (a: ShortcutAction) => !(globalUnbuilt && isGlobal(a));
  const atDefaults = SHORTCUT_ACTIONS.filter(offered).every((a) => normaliseAccelerator(current[a]) === normaliseAccelerator(DEFAULT_SHORTCUTS[a]));

  const recorded = (action: ShortcutAction, text: string) => {
    const outcome = recordedOutcome({
      action,
      text,
      current,
      refusal: (accelerator) => typingRefusal(accelerator, (key, options) => translate(key, options)),
      conflict: (other) => translate("settings:keyboard.conflict", { action: label(other) }),
    });
    if (outcome.kind === "nothing") return setError(null);
    if (outcome.kind === "error") return setError({ action, message: outcome.message });
    setError(null);
    if (outcome.kind === "rebind") rebind(outcome.action, outcome.accelerator);
    else update({ shortcuts: outcome.shortcuts });
  };
  const clear = (action: ShortcutAction) => {
    setError(null);
    if (isGlobal(action)) rebind(action, "");
    else update({ shortcuts: { ...current, [action]: "" } });
  };
  const restore = () => {
    setError(null);
    const pageActions = SHORTCUT_ACTIONS.filter((a) => !isGlobal(a));
    if (pageActions.some((a) => normaliseAccelerator(current[a]) !== normaliseAccelerator(DEFAULT_SHORTCUTS[a]))) {
      const next: Record<string, string> = { ...current };
      for (const a of pageActions) next[a] = DEFAULT_SHORTCUTS[a];
      update({ shortcuts: next });
    }
    for (const a of GLOBAL_ACTIONS.filter(offered)) {
      if (normaliseAccelerator(current[a]) !== normaliseAccelerator(DEFAULT_SHORTCUTS[a])) rebind(a, DEFAULT_SHORTCUTS[a]);
    }
  };

  const description = (action: ShortcutAction): { text: string; warn: boolean } | null => {
    if (!offered(action)) return { text: translate("settings:unbuilt.shortcuts"), warn: false };
    if (error?.action === action) return { text: error.message, warn: true };
    if (isGlobal(action) && lastRebound === action && rebindError) return { text: rebindError, warn: true };
    if (unavailable[action]) return { text: unavailable[action]!, warn: true };
    if (action === "toggleWindow" && current.toggleWindow === "") return { text: translate("settings:keyboard.trayOnly"), warn: false };
    if (isGlobal(action) && needFocus) {
      return { text: translate("settings:keyboard.needFocus", { flag: action === "toggleWindow" ? "--toggle" : "--dictate" }), warn: false };
    }
    return null;
  };

  return (
    <Section
      title={translate("settings:sections.keyboard")}
      action={
        <button type="button" className="kit-button" data-variant="text" disabled={atDefaults} onClick={restore}>
          {translate("settings:keyboard.restore")}
        </button>
      }
    >
      {SHORTCUT_GROUPS.map((group, gi) => (
        <div key={gi} className="settings-group" data-slot="settings-group">
          {gi === 1 && <Divider />}
          {group
            .filter((a) => a !== "dictate" || dictationOn)
            .map((action) => {
              const d = description(action);
              return (
                <Row
                  key={action}
                  label={label(action)}
                  description={d?.text}
                  tone={d?.warn ? "warn" : "faint"}
                  target={action === "toggleWindow" ? "toggleWindowShortcut" : action === "dictate" ? "dictateShortcut" : undefined}
                >
                  <ShortcutRecorder
                    action={action}
                    accelerator={current[action]}
                    disabled={!offered(action)}
                    onRecorded={(text) => recorded(action, text)}
                    onClear={() => clear(action)}
                  />
                </Row>
              );
            })}
        </div>
      ))}
    </Section>
  );
}

export function ShortcutRecorder({ action, accelerator, disabled = false, onRecorded, onClear }: {
  action: ShortcutAction;
  accelerator: string;
  disabled?: boolean;
  onRecorded: (text: string) => void;
  onClear: () => void;
}) {
  const [recording, setRecording] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const latest = useRef({ onRecorded, onClear });
  latest.current = { onRecorded, onClear };
  useEffect(() => {
    if (!recording) return;
    const release = beginShortcutCapture();
    const unregister = registerLayer(() => setRecording(false), true);
    const onKey = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopImmediatePropagation();
      const step = recorderStep(e);
      if (step.kind === "wait") return;
      setRecording(false);
      if (step.kind === "clear") latest.current.onClear();
      else if (step.kind === "record") latest.current.onRecorded(step.text);
    };
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      unregister();
      release();
    };
  }, [recording]);

  const keys = acceleratorKeys(accelerator);
  const name = label(action);
  const aria =
    keys.length > 0
      ? translate("settings:keyboard.aria", { action: name, keys: spokenKeys(keys, (k) => translate(`settings:keyboard.spoken.${k}`)) })
      : translate("settings:keyboard.ariaNotSet", { action: name });
  return (
    <div className="shortcut-recorder">
      <button
        ref={button}
        type="button"
        className="shortcut-recorder-button"
        data-recording={recording || undefined}
        data-clearable={(keys.length > 0 && !recording && !disabled) || undefined}
        data-action={action}
        aria-label={aria}
        disabled={disabled}
        onClick={() => setRecording((r) => !r)}
        onBlur={() => setRecording(false)}
      >
        {recording ? translate("settings:keyboard.recording") : keys.length > 0 ? <KeyGroup keys={keys} /> : translate("settings:keyboard.notSet")}
      </button>
      {keys.length > 0 && !recording && !disabled && (
        <Tooltip content={translate("settings:keyboard.clear")}>
          <button
            type="button"
            className="shortcut-clear"
            aria-label={translate("settings:keyboard.clearAria", { action: name })}
            onClick={() => {
              latest.current.onClear();
              button.current?.focus();
            }}
          >
            <RowIcon name="close" size={12} />
          </button>
        </Tooltip>
      )}
    </div>
  );
}
