// The pill while a dictation shows: the phase, time and level, whether the
// microphone hears anything, stop and discard, the words as they arrive, the
// fault of a failed dictation, and the two actions that finish it.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { seenHints } from "../hints/seen";
import { textDirectionOf } from "../i18n/bidi";
import { translate } from "../i18n/current";
import { AppMark } from "../kit/AppMark";
import { Button } from "../kit/Button";
import { Tooltip } from "../kit/Tooltip";
import { useDragOrClick } from "../window/dragOrClick";
import { clockText, type LevelMeter, type TraceStore } from "./levelMeter";
import { ElapsedTime, Glyph, LevelTrace, MeterBar, SourceBadge, useElapsedSeconds } from "./levelViews";
import type { DictationFault, DictationPhase } from "./session";
import type { RecentLine } from "./useDictation";

export interface DictatingPillProps {
  phase: DictationPhase;
  fault: DictationFault | null;
  meter: LevelMeter;
  onStop: () => void;
  onCancel: () => void;
  confirmingDiscard: boolean;
  onConfirmDiscard: () => void;
  onKeepRecording: () => void;
  onStopRepair: () => void;
  wordCount: number;
  onCopyAndClear: () => void;
  onCopyRecentDictation?: () => void;
  recentCopied: boolean;
  lines: readonly RecentLine[];
  samples: TraceStore;
  arrival: "batch" | "streaming";
  source: string;
  transcriptionLanguage: string;
  sourceLabel?: string;
  hearing: boolean;
  quietSinceMs: number | null;
  onExpand: () => void;
}

const FAULT_KEYS: Record<DictationFault, string> = {
  repairFailed: "dictation:pill.fault.repairFailed",
  transcriptIncomplete: "dictation:pill.fault.transcriptIncomplete",
  transcriptionFailed: "dictation:pill.fault.transcriptionFailed",
  recordingIncomplete: "dictation:pill.fault.recordingIncomplete",
  recordingHeld: "dictation:pill.fault.recordingHeld",
  microphoneLost: "dictation:pill.fault.microphoneLost",
  interrupted: "dictation:pill.fault.interrupted",
  nothingRecognised: "dictation:pill.fault.nothingRecognised",
};

/** Inner buttons keep their presses to themselves: pressing one neither expands nor moves the window. */
const own = {
  onPointerDown: (e: { stopPropagation: () => void }) => e.stopPropagation(),
  onPointerUp: (e: { stopPropagation: () => void }) => e.stopPropagation(),
};

function PillButton({ tip, label, tone, onClick, children, variant = "icon" }: { tip: string; label: string; tone?: "warn"; onClick: () => void; children: ReactNode; variant?: "icon" | "outline" | "primary" }) {
  return (
    <Tooltip content={tip} side="bottom">
      <Button
        variant={variant}
        size={variant === "icon" ? "default" : "control"}
        className="pill-button"
        data-tone={tone}
        aria-label={label}
        onPointerDown={own.onPointerDown}
        onPointerUp={own.onPointerUp}
        onClick={(e) => {
          e.stopPropagation();
          onClick();
        }}
      >
        {children}
      </Button>
    </Tooltip>
  );
}

/** The status words of a recording: quiet since a time, listening, or nothing heard. */
function hearingText(hearing: boolean, quietSinceMs: number | null, forName: boolean): { text: string; warn: boolean } {
  if (hearing && quietSinceMs !== null) return { text: translate("dictation:pill.quietSince", { time: clockText(quietSinceMs) }), warn: false };
  if (hearing) return { text: translate(forName ? "dictation:pill.name.listening" : "dictation:pill.listening"), warn: false };
  return { text: translate("dictation:pill.nothingHeard"), warn: true };
}

export function pillName(parts: string[]): string {
  return parts.reduce((before, after) => translate("dictation:pill.name.join", { before, after }));
}

export function DictatingPill(p: DictatingPillProps) {
  const { phase } = p;
  const recordingPhase = phase === "arming" || phase === "listening";
  const seconds = useElapsedSeconds(p.meter);
  const elapsed = clockText(seconds * 1000);
  const drag = useDragOrClick({ onClick: p.onExpand });
  // The arrival hint shows during one dictation only: the one whose pill first found it unseen.
  const [hintUnseen] = useState(() => seenHints.seenValue("dictation.arrival") === undefined);
  const showHint = p.arrival === "batch" && recordingPhase && hintUnseen && p.lines.length === 0;
  useEffect(() => {
    if (showHint) seenHints.markSeen("dictation.arrival");
  }, [showHint]);
  const keep = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (p.confirmingDiscard && document.hasFocus()) keep.current?.focus();
  }, [p.confirmingDiscard]);

  const words = translate("common:counts.words", { count: p.wordCount });
  const faultText = p.fault ? translate(FAULT_KEYS[p.fault]) : null;
  const status = hearingText(p.hearing, p.quietSinceMs, false);

  const parts = [translate("dictation:pill.name.app")];
  if (phase === "resolving") parts.push(translate("dictation:pill.name.transcribing"), translate("dictation:pill.name.elapsed", { time: elapsed }));
  else if (phase === "repairing") parts.push(translate("dictation:pill.name.repairing"));
  else if (phase === "settled") {
    parts.push(words);
    if (faultText) parts.push(faultText);
  } else if (phase === "arming") parts.push(translate("dictation:pill.name.starting"));
  else if (phase === "listening") {
    parts.push(hearingText(p.hearing, p.quietSinceMs, true).text, translate("dictation:pill.name.elapsed", { time: elapsed }));
    if (faultText) parts.push(faultText);
  }
  parts.push(translate("dictation:pill.name.expand"));

  const discardName = phase === "resolving" ? translate("dictation:discard.transcription") : translate("dictation:discard.recording");
  let row: ReactNode = null;
  if (recordingPhase) {
    row = (
      <>
        <span className="pill-status" data-warn={status.warn || undefined} data-invisible={phase === "arming" || undefined}>
          {status.text}
        </span>
        <ElapsedTime meter={p.meter} />
        {/* Quiet, the bar shows nothing: its room goes to the quiet time, which must read whole. */}
        {!(p.hearing && p.quietSinceMs !== null) && <MeterBar meter={p.meter} />}
        {p.confirmingDiscard ? (
          <span className="pill-slot" style={{ width: 52 }} />
        ) : (
          <>
            <PillButton tip={translate("dictation:discard.tip")} label={discardName} tone="warn" onClick={p.onCancel}>
              <Glyph name="trash" />
            </PillButton>
            <PillButton tip={translate("dictation:pill.stopTip")} label={translate("dictation:control.stop")} onClick={p.onStop}>
              <Glyph name="stop" />
            </PillButton>
          </>
        )}
      </>
    );
  } else if (phase === "resolving") {
    row = (
      <>
        <span className="pill-status">{translate("dictation:guidance.transcribing")}</span>
        <span className="dictation-time">{elapsed}</span>
        {p.source !== "" &&
          (p.confirmingDiscard ? (
            <span className="pill-slot" style={{ width: 24 }} />
          ) : (
            <PillButton tip={translate("dictation:discard.tip")} label={discardName} tone="warn" onClick={p.onCancel}>
              <Glyph name="trash" />
            </PillButton>
          ))}
      </>
    );
  } else if (phase === "repairing") {
    row = (
      <>
        <span className="pill-status">{translate("dictation:guidance.repairing")}</span>
        <PillButton tip={translate("dictation:pill.stopRepair")} label={translate("dictation:pill.stopRepair")} onClick={p.onStopRepair}>
          <Glyph name="stop" />
        </PillButton>
      </>
    );
  } else if (phase === "settled") {
    row = (
      <>
        <span className="pill-status pill-words">{words}</span>
        {p.onCopyRecentDictation && (
          <PillButton
            variant="outline"
            tip={translate("dictation:pill.copyRecent")}
            label={p.recentCopied ? translate("dictation:pill.copied") : translate("dictation:pill.copyRecent")}
            onClick={p.onCopyRecentDictation}
          >
            <Glyph name={p.recentCopied ? "check" : "copy"} size={14} />
          </PillButton>
        )}
        <Button variant="primary" size="control" className="pill-button" onPointerDown={own.onPointerDown} onPointerUp={own.onPointerUp} onClick={(e) => (e.stopPropagation(), p.onCopyAndClear())}>
          {translate("dictation:pill.copyAndClear")}
        </Button>
      </>
    );
  }

  const joined = p.lines.map((l) => l.text).join(" ");
  return (
    <div
      className="dictating-pill"
      role="button"
      tabIndex={0}
      aria-expanded={false}
      aria-label={pillName(parts)}
      data-phase={phase}
      onKeyDown={(e) => {
        if (e.target !== e.currentTarget) return;
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          p.onExpand();
        }
      }}
      {...drag}
    >
      <div className="pill-row">
        <span className="pill-mark" data-pulse={phase !== "settled" || undefined}>
          <AppMark size={16} />
        </span>
        <SourceBadge source={p.source} language={p.transcriptionLanguage} providerName={p.sourceLabel} hearing={p.hearing} />
        {row}
      </div>
      {p.confirmingDiscard ? (
        <div
          role="group"
          className="pill-question"
          aria-label={translate(phase === "resolving" ? "dictation:discard.askTranscription" : "dictation:discard.askRecording")}
          onKeyDown={(e) => {
            if (e.key !== "Escape") return;
            e.preventDefault();
            e.stopPropagation();
            p.onKeepRecording();
          }}
        >
          <span className="pill-question-text">{translate(phase === "resolving" ? "dictation:discard.askTranscription" : "dictation:discard.askRecording")}</span>
          <Button ref={keep} variant="text" size="control" onPointerDown={own.onPointerDown} onPointerUp={own.onPointerUp} onClick={(e) => (e.stopPropagation(), p.onKeepRecording())}>
            {translate("dictation:discard.keep")}
          </Button>
          <Button
            variant="text"
            size="control"
            data-tone="warn"
            aria-label={discardName}
            onPointerDown={own.onPointerDown}
            onPointerUp={own.onPointerUp}
            onClick={(e) => (e.stopPropagation(), p.onConfirmDiscard())}
          >
            {translate("dictation:discard.discard")}
          </Button>
        </div>
      ) : (
        <div className="pill-transcript" data-fault={faultText ? "" : undefined}>
          {p.lines.length === 0 ? (
            <div className="pill-trace">
              <LevelTrace samples={p.samples} frozen={!recordingPhase} />
              {showHint && <span className="pill-hint">{translate("dictation:pill.arrival")}</span>}
            </div>
          ) : (
            <p className="pill-lines" data-private="" dir={textDirectionOf(joined) ?? "auto"}>
              {p.lines.map((l) => (
                <span key={l.id} className="pill-line">
                  {l.text}{" "}
                </span>
              ))}
            </p>
          )}
          {faultText && <p className="pill-fault">{faultText}</p>}
        </div>
      )}
    </div>
  );
}
