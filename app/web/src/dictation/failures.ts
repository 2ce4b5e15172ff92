// What a failed dictation tells the user, by the failure's kind: the message
// key, how long the toast stays, whether it offers a report, and its action.
import { kindOf } from "./recorder";

export type FailureAction = "settings" | "tryAgain" | null;

export interface FailureNotice {
  key: string;
  /** 0: stays until acted on or dismissed; absent: the default time. */
  durationMs?: number;
  reportable: boolean;
  action: FailureAction;
}

const PROVIDER: Record<string, string> = {
  badKey: "settings:providerFailure.badKey",
  rateLimited: "settings:providerFailure.rateLimited",
  modelUnavailable: "settings:providerFailure.modelUnavailable",
  unreachable: "repair:dictationFailure.unreachable",
  refused: "repair:dictationFailure.refused",
  badResponse: "repair:dictationFailure.badResponse",
  truncated: "repair:dictationFailure.truncated",
};

/** The provider kinds a cloud transcription fails with that have no text of their own. */
const OTHER_PROVIDER = new Set([
  "unknownProvider",
  "noKey",
  "noTranscriptionEndpoint",
  "recordingUnavailable",
  "tooLarge",
  "localFailed",
  "localModelLoadFailed",
  "tooLong",
]);

const AUDIO: Record<string, { key: string; stays: boolean; reportable: boolean }> = {
  busy: { key: "busy", stays: false, reportable: false },
  deviceLost: { key: "deviceLost", stays: true, reportable: true },
  // A full disk (the failure says "diskFull"): the audio waits in memory, and
  // the notice goes once it is saved. Any other storage failure loses audio.
  storage: { key: "storageFailed", stays: true, reportable: true },
  diskFull: { key: "storage", stays: true, reportable: false },
  // The web process ended or the page loaded again: possibly a defect.
  windowReloaded: { key: "windowReloaded", stays: true, reportable: true },
  startTimedOut: { key: "startTimedOut", stays: false, reportable: false },
  noDevice: { key: "noDevice", stays: false, reportable: false },
  unknown: { key: "problem", stays: false, reportable: true },
  fileMissing: { key: "modelDidNotStart", stays: false, reportable: true },
  loadFailed: { key: "modelDidNotStart", stays: false, reportable: true },
  vadLoadFailed: { key: "modelDidNotStart", stays: false, reportable: true },
  // The speech model is missing or not ready: the same remedy as a model that did not start.
  notFound: { key: "modelDidNotStart", stays: false, reportable: false },
  notReady: { key: "modelDidNotStart", stays: false, reportable: false },
  enginePanicked: { key: "enginePanicked", stays: false, reportable: true },
  transcriptionUnknown: { key: "problem", stays: false, reportable: true },
};

/** Kinds that say nothing to the user: the capture's own bookkeeping, or something the user asked for. */
const QUIET = new Set(["cancelled", "silent", "settingsUnavailable", "alreadyRecording", "notRecording", "discarded"]);

/**
 * The notice of a failure payload, or null when it shows nothing. Every
 * transcription failure shows something: one without a text of its own says
 * the recording is kept and, when the recording is known, offers to try again.
 */
export function failureNotice(payload: unknown): FailureNotice | null {
  const kind = kindOf(payload);
  if (kind === null || QUIET.has(kind)) return null;
  const recordingId = (payload as { recordingId?: unknown }).recordingId;
  const known = typeof recordingId === "string" && recordingId !== "";
  const provider = PROVIDER[kind];
  if (provider) {
    const action: FailureAction = kind === "badKey" ? "settings" : known ? "tryAgain" : null;
    return { key: provider, durationMs: 0, reportable: false, action };
  }
  if (OTHER_PROVIDER.has(kind)) {
    const action: FailureAction = kind === "noKey" ? "settings" : known ? "tryAgain" : null;
    return { key: "dictation:errors.transcriptionFailed", durationMs: 0, reportable: false, action };
  }
  const audio = AUDIO[kind === "storage" && (payload as { diskFull?: unknown }).diskFull === true ? "diskFull" : kind];
  if (audio) return { key: `dictation:errors.audio.${audio.key}`, durationMs: audio.stays ? 0 : undefined, reportable: audio.reportable, action: null };
  // A kind this page does not know yet: still a failure the user must hear of.
  return known
    ? { key: "dictation:errors.transcriptionFailed", durationMs: 0, reportable: true, action: "tryAgain" }
    : { key: "dictation:errors.audio.problem", reportable: true, action: null };
}
