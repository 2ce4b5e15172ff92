// The page's failures in the program's log, where a problem report can read
// them; the page's console alone is gone with the window. Only fixed texts and
// what an error is (its kind, status or the program's own error text) are
// logged, never the user's text: a provider's detail may quote the pad.
import { invokeCommand } from "./bridge";

export type LogLevel = "error" | "warn" | "info";

const MAX_ERROR_TEXT = 200;

/** What an error is, told without anything the user wrote. */
export function errorSummary(error: unknown): string {
  if (typeof error === "string") {
    const line = error.split("\n", 1)[0];
    return line.length > MAX_ERROR_TEXT ? `${line.slice(0, MAX_ERROR_TEXT)}…` : line;
  }
  if (typeof error === "object" && error !== null) {
    const e = error as { kind?: unknown; status?: unknown; reason?: unknown };
    if (typeof e.kind === "string") {
      const status = typeof e.status === "number" ? ` ${e.status}` : "";
      const reason = typeof e.reason === "string" && /^[A-Za-z][\w.-]{0,63}$/.test(e.reason) ? ` (${e.reason})` : "";
      return `${e.kind}${status}${reason}`;
    }
    if (error instanceof Error) return error.name;
  }
  return typeof error;
}

/** Logs `message` (a fixed text), with the error's summary when there is one, to the console and the program's log. */
export function logToProgram(level: LogLevel, message: string, ...error: [] | [unknown]): void {
  const line = error.length > 0 ? `${message}: ${errorSummary(error[0])}` : message;
  if (level === "error") console.error(line, ...error);
  else if (level === "warn") console.warn(line, ...error);
  else console.info(line);
  // A page without the program (tests, a plain browser) has nowhere else to log.
  invokeCommand("page_log", { level, message: line }).catch(() => {});
}
