// The text shown when sending a recording to a cloud provider failed, by the
// provider error's kind; null where the general text fits better.
import { translate } from "../i18n/current";

const PROVIDER_KINDS = new Set([
  "unknownProvider",
  "noKey",
  "badKey",
  "rateLimited",
  "modelUnavailable",
  "refused",
  "unreachable",
  "badResponse",
  "truncated",
  "cancelled",
  "noTranscriptionEndpoint",
  "recordingUnavailable",
  "tooLarge",
  "localFailed",
  "localModelLoadFailed",
  "tooLong",
]);

const TEXTS: Record<string, [key: string, english: string]> = {
  badKey: ["settings:providerFailure.badKey", "That key was rejected."],
  rateLimited: ["settings:providerFailure.rateLimited", "Your provider is rate limiting. Try again shortly."],
  modelUnavailable: ["settings:providerFailure.modelUnavailable", "This build's model is gone. An update fixes it."],
  unreachable: ["repair:dictationFailure.unreachable", "Could not reach your provider."],
  refused: ["repair:dictationFailure.refused", "Your provider refused the request."],
  badResponse: ["repair:dictationFailure.badResponse", "Your provider's reply could not be used."],
  truncated: ["repair:dictationFailure.truncated", "Your provider's reply was cut short."],
  // Sending needs a key the page knew was saved: it could not be read (a locked keyring).
  noKey: ["repair:dictationFailure.noKey", "Your provider's key could not be read. If your keyring is locked, unlock it, then try again."],
};

export function retranscribeFailureText(error: unknown): string | null {
  if (typeof error !== "object" || error === null) return null;
  const kind = (error as { kind?: unknown }).kind;
  if (typeof kind !== "string" || !PROVIDER_KINDS.has(kind)) return null;
  const text = TEXTS[kind];
  return text ? translate(text[0], { defaultValue: text[1] }) : null;
}
