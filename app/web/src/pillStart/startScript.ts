// The start pill's script as the build writes it into the document itself, so
// that the pill comes alive as soon as the document has been read, without
// waiting for a file. It leaves its functions where the page's own scripts
// find them (handle.ts), and starts where the program hosts the page once the
// pill drawn by the document has been painted (its text and pointer follow a
// frame later, rather than holding that paint back); elsewhere the page's entry
// script starts it once a stand-in bridge is there.
import { hasHost } from "../bridge/host";
import { afterNextPaint } from "./afterNextPaint";
import * as startPill from "./startPill";
import { START_PILL_GLOBAL, type StartPillApi } from "./handle";

const api: StartPillApi = startPill;
(globalThis as Record<string, unknown>)[START_PILL_GLOBAL] = api;
if (hasHost()) void afterNextPaint().then(() => api.startPill());
