// The real checker: harper.js's linter in a thread of its own (harperWorker.ts),
// with its WebAssembly module served beside the page. Started on first use so
// the page starts without it.
import type { CheckerComponent, CheckerFactory } from "./adapter";
import type { CheckerReply, CheckerRequest } from "./harperWorker";

export const harperChecker: CheckerFactory | null =
  typeof Worker === "undefined"
    ? null
    : async (dialect) => {
        const worker = new Worker(new URL("./harperWorker.ts", import.meta.url), { type: "module" });
        const waiting = new Map<number, { resolve: (v: unknown) => void; reject: (e: Error) => void }>();
        let next = 0;
        worker.onmessage = (e: MessageEvent<CheckerReply>) => {
          const reply = e.data;
          const call = waiting.get(reply.id);
          if (!call) return;
          waiting.delete(reply.id);
          if ("error" in reply) call.reject(new Error(reply.error));
          else call.resolve(reply.value);
        };
        worker.onerror = (e) => {
          for (const call of waiting.values()) call.reject(new Error(`the grammar checker's thread failed: ${e.message}`));
          waiting.clear();
        };
        const ask = <T,>(op: CheckerRequest["op"], arg?: unknown) =>
          new Promise<T>((resolve, reject) => {
            const id = next++;
            waiting.set(id, { resolve: resolve as (v: unknown) => void, reject });
            worker.postMessage({ id, op, arg } satisfies CheckerRequest);
          });
        const checker: CheckerComponent = {
          setup: () => ask("start", dialect),
          setLintConfig: (settings) => ask("setLintConfig", settings),
          importWords: (words) => ask("importWords", words),
          clearWords: () => ask("clearWords"),
          setDialect: (d) => ask("setDialect", d),
          lint: (text) => ask("lint", text),
          isLikelyEnglish: (text) => ask("isLikelyEnglish", text),
          dispose: async () => {
            await ask("dispose").catch(() => {});
            worker.terminate();
          },
        };
        return checker;
      };
