// The start pill the page talks to: the copy the build wrote into the document
// (startScript.ts), which may be showing the pill already; or, where the
// document has none (a development server), the page's own.
import * as bundled from "./startPill";

export const START_PILL_GLOBAL = "__murreletStartPill";

export type StartPillApi = Pick<
  typeof bundled,
  | "startPill"
  | "provideStartPillLoaders"
  | "startPillShown"
  | "takeStartNotesStatus"
  | "takeStartPadRead"
  | "offerStartPillHandover"
  | "settleStartPill"
>;

function api(): StartPillApi {
  return ((globalThis as Record<string, unknown>)[START_PILL_GLOBAL] as StartPillApi | undefined) ?? bundled;
}

export const startPill: StartPillApi["startPill"] = () => api().startPill();
export const provideStartPillLoaders: StartPillApi["provideStartPillLoaders"] = (loaders) => api().provideStartPillLoaders(loaders);
export const startPillShown: StartPillApi["startPillShown"] = () => api().startPillShown();
export const takeStartNotesStatus: StartPillApi["takeStartNotesStatus"] = () => api().takeStartNotesStatus();
export const takeStartPadRead: StartPillApi["takeStartPadRead"] = () => api().takeStartPadRead();
export const offerStartPillHandover: StartPillApi["offerStartPillHandover"] = (pill, expand) => api().offerStartPillHandover(pill, expand);
export const settleStartPill: StartPillApi["settleStartPill"] = (state, expand) => api().settleStartPill(state, expand);
export { LIVE_PILL_MARK, type ExpandOptions } from "./startPill";
