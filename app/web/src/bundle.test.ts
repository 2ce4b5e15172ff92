// The page's production build as the program embeds it: no stand-in bridge.
import { resolve } from "node:path";
import { build, type Rollup } from "vite";
import { describe, expect, it } from "vitest";
import { standInChunks } from "../build-tools/noStandIn.mjs";

const ROOT = resolve(import.meta.dirname, "..");

describe("the production build", () => {
  it("names the chunks that hold the stand-in bridge", () => {
    const chunk = (fileName: string, ...ids: string[]) => ({ type: "chunk", fileName, modules: Object.fromEntries(ids.map((id) => [id, {}])) });
    expect(standInChunks({ a: chunk("a.js", `${ROOT}/src/boot.tsx`), css: { type: "asset", fileName: "index.css" } })).toEqual([]);
    expect(standInChunks({ a: chunk("a.js", `${ROOT}/src/boot.tsx`), f: chunk("f.js", `${ROOT}/src/bridge/fake.ts`, `${ROOT}/src/bridge/host.ts`) })).toEqual(["f.js"]);
  });

  it("carries no stand-in bridge", { timeout: 300_000 }, async () => {
    // Built as the program's build runs it: the test runner's own NODE_ENV would make it a development build.
    const previous = process.env.NODE_ENV;
    process.env.NODE_ENV = "production";
    let result: Awaited<ReturnType<typeof build>>;
    try {
      result = await build({ root: ROOT, mode: "production", logLevel: "silent", build: { write: false } });
    } finally {
      process.env.NODE_ENV = previous;
    }
    const outputs = (Array.isArray(result) ? result : [result]) as Rollup.RollupOutput[];
    const files = outputs.flatMap((o) => o.output);
    const chunks = files.filter((f): f is Rollup.OutputChunk => f.type === "chunk");
    expect(chunks.some((c) => Object.keys(c.modules).some((id) => id.endsWith("/src/boot.tsx")))).toBe(true);
    expect(chunks.flatMap((c) => Object.keys(c.modules)).filter((id) => id.includes("/src/bridge/fake"))).toEqual([]);
    // Nothing reads the tests' script of answers either: the branch that installs the stand-in is gone.
    expect(chunks.filter((c) => c.code.includes("__murreletFakeScript")).map((c) => c.fileName)).toEqual([]);
  });
});
