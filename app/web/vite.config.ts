import { defineConfig } from "vitest/config";
import { noStandInPlugin } from "./build-tools/noStandIn.mjs";
import { noticesPlugin } from "./build-tools/notices.mjs";

// The stylesheet goes after the body's content: a sheet in the head holds the
// first paint back until it has loaded, and the pill drawn in index.html
// carries its own style. The page's script waits for the sheet (src/main.tsx).
const stylesheetAfterBody = {
  name: "stylesheet-after-body",
  transformIndexHtml: {
    order: "post" as const,
    handler(html: string): string {
      const links = html.match(/\s*<link rel="stylesheet"[^>]*>/g) ?? [];
      let out = html;
      for (const link of links) out = out.replace(link, "");
      return out.replace("</body>", `${links.map((l) => `  ${l.trim()}\n`).join("")}  </body>`);
    },
  },
};

// The program serves the build output from memory under its own scheme, so the
// entry document must stay plain: one module script, one stylesheet, no
// preload helpers injected inline (the content security policy forbids inline
// scripts).
export default defineConfig({
  plugins: [noticesPlugin(import.meta.dirname), stylesheetAfterBody, noStandInPlugin()],
  esbuild: { jsx: "automatic" },
  server: { port: 1420, strictPort: true },
  // The grammar checker's thread is a module, as it finds its WebAssembly beside itself.
  worker: { format: "es" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    cssCodeSplit: false,
    modulePreload: false,
    assetsInlineLimit: 0,
    rollupOptions: {
      onwarn(warning, warn) {
        // The primitives mark themselves as client components; a page has no server side.
        if (warning.code === "MODULE_LEVEL_DIRECTIVE") return;
        warn(warning);
      },
      output: {
        // A language's tables are named after it ("de-app-….js") so that a
        // look at the output, or a test blocking one language, can find them.
        chunkFileNames(chunk) {
          const table = chunk.facadeModuleId?.match(/locales\/([^/]+)\/([^/]+)\.json$/);
          return table ? `assets/${table[1]}-${table[2]}-[hash].js` : "assets/[name]-[hash].js";
        },
      },
    },
  },
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    environment: "node",
  },
});
