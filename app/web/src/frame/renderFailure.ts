/** What the program is told about a render failure: a name and the frame lines of the stacks. */
export function renderFailureReport(error: unknown, componentStack: string | null | undefined): { name: string; stack: string | null } {
  let name: string;
  if (error instanceof Error) name = error.name || "Error";
  else if (error === null) name = "null";
  else if (typeof error === "object") name = (error as object).constructor?.name ?? "Object";
  else name = typeof error;
  const errorStack = error instanceof Error && typeof error.stack === "string" ? error.stack : "";
  const lines = `${errorStack}\n${componentStack ?? ""}`
    .split("\n")
    .filter((line) => /^\s*(at |in )/.test(line));
  return { name, stack: lines.length > 0 ? lines.join("\n") : null };
}
