import { resolve } from "node:path";
import { build as esbuild } from "esbuild";
import { defineConfig } from "vitest/config";
import { noStandInPlugin } from "./build-tools/noStandIn.mjs";
import { noticesPlugin } from "./build-tools/notices.mjs";
import { START_SCRIPT_ID } from "./src/pillStart/startDocument";

// The stylesheet goes after the body's content: a sheet in the head holds the
// first paint back until it has loaded, and the pill drawn in index.html
// carries its own style. The document only preloads it: a sheet the document
// itself links holds every script back until it has loaded, the start script
// too, which makes the pill live. The entry script links it once the pill is
// live, and the rest of the page waits for it (src/main.tsx).
const stylesheetAfterBody = {
  name: "stylesheet-after-body",
  transformIndexHtml: {
    order: "post" as const,
    handler(html: string): string {
      const links = html.match(/\s*<link rel="stylesheet"[^>]*>/g) ?? [];
      let out = html;
      for (const link of links) out = out.replace(link, "");
      const preloads = links.map((l) => `  ${l.trim().replace('rel="stylesheet"', 'rel="preload" as="style" data-stylesheet')}\n`);
      return out.replace("</body>", `${preloads.join("")}  </body>`);
    },
  },
};

// The start pill's script is written into the document itself: waiting for a
// file of its own kept the pill from coming alive for several milliseconds
// more than the document took. It is kept there as inert text, with the entry
// script's address, and a small loader runs it once the document's pill has
// been painted (src/pillStart/startLoader.ts): read as a script, it held that
// paint back, and so did the entry script's own tag. The program's content
// security policy names both texts by their digests.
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
      const [startScript, loader] = await Promise.all([
        bundledScript("src/pillStart/startScript.ts"),
        bundledScript("src/pillStart/startLoader.ts"),
      ]);
      const kept = `<script type="text/plain" id="${START_SCRIPT_ID}" data-entry="${entryTag[1]}">${startScript}</script>`;
      // Functions, so that no "$" in the code reads as a replacement pattern.
      return html
        .replace(entryTag[0], () => "")
        .replace("</title>", () => `</title>\n    ${kept}\n    <script>${loader}</script>`);
    },
  },
};

// The program serves the build output from memory under its own scheme, so the
// entry document must stay plain: one module script, one stylesheet, no
// preload helpers injected inline (the content security policy allows no inline
// script but the start pill's two, by their digests).
export default defineConfig({
  plugins: [noticesPlugin(import.meta.dirname), stylesheetAfterBody, startScriptInline, noStandInPlugin()],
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
