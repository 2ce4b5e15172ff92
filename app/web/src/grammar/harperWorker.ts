// The grammar checker's own thread: harper.js's linter over WebAssembly,
// answering with plain findings. The page's thread never loads the 16 MB
// module nor turns each finding out of it, so a check costs it nothing but
// the messages.
import { LocalLinter, type Lint } from "harper.js";
import { slimBinary } from "harper.js/slimBinary";
import type { Finding } from "./adapter";

export interface CheckerRequest {
  id: number;
  op: "start" | "setLintConfig" | "importWords" | "clearWords" | "setDialect" | "lint" | "isLikelyEnglish" | "dispose";
  arg?: unknown;
}

export type CheckerReply = { id: number; value: unknown } | { id: number; error: string };

function plain(lint: Lint): Finding {
  const span = lint.span();
  const finding: Finding = {
    kind: lint.lint_kind(),
    span: { start: span.start, end: span.end },
    problem: lint.get_problem_text(),
    message: lint.message(),
    suggestions: lint.suggestions().map((s) => ({ kind: Number(s.kind()), text: s.get_replacement_text() })),
  };
  lint.free();
  return finding;
}

const scope = self as unknown as { onmessage: ((e: MessageEvent) => void) | null; postMessage(message: unknown): void };
let linter: LocalLinter | null = null;

async function answer({ op, arg }: CheckerRequest): Promise<unknown> {
  if (op === "start") {
    linter = new LocalLinter({ binary: slimBinary, dialect: arg as number });
    return linter.setup();
  }
  if (!linter) throw new Error("the checker was not started");
  switch (op) {
    case "setLintConfig": {
      // Only rules this build of the checker knows are set; the rest keep its defaults.
      const current = await linter.getLintConfig();
      const next = { ...current };
      for (const [rule, on] of Object.entries(arg as Record<string, boolean | null>)) if (rule in current) next[rule] = on;
      return linter.setLintConfig(next);
    }
    case "importWords":
      return linter.importWords(arg as string[]);
    case "clearWords":
      return linter.clearWords();
    case "setDialect":
      return linter.setDialect(arg as number);
    case "lint":
      return (await linter.lint(arg as string, { language: "markdown" })).map(plain);
    case "isLikelyEnglish":
      return linter.isLikelyEnglish(arg as string);
    case "dispose":
      return linter.dispose();
  }
}

// One request at a time, in the order sent.
let queue: Promise<unknown> = Promise.resolve();
scope.onmessage = (e: MessageEvent<CheckerRequest>) => {
  const request = e.data;
  queue = queue.then(() =>
    answer(request).then(
      (value) => scope.postMessage({ id: request.id, value } satisfies CheckerReply),
      (error: unknown) => scope.postMessage({ id: request.id, error: String(error) } satisfies CheckerReply),
    ),
  );
};
