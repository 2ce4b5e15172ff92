// Serves the built page on loopback and drives Debian's Chromium with it.
import { createHash } from "node:crypto";
import { createServer } from "node:http";
import { readFileSync, existsSync, statSync } from "node:fs";
import { extname, join, normalize, resolve, sep } from "node:path";
import { chromium } from "playwright-core";

// The tests build the page into their own folder so that a build of the
// program running at the same time cannot swap files under them.
const DIST = resolve(import.meta.dirname, "../..", process.env.MURRELET_WEB_DIST ?? "dist");
const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".json": "application/json",
  ".woff2": "font/woff2",
  ".wasm": "application/wasm",
};
// The same policy the program applies to the embedded page.
const POLICY =
  "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; " +
  "script-src 'self' 'wasm-unsafe-eval' blob:; worker-src 'self' blob:; child-src 'self' blob:; " +
  "media-src 'self' blob:; connect-src 'self' blob:";

// As the program does, the document's own inline scripts that run (no source,
// not a data block) are named by their digests, and no other may run.
function policyFor(document) {
  const sources = [];
  for (const [, attributes, text] of document.matchAll(/<script([^>]*)>([\s\S]*?)<\/script>/g)) {
    if (attributes.includes("src=") || attributes.includes("application/json")) continue;
    sources.push(`'sha256-${createHash("sha256").update(text).digest("base64")}'`);
  }
  return POLICY.replace("script-src 'self'", ["script-src 'self'", ...sources].join(" "));
}

export const KIT_FIXTURE = resolve(import.meta.dirname, "../../node_modules/.e2e-kit");

export async function startServer(root = DIST) {
  const DIST = root;
  if (!existsSync(join(DIST, "index.html"))) throw new Error(`build the page first (nothing in ${DIST})`);
  const server = createServer((req, res) => {
    const url = new URL(req.url ?? "/", "http://localhost");
    let path = normalize(join(DIST, decodeURIComponent(url.pathname)));
    if (!path.startsWith(DIST + sep) && path !== DIST) {
      res.writeHead(403).end();
      return;
    }
    if (!existsSync(path) || statSync(path).isDirectory()) path = join(DIST, "index.html");
    const body = readFileSync(path);
    res.writeHead(200, {
      "content-type": TYPES[extname(path)] ?? "application/octet-stream",
      "content-security-policy": extname(path) === ".html" ? policyFor(body.toString("utf8")) : POLICY,
    });
    res.end(body);
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}/`, close: () => new Promise((ok) => server.close(ok)) };
}

export async function launchBrowser() {
  // Playwright starts Chromium with a new empty --user-data-dir of its own
  // (it refuses one passed in the arguments) and removes it on close.
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  return {
    browser,
    close: () => browser.close(),
  };
}

/**
 * Opens the page with a fake bridge. `fakeScript` runs in the page before the
 * page's own script and returns the fake's script (answers by command name).
 */
export async function openPage(browser, url, options = {}) {
  const context = await browser.newContext({
    viewport: options.viewport ?? { width: 440, height: 560 },
    colorScheme: options.colorScheme ?? "light",
    reducedMotion: options.reducedMotion ?? "no-preference",
    locale: options.locale ?? "en-US",
  });
  if (options.blockRequests) await context.route(options.blockRequests, (route) => route.abort());
  if (options.route) await context.route(options.route.match, options.route.handler);
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  page.on("dialog", (dialog) => {
    errors.push(`unexpected dialog: ${dialog.message()}`);
    void dialog.dismiss();
  });
  if (options.clock) await page.clock.install({ time: options.clock });
  if (options.beforeLoad) await page.addInitScript(options.beforeLoad, options.beforeLoadArg ?? null);
  if (options.fakeScript) {
    await page.addInitScript(`window.__murreletFakeScript = (${options.fakeScript.toString()})();`);
  }
  await page.goto(url, { waitUntil: options.waitUntil ?? "load" });
  return { page, context, errors };
}

/** Calls of one command the fake has seen. */
export function callsOf(page, cmd) {
  return page.evaluate((name) => window.__murreletFake.callsOf(name).map((c) => c.args), cmd);
}

export function emit(page, event, payload = null) {
  return page.evaluate(([name, body]) => window.__murreletFake.emit(name, body), [event, payload]);
}

export function waitForCall(page, cmd, count = 1) {
  return page.waitForFunction(([name, n]) => window.__murreletFake?.callsOf(name).length >= n, [cmd, count]);
}

/**
 * The screen point at the middle of the character `offset` into the first
 * `needle` the pad shows, for a click where a user would make it.
 */
export function pointInPadText(page, needle, offset = 1) {
  return page.evaluate(
    ([n, k]) => {
      const walker = document.createTreeWalker(document.querySelector(".cm-content"), NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const i = node.textContent.indexOf(n);
        if (i < 0) continue;
        const range = document.createRange();
        range.setStart(node, i + k);
        range.setEnd(node, i + k + 1);
        const r = range.getBoundingClientRect();
        return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
      }
      throw new Error(`${n} is not on screen`);
    },
    [needle, offset],
  );
}

/** One server and one browser for a test file. */
export function useBrowser(hooks) {
  const state = {};
  hooks.before(async () => {
    state.server = await startServer();
    state.chrome = await launchBrowser();
  });
  hooks.after(async () => {
    await state.chrome?.close();
    await state.server?.close();
  });
  return {
    open: (options) => openPage(state.chrome.browser, state.server.url, options),
  };
}
