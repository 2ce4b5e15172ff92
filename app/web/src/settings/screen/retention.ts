// The History section's limits: what a picker shows, what a choice means, and
// the settings change and command arguments that follow from it.
import type { SettingsRecord } from "../defaults";

export type Budget = "history" | "recordings";

/** A limit as the page sends it to the program; absent values are left out. */
export interface Limit {
  count?: number;
  keepDays?: number;
  forever?: boolean;
  off?: boolean;
}

export type PickerValue = "forever" | "off" | `days:${number}` | `count:${number}`;

export const COUNT_CHOICES: Record<Budget, number[]> = { history: [25, 50, 100, 250], recordings: [10, 25, 50, 100] };
export const DAY_CHOICES = [7, 30];

const num = (v: unknown, fallback = 0) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);

/** The limit the settings record holds for a budget. */
export function limitOf(settings: SettingsRecord, budget: Budget): Limit {
  if (budget === "history") {
    return {
      count: num(settings.historyLimit, 100),
      keepDays: num(settings.historyKeepDays),
      forever: settings.historyKeepForever === true,
      off: settings.historyOff === true,
    };
  }
  return { count: num(settings.recordingsLimit, 25), keepDays: num(settings.recordingsKeepDays), off: settings.recordingsOff === true };
}

export function pickerValue(limit: Limit): PickerValue {
  if (limit.forever) return "forever";
  if (limit.off) return "off";
  if ((limit.keepDays ?? 0) > 0) return `days:${limit.keepDays ?? 0}`;
  return `count:${limit.count ?? 0}`;
}

/** The count and day lists, with the current value added where it is missing. */
export function pickerChoices(budget: Budget, limit: Limit): { counts: number[]; days: number[] } {
  const counts = [...COUNT_CHOICES[budget]];
  const days = [...DAY_CHOICES];
  const value = pickerValue(limit);
  if (value.startsWith("count:") && !counts.includes(limit.count ?? 0)) counts.push(limit.count ?? 0);
  if (value.startsWith("days:") && !days.includes(limit.keepDays ?? 0)) days.push(limit.keepDays ?? 0);
  return { counts: counts.sort((a, b) => a - b), days: days.sort((a, b) => a - b) };
}

/** What choosing a picker value means, given the mode the picker was in. */
export function choiceLimit(value: PickerValue, wasOff: boolean): Limit {
  if (value === "forever") return { forever: true, off: false };
  if (value === "off") return { forever: false, off: true };
  const n = Number(value.split(":")[1]);
  const base: Limit = { forever: false };
  if (wasOff) base.off = false;
  if (value.startsWith("days:")) return { keepDays: n, ...base };
  return { count: n, keepDays: 0, ...base };
}

/** The settings keys a limit changes. */
export function settingsChange(budget: Budget, limit: Limit): SettingsRecord {
  const change: SettingsRecord = {};
  if (budget === "history") {
    change.historyKeepForever = limit.forever === true;
    if (limit.off !== undefined) change.historyOff = limit.off;
    if (limit.keepDays !== undefined) change.historyKeepDays = limit.keepDays;
    if (limit.count !== undefined) change.historyLimit = limit.count;
  } else {
    if (limit.off !== undefined) change.recordingsOff = limit.off;
    if (limit.keepDays !== undefined) change.recordingsKeepDays = limit.keepDays;
    if (limit.count !== undefined) change.recordingsLimit = limit.count;
  }
  return change;
}

/** Arguments of `retention_preview`: always with `forever` and `off`. */
export function previewArgs(budget: Budget, limit: Limit): Record<string, unknown> {
  return { budget, ...definedOnly(limit), forever: limit.forever === true, off: limit.off === true };
}

/** Arguments of `apply_retention`: the limit's present values only. */
export function applyArgs(budget: Budget, limit: Limit): Record<string, unknown> {
  return { budget, ...definedOnly(limit) };
}

function definedOnly(limit: Limit): Limit {
  const out: Limit = {};
  for (const [key, value] of Object.entries(limit)) if (value !== undefined) (out as Record<string, unknown>)[key] = value;
  return out;
}

/** A number of removals from a `retention_preview` or `apply_retention` answer. */
export function countOf(answer: unknown, key: "remove" | "removed"): number {
  const value = (answer as Record<string, unknown> | null)?.[key];
  if (typeof value !== "number" || !Number.isFinite(value)) throw new Error(`the answer has no ${key} count`);
  return value;
}
