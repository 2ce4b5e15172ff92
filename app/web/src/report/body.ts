// The report as the page composes it: the draft the frame keeps across screens,
// and the body handed to "report_send". The program re-serialises the body with
// sorted keys, scrubs folder names and enforces the size limit.
import type { SettingsRecord } from "../settings/defaults";

export const DESCRIPTION_MAX = 2000;
export const DESCRIPTION_COUNTER_FROM = 1600;
export const EMAIL_MAX = 254;
export const SCREENSHOTS_MAX = 3;

export interface ReportDraft {
  description: string;
  email: string;
  /** Image data URLs, in the order taken. */
  screenshots: string[];
}

export const EMPTY_DRAFT: ReportDraft = { description: "", email: "", screenshots: [] };

export type ReportOrigin = { from: "settings" } | { from: "toast"; error: string };

export interface DeviceBlock {
  app: string;
  os: string;
  arch: string;
  cpu: string;
  cores: number;
  memoryGb: number;
  locale: string;
}

export interface DictationBlock {
  source: string;
  model: string;
  language: string;
}

export interface ReportContext {
  device: DeviceBlock;
  log: string[];
  dictation: DictationBlock;
}

/** What a report carries when "report_context" fails. */
export const FALLBACK_CONTEXT: ReportContext = {
  device: { app: "", os: "", arch: "", cpu: "", cores: 0, memoryGb: 0, locale: "" },
  log: [],
  dictation: { source: "", model: "", language: "" },
};

export interface ReportBody {
  schema: 1;
  description: string;
  email: string | null;
  context: { from: "settings" | "toast"; error: string | null };
  device: DeviceBlock;
  dictation: DictationBlock;
  settings: SettingsRecord;
  log: string[];
  screenshots: string[];
}

/**
 * The first `max` UTF-16 code units of `text`, one fewer when the cut would
 * split a surrogate pair: a limit never leaves half a character behind.
 */
export function cutToCodeUnits(text: string, max: number): string {
  if (text.length <= max) return text;
  const end = max > 0 && isHighSurrogate(text.charCodeAt(max - 1)) ? max - 1 : max;
  return text.slice(0, end);
}

function isHighSurrogate(unit: number): boolean {
  return unit >= 0xd800 && unit <= 0xdbff;
}

/** Dictated words go after one space, or none when the description is empty or ends in white space. */
export function appendDictatedText(draft: ReportDraft, text: string): ReportDraft {
  const d = draft.description;
  const joined = d === "" || /\s$/u.test(d) ? d + text : `${d} ${text}`;
  return { ...draft, description: cutToCodeUnits(joined, DESCRIPTION_MAX) };
}

/** The settings without the microphone's name: only whether one is chosen. */
export function redactDictationDevice(settings: SettingsRecord): SettingsRecord {
  const device = settings.dictationDevice;
  const chosen = typeof device === "string" && device !== "";
  return { ...settings, dictationDevice: chosen ? "chosen" : "default" };
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function number(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

/** The answer of "report_context" read field by field; anything missing reads as the fallback's. */
export function readContext(raw: unknown): ReportContext {
  if (typeof raw !== "object" || raw === null) return FALLBACK_CONTEXT;
  const r = raw as Record<string, unknown>;
  const d = (typeof r.device === "object" && r.device !== null ? r.device : {}) as Record<string, unknown>;
  const c = (typeof r.dictation === "object" && r.dictation !== null ? r.dictation : {}) as Record<string, unknown>;
  return {
    device: {
      app: text(d.app),
      os: text(d.os),
      arch: text(d.arch),
      cpu: text(d.cpu),
      cores: number(d.cores),
      memoryGb: number(d.memoryGb),
      locale: text(d.locale),
    },
    log: Array.isArray(r.log) ? r.log.filter((line): line is string => typeof line === "string") : [],
    dictation: { source: text(c.source), model: text(c.model), language: text(c.language) },
  };
}

/**
 * The context with the on-device dictation model left out while it is not
 * installed: the program names the model its catalogue would use, which is no
 * fact about this device until it is there. Unknown readiness changes nothing.
 */
export function withInstalledModel(context: ReportContext, localModelReady: boolean | null): ReportContext {
  if (localModelReady !== false || context.dictation.source !== "local" || context.dictation.model === "") return context;
  return { ...context, dictation: { ...context.dictation, model: "" } };
}

export function buildReportBody(draft: ReportDraft, origin: ReportOrigin, context: ReportContext, settings: SettingsRecord): ReportBody {
  const email = draft.email.trim();
  return {
    schema: 1,
    description: cutToCodeUnits(draft.description.trim(), DESCRIPTION_MAX),
    email: email === "" ? null : email,
    context: { from: origin.from, error: origin.from === "toast" ? origin.error : null },
    device: context.device,
    dictation: context.dictation,
    settings: redactDictationDevice(settings),
    log: context.log,
    screenshots: draft.screenshots.slice(0, SCREENSHOTS_MAX),
  };
}

/** Sending is allowed with something written, the context in, and no send running or done. */
export function canSend(draft: ReportDraft, context: ReportContext | null, state: DialogState["state"]): boolean {
  return draft.description.trim() !== "" && context !== null && (state === "writing" || state === "failed");
}

export type DialogState =
  | { state: "writing" }
  | { state: "sending" }
  | { state: "done"; queued: boolean }
  | { state: "failed"; tooLarge: boolean; notConfigured?: true };

/** The program's answer when its build names no place for reports to go. */
export const REPORTS_NOT_CONFIGURED = "reports are not configured in this build of murrelet";

/** The dialog's state after "report_send" answered or failed. */
export function settleSend(outcome: { ok: true; value: unknown } | { ok: false; error: unknown }): DialogState {
  if (outcome.ok) {
    const status = (outcome.value as { status?: unknown } | null)?.status;
    return { state: "done", queued: status === "queued" };
  }
  const message = typeof outcome.error === "string" ? outcome.error : String((outcome.error as { message?: unknown } | null)?.message ?? outcome.error);
  if (message === REPORTS_NOT_CONFIGURED) return { state: "failed", tooLarge: false, notConfigured: true };
  return { state: "failed", tooLarge: message.includes("too large") };
}
