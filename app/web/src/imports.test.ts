// The page's folders import downwards only: a circle between modules (static,
// dynamic or type-only) means two places each need the other, and the frame is
// the one place that may reach every feature.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { describe, expect, it } from "vitest";

const SRC = resolve(import.meta.dirname);
const EXTENSIONS = ["", ".ts", ".tsx", "/index.ts", "/index.tsx"];

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return name === "locales" ? [] : sourceFiles(path);
    return /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) && !name.endsWith(".d.ts") ? [path] : [];
  });
}

/** Every relative module a file names: `import … from`, `export … from`, `import("…")`, bare `import "…"`. */
export function importedPaths(file: string, text: string): string[] {
  const found: string[] = [];
  const pattern = /(?:\bfrom\s*|\bimport\s*\(\s*|^\s*import\s+)["'](\.{1,2}\/[^"']+)["']/gm;
  for (const match of text.matchAll(pattern)) {
    const base = resolve(dirname(file), match[1]);
    const hit = EXTENSIONS.map((ext) => base + ext).find((p) => {
      try {
        return statSync(p).isFile();
      } catch {
        return false;
      }
    });
    if (hit && /\.tsx?$/.test(hit)) found.push(hit);
  }
  return found;
}

/** The circles among the modules: each strongly connected group of more than one module, or a module naming itself. */
export function circles(graph: Map<string, string[]>): string[][] {
  let index = 0;
  const order = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const groups: string[][] = [];
  const visit = (node: string) => {
    order.set(node, index);
    low.set(node, index++);
    stack.push(node);
    onStack.add(node);
    for (const next of graph.get(node) ?? []) {
      if (!order.has(next)) {
        visit(next);
        low.set(node, Math.min(low.get(node)!, low.get(next)!));
      } else if (onStack.has(next)) {
        low.set(node, Math.min(low.get(node)!, order.get(next)!));
      }
    }
    if (low.get(node) === order.get(node)) {
      const group: string[] = [];
      let member: string;
      do {
        member = stack.pop()!;
        onStack.delete(member);
        group.push(member);
      } while (member !== node);
      if (group.length > 1 || (graph.get(node) ?? []).includes(node)) groups.push(group.sort());
    }
  };
  for (const node of graph.keys()) if (!order.has(node)) visit(node);
  return groups;
}

function pageGraph(): Map<string, string[]> {
  const graph = new Map<string, string[]>();
  for (const file of sourceFiles(SRC)) graph.set(file, importedPaths(file, readFileSync(file, "utf8")));
  return graph;
}

describe("the page's imports", () => {
  it("finds a circle in a small graph, and none in a chain", () => {
    const cases: [Record<string, string[]>, string[][]][] = [
      [{ a: ["b"], b: ["c"], c: [] }, []],
      [{ a: ["b"], b: ["a"], c: ["a"] }, [["a", "b"]]],
      [{ a: ["a"] }, [["a"]]],
      [{ a: ["b"], b: ["c"], c: ["a"], d: ["e"], e: ["d"] }, [["a", "b", "c"], ["d", "e"]]],
    ];
    for (const [edges, expected] of cases) {
      const found = circles(new Map(Object.entries(edges))).sort((x, y) => x[0].localeCompare(y[0]));
      expect(found).toEqual(expected);
    }
  });

  it("reads static, dynamic, type-only and re-exporting imports", () => {
    const file = join(SRC, "frame", "AppFrame.tsx");
    const text = [
      'import type { X } from "../feedback/toasts";',
      'export { Y } from "../feedback/announcer";',
      'const lazy = () => import("../history/HistoryScreen");',
      'import "../grammar/assist.css";',
      'import { z } from "react";',
    ].join("\n");
    expect(importedPaths(file, text).map((p) => relative(SRC, p))).toEqual([
      "feedback/toasts.ts",
      "feedback/announcer.ts",
      "history/HistoryScreen.tsx",
    ]);
  });

  it("holds no circle", () => {
    const found = circles(pageGraph()).map((group) => group.map((p) => relative(SRC, p)).join(" ↔ "));
    expect(found).toEqual([]);
  });

  it("keeps the frame out of every feature: only the page's entry reaches it", () => {
    const frame = join(SRC, "frame");
    const reaching = [...pageGraph()]
      .filter(([file]) => !file.startsWith(frame + "/") && relative(SRC, file) !== "boot.tsx")
      .filter(([, targets]) => targets.some((t) => t.startsWith(frame + "/")))
      .map(([file]) => relative(SRC, file));
    expect(reaching).toEqual([]);
  });
});
