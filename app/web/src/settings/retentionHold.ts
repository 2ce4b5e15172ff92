// Retention the program holds back: the notes folder (or the recordings) holds
// more than the limits keep and the user has not confirmed them yet: a fresh
// install, a newly chosen folder, older notes brought in. The page previews
// what the limits would delete, tells the user once where to confirm, and the
// History section shows the same numbers beside its "Use these" button.
import { useEffect, useState } from "react";
import { invokeCommand } from "../bridge/bridge";
import type { Feedback } from "../feedback/conventions";
import { seenHints, type SeenHints } from "../hints/seen";
import { translate } from "../i18n/current";
import type { SettingsRecord } from "./defaults";
import { countOf, limitOf, previewArgs } from "./screen/retention";

export interface HeldRetention {
  pads: number;
  dictations: number;
}

/** The seen-hint that the user was told; forgotten once retention is confirmed, so a later hold tells again. */
export const HELD_SEEN = "retention.held";
/** Where the notice leads: the History section's row with "Use these". */
export const HELD_TARGET = "retentionHeld";

type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

/** Limits shown as defaults are waiting for a confirmation, and the file itself could be read. */
export function isHeld(settings: SettingsRecord): boolean {
  return settings.retentionUnconfirmed === true && settings.readFailed !== true;
}

/** What the shown limits would delete now, per budget. */
export async function previewHeld(invoke: Invoke, settings: SettingsRecord): Promise<HeldRetention> {
  const pads = limitOf(settings, "history");
  const dictations = limitOf(settings, "recordings");
  const [p, d] = await Promise.all([
    pads.forever ? Promise.resolve(0) : invoke("retention_preview", previewArgs("history", pads)).then((a) => countOf(a, "remove")),
    invoke("retention_preview", previewArgs("recordings", dictations)).then((a) => countOf(a, "remove")),
  ]);
  return { pads: p, dictations: d };
}

/** "400 older pads", "3 older dictations", or both joined. */
export function heldWhat(held: HeldRetention): string {
  const pads = translate("app:useThese.olderPads", { count: held.pads });
  const dictations = translate("app:useThese.olderDictations", { count: held.dictations });
  if (held.pads > 0 && held.dictations > 0) return translate("app:useThese.both", { pads, dictations });
  return held.pads > 0 ? pads : dictations;
}

/**
 * The held retention while there is one (null otherwise), previewed again when
 * the shown limits change. The first time a hold is seen, a toast that stays
 * says what would be deleted and leads to the History section.
 */
export function useRetentionHold({
  settings,
  loaded,
  feedback,
  openSettingsAt,
  invoke = (cmd, args) => invokeCommand<unknown>(cmd, args),
  hints = seenHints,
}: {
  settings: SettingsRecord;
  loaded: boolean;
  feedback: Feedback;
  openSettingsAt?: (target: string) => void;
  invoke?: Invoke;
  hints?: SeenHints;
}): HeldRetention | null {
  const [held, setHeld] = useState<HeldRetention | null>(null);
  const holding = loaded && isHeld(settings);
  // The preview depends on the shown limits only.
  const limits = holding ? JSON.stringify([limitOf(settings, "history"), limitOf(settings, "recordings")]) : null;
  const readable = loaded && settings.readFailed !== true;
  useEffect(() => {
    if (limits === null) {
      setHeld(null);
      if (readable) hints.forgetSeen(HELD_SEEN);
      return;
    }
    let live = true;
    previewHeld(invoke, settings).then(
      (counts) => {
        if (!live) return;
        const any = counts.pads > 0 || counts.dictations > 0;
        setHeld(any ? counts : null);
        if (!any || hints.seenValue(HELD_SEEN) !== undefined) return;
        hints.markSeen(HELD_SEEN);
        const message = translate("app:useThese.heldNotice", { what: heldWhat(counts) });
        feedback.announcer.announce(message);
        feedback.toasts.show({
          message,
          durationMs: 0,
          action: openSettingsAt ? { label: translate("app:useThese.review"), run: () => openSettingsAt(HELD_TARGET) } : undefined,
        });
      },
      (error: unknown) => console.warn("could not preview retention", error),
    );
    return () => {
      live = false;
    };
    // The shown limits decide when to preview again; the rest is read at that time.
  }, [limits, readable]);
  return held;
}
