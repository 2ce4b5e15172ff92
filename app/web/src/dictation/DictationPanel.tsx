// The dictate control at the end of the expanded window's title bar, its
// options menu (where dictation runs, the microphone and its level, the
// spoken language of a cloud provider) and the discard button and question.
import { useEffect, useRef, useState } from "react";
import { textDirectionOf } from "../i18n/bidi";
import { translate } from "../i18n/current";
import { Button } from "../kit/Button";
import { Menu, MenuContent, MenuLabel, MenuRadioGroup, MenuRadioItem, MenuSeparator, MenuTrigger } from "../kit/Menu";
import { Tooltip } from "../kit/Tooltip";
import type { LevelMeter } from "./levelMeter";
import { ElapsedTime, Glyph, LANGUAGE_CODES, languageName, LevelBar, MeterBar, SourceBadge, Spinner } from "./levelViews";
import type { Microphone, Substitution } from "./microphone";
import type { RecorderStatus } from "./recorder";

export interface DictationPanelProps {
  status: RecorderStatus;
  meter: LevelMeter;
  onToggle: () => void;
  onCancel?: () => void;
  confirmingDiscard: boolean;
  onConfirmDiscard: () => void;
  onKeepRecording: () => void;
  devices: Microphone[];
  device: string;
  onDeviceChange: (device: string) => void;
  source: string;
  transcriptionLanguage: string;
  onTranscriptionLanguageChange: (language: string) => void;
  sourceLabel?: string;
  modelReady: boolean;
  modelDownloading: boolean;
  setUpTarget: string | null;
  onSetUp?: (target: string) => void;
  setUpMarked: boolean;
  hearing: boolean;
  onMenuOpenChange: (open: boolean) => void;
  monitorLevel: number;
  deviceSubstituted: Substitution | null;
  shortcut?: string;
}

/** Presses never take the focus from the pad, and never start a window drag. */
const keepFocus = (e: { preventDefault: () => void; stopPropagation: () => void }) => {
  e.preventDefault();
  e.stopPropagation();
};

export function substitutionText(s: Substitution): string {
  return translate("dictation:deviceSubstituted", { requested: s.requested, using: s.using });
}

export function DictationPanel(p: DictationPanelProps) {
  const recording = p.status === "recording";
  const busy = recording || p.status === "starting";
  const stopping = p.status === "stopping";
  const setUp = !busy && !stopping && !p.modelDownloading && p.setUpTarget !== null && p.onSetUp !== undefined;
  let inert: string | null = null;
  if (!setUp && !busy) {
    if (stopping) inert = translate("dictation:control.saving");
    else if (p.modelReady) inert = null;
    else if (p.modelDownloading) inert = translate("dictation:control.modelDownloading");
    else inert = translate("dictation:control.modelMissing");
  }
  const label = setUp ? translate("dictation:control.setUp") : busy || stopping ? translate("dictation:control.stop") : translate("dictation:control.dictate");
  const notHearing = recording && !p.hearing;
  const name = notHearing ? translate("dictation:control.withCondition", { label, condition: translate("dictation:control.nothingHeard") }) : label;
  const tooltip = notHearing ? translate("dictation:control.nothingHeard") : (inert ?? label);
  const showShortcut = !notHearing && inert === null && !setUp;
  const [hoverStop, setHoverStop] = useState(false);
  // The microphone a running dictation opened: a new choice applies from the next one.
  const [openedDevice, setOpenedDevice] = useState<string | null>(null);
  if (busy && openedDevice === null) setOpenedDevice(p.device);
  else if (!busy && openedDevice !== null) setOpenedDevice(null);

  const control = (
    <button
      type="button"
      className="dictate-control"
      aria-label={name}
      aria-pressed={recording}
      aria-disabled={inert !== null || undefined}
      data-tone={notHearing ? "warn" : recording ? "accent" : undefined}
      data-status={p.status}
      onPointerDown={keepFocus}
      onMouseDown={(e) => e.preventDefault()}
      onPointerEnter={() => setHoverStop(true)}
      onPointerLeave={() => setHoverStop(false)}
      onFocus={() => setHoverStop(true)}
      onBlur={() => setHoverStop(false)}
      onClick={() => {
        if (inert !== null) return;
        if (setUp) p.onSetUp!(p.setUpTarget!);
        else p.onToggle();
      }}
    >
      <span className="dictate-icon">{stopping ? <Spinner /> : busy && hoverStop ? <Glyph name="stop" /> : <Glyph name="mic" />}</span>
      {setUp && p.setUpMarked && <span className="accent-dot" aria-hidden="true" />}
      <span className="dictate-strip" aria-hidden="true" data-open={busy || undefined}>
        {busy && (
          <>
            {notHearing && !p.confirmingDiscard && <span className="dictate-condition">{translate("dictation:control.nothingHeard")}</span>}
            <ElapsedTime meter={p.meter} />
            <MeterBar meter={p.meter} />
          </>
        )}
      </span>
    </button>
  );

  return (
    <span className="dictation-panel" onPointerDown={(e) => e.stopPropagation()}>
      <Tooltip content={tooltip} shortcut={showShortcut ? p.shortcut : undefined}>
        {control}
      </Tooltip>
      <DictationOptions {...p} deviceForNextDictation={openedDevice !== null && openedDevice !== p.device} />
      {busy && p.onCancel && (p.confirmingDiscard ? <DiscardQuestion onKeep={p.onKeepRecording} onDiscard={p.onConfirmDiscard} /> : <DiscardButton onCancel={p.onCancel} />)}
    </span>
  );
}

function DiscardButton({ onCancel }: { onCancel: () => void }) {
  return (
    <Tooltip content={translate("dictation:discard.recordingTip")}>
      <Button variant="icon" className="dictation-discard" data-tone="warn" aria-label={translate("dictation:discard.recording")} onPointerDown={keepFocus} onClick={onCancel}>
        <Glyph name="trash" />
      </Button>
    </Tooltip>
  );
}

function DiscardQuestion({ onKeep, onDiscard }: { onKeep: () => void; onDiscard: () => void }) {
  const keep = useRef<HTMLButtonElement>(null);
  useEffect(() => keep.current?.focus(), []);
  return (
    <span
      role="group"
      className="discard-question"
      aria-label={translate("dictation:discard.askRecording")}
      onKeyDown={(e) => {
        if (e.key !== "Escape") return;
        // Escape answers the question and goes no further (no window hides, no layer closes).
        e.preventDefault();
        e.stopPropagation();
        e.nativeEvent.stopImmediatePropagation();
        onKeep();
      }}
    >
      <Button ref={keep} variant="text" size="control" onClick={onKeep}>
        {translate("dictation:discard.keep")}
      </Button>
      <Button variant="text" size="control" data-tone="warn" aria-label={translate("dictation:discard.recording")} onClick={onDiscard}>
        {translate("dictation:discard.discard")}
      </Button>
    </span>
  );
}

function DictationOptions(p: DictationPanelProps & { deviceForNextDictation: boolean }) {
  const substituted = p.deviceSubstituted ? substitutionText(p.deviceSubstituted) : null;
  const notHearing = p.status === "recording" && !p.hearing;
  const defaultDevice = p.devices.find((d) => d.isDefault) ?? null;
  // "System default" is the system's "default" device: it is not listed a second time.
  const listed = p.devices.filter((d) => d.id !== "default");
  const defaultName = defaultDevice && defaultDevice.name !== "default" ? defaultDevice.name : null;
  return (
    <Menu onOpenChange={p.onMenuOpenChange}>
      <Tooltip content={substituted ?? translate("dictation:options.button")}>
        <MenuTrigger asChild>
          <Button variant="icon" className="dictation-options" data-tone={substituted ? "warn" : undefined} aria-label={translate("dictation:options.button")} onPointerDown={(e) => e.stopPropagation()}>
            <SourceBadge source={p.source} language={p.transcriptionLanguage} providerName={p.sourceLabel} hearing={p.hearing} />
            <Glyph name="caret" size={12} />
          </Button>
        </MenuTrigger>
      </Tooltip>
      <MenuContent align="end" className="dictation-menu">
        <div className="dictation-menu-badge">
          <SourceBadge source={p.source} language={p.transcriptionLanguage} providerName={p.sourceLabel} variant="badge" hearing={p.hearing} />
        </div>
        <MenuSeparator />
        <MenuLabel className="dictation-menu-mic">
          <span>{translate("dictation:options.microphone")}</span>
          <LevelBar level={p.monitorLevel} />
        </MenuLabel>
        {notHearing && <p className="dictation-menu-warn">{translate("dictation:options.checkMicrophone")}</p>}
        {substituted && <p className="dictation-menu-warn">{substituted}</p>}
        {p.deviceForNextDictation && <p className="dictation-menu-note">{translate("dictation:options.nextDictation")}</p>}
        <MenuRadioGroup value={p.device} onValueChange={p.onDeviceChange}>
          <MenuRadioItem value="" onSelect={(e) => e.preventDefault()}>
            <span className="device-option">
              <span>{translate("dictation:options.systemDefault")}</span>
              {defaultName && (
                <span className="device-default" dir={textDirectionOf(defaultName) ?? "auto"}>
                  {defaultName}
                </span>
              )}
            </span>
          </MenuRadioItem>
          {listed.map((d) => (
            <MenuRadioItem key={d.id} value={d.id} onSelect={(e) => e.preventDefault()}>
              <span dir={textDirectionOf(d.name) ?? "auto"}>{d.name}</span>
            </MenuRadioItem>
          ))}
        </MenuRadioGroup>
        {p.source !== "" && (
          <>
            <MenuSeparator />
            <MenuLabel>{translate("dictation:options.language")}</MenuLabel>
            <MenuRadioGroup value={p.transcriptionLanguage} onValueChange={p.onTranscriptionLanguageChange}>
              <MenuRadioItem value="" onSelect={(e) => e.preventDefault()}>
                {translate("dictation:options.autoDetect")}
              </MenuRadioItem>
              {LANGUAGE_CODES.map((code) => (
                <MenuRadioItem key={code} value={code} onSelect={(e) => e.preventDefault()}>
                  {languageName(code)}
                </MenuRadioItem>
              ))}
            </MenuRadioGroup>
          </>
        )}
      </MenuContent>
    </Menu>
  );
}
