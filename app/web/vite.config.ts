import { resolve } from "node:path";
import { build as esbuild } from "esbuild";
import { defineConfig } from "vitest/config";
import { noStandInPlugin } from "./build-tools/noStandIn.mjs";
import { noticesPlugin } from "./build-tools/notices.mjs";
import { START_SCRIPT_ID } from "./src/pillStart/startDocument";

// The start pill's script is written into the document itself: waiting for a
// file of its own kept the pill from coming alive for several milliseconds
// more than the document took. It is kept there as inert text, and a small
// loader runs it once the document's pill has been painted
// (src/pillStart/startLoader.ts): read as a script, it held that paint back,
// and so did the entry script's own tag and the stylesheet's. The program's
// content security policy names both texts by their digests.
//
// The document names the entry script and the stylesheet on that inert
// element, and the start script requests them. The stylesheet is only
// preloaded there: a sheet in the head holds the first paint back until it
// has loaded (the pill drawn in index.html carries its own style), and one the
// document links holds every script back, the start script too. The entry
// script links it once the pill is live, and the rest of the page waits for
// it (src/main.tsx).
async function bundledScript(entry: string): Promise<string> {
  const built = await esbuild({
    entryPoints: [resolve(import.meta.dirname, entry)],
    bundle: true,
    write: false,
    format: "iife",
    minify: true,
    target: "es2022",
    legalComments: "none",
    logLevel: "warning",
  });
  const code = built.outputFiles[0].text.trim();
  // Such text would end the script element early or hide the rest of it.
  if (/<\/script|<!--/i.test(code)) throw new Error(`${entry} holds text that would end it in the document`);
  return code;
}

const startScriptInline = {
  name: "start-script-inline",
  apply: "build" as const,
  transformIndexHtml: {
    order: "post" as const,
    async handler(html: string): Promise<string> {
      const entryTag = /\s*<script type="module" crossorigin src="([^"]+)"><\/script>/.exec(html);
      if (!entryTag) throw new Error("the document has no entry script to load after the first paint");
      const sheetTags = [...html.matchAll(/\s*<link rel="stylesheet" crossorigin href="([^"]+)">/g)];
      const [startScript, loader] = await Promise.all([
        bundledScript("src/pillStart/startScript.ts"),
        bundledScript("src/pillStart/startLoader.ts"),
      ]);
      const sheets = sheetTags.map((tag) => tag[1]).join(" ");
      const kept = `<script type="text/plain" id="${START_SCRIPT_ID}" data-entry="${entryTag[1]}" data-stylesheets="${sheets}">${startScript}</script>`;
      // Functions, so that no "$" in the code reads as a replacement pattern.
      let out = html.replace(entryTag[0], () => "");
      for (const tag of sheetTags) out = out.replace(tag[0], () => "");
      if (/<link rel="stylesheet"/.test(out)) throw new Error("the document links a stylesheet the start script does not load");
      return out.replace("</title>", () => `</title>\n    ${kept}\n    <script>${loader}</script>`);
    },
  },
};

// The program serves the build output from memory under its own scheme, so the
// entry document must stay plain: one module script, one stylesheet, no
// preload helpers injected inline (the content security policy allows no inline
// script but the start pill's two, by their digests).
export default defineConfig({
  plugins: [noticesPlugin(import.meta.dirname), startScriptInline, noStandInPlugin()],
  esbuild: { jsx: "automatic" },
  server: { port: 1420, strictPort: true },
  // The WebP encoder finds its WebAssembly beside its own module, which the
  // development server's dependency bundling would move away from it.
  optimizeDeps: { exclude: ["@jsquash/webp"] },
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
