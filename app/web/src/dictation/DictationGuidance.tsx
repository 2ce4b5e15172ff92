// Over an empty pad while dictating: what the dictation is doing, above the live trace.
import { useRef } from "react";
import { translate } from "../i18n/current";
import type { TraceStore } from "./levelMeter";
import { LevelTrace } from "./levelViews";
import type { DictationPhase } from "./session";

const LABELS: Partial<Record<DictationPhase, string>> = {
  listening: "dictation:guidance.listening",
  resolving: "dictation:guidance.transcribing",
  repairing: "dictation:guidance.repairing",
};

export function guidanceShown(phase: DictationPhase): boolean {
  return phase === "arming" || phase === "listening" || phase === "resolving" || phase === "repairing";
}

export function DictationGuidance({ phase, samples, frozen, leaving }: { phase: DictationPhase; samples: TraceStore; frozen: boolean; leaving: boolean }) {
  // In a phase without a label (arming, or while leaving) the last label stays.
  const last = useRef<DictationPhase | null>(null);
  if (LABELS[phase]) last.current = phase;
  const current = last.current;
  return (
    <div className="dictation-guidance" aria-hidden="true" data-leaving={leaving || undefined}>
      <div className="guidance-labels">
        {(Object.keys(LABELS) as DictationPhase[]).map((p) => (
          <span key={p} className="guidance-label" data-current={p === current || undefined}>
            {translate(LABELS[p]!)}
          </span>
        ))}
      </div>
      <LevelTrace samples={samples} frozen={frozen} />
    </div>
  );
}
