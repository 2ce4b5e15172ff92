// The real checker: harper.js's linter in its own worker, with its WebAssembly
// module served beside the page. Loaded on first use so the page starts without it.
import type { CheckerComponent, CheckerFactory, Finding } from "./adapter";

export const harperChecker: CheckerFactory | null =
  typeof Worker === "undefined"
    ? null
    : async (dialect) => {
        const [{ WorkerLinter }, { slimBinary: binary }] = await Promise.all([import("harper.js"), import("harper.js/slimBinary")]);
        const linter = new WorkerLinter({ binary, dialect });
        const checker: CheckerComponent = {
          setup: () => linter.setup(),
          // Only rules this build of the checker knows are set; the rest keep its defaults.
          setLintConfig: async (settings) => {
            const current = await linter.getLintConfig();
            const next = { ...current };
            for (const [rule, on] of Object.entries(settings)) if (rule in current) next[rule] = on;
            await linter.setLintConfig(next);
          },
          importWords: (words) => linter.importWords(words),
          clearWords: () => linter.clearWords(),
          setDialect: (d) => linter.setDialect(d),
          lint: async (text) => {
            const lints = await linter.lint(text, { language: "markdown" });
            return lints.map((l): Finding => {
              const span = l.span();
              const finding: Finding = {
                kind: l.lint_kind(),
                span: { start: span.start, end: span.end },
                problem: l.get_problem_text(),
                message: l.message(),
                suggestions: l.suggestions().map((s) => ({ kind: Number(s.kind()), text: s.get_replacement_text() })),
              };
              l.free();
              return finding;
            });
          },
          isLikelyEnglish: (text) => linter.isLikelyEnglish(text),
          dispose: () => linter.dispose(),
        };
        return checker;
      };
