import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { callsOf, useBrowser } from "./harness.mjs";

const browser = useBrowser({ before, after });
const PILL = { width: 200, height: 40 };

// The notes status is held back until the test answers it, as a busy program would.
function openHeld(options) {
  return browser.open({
    ...options,
    fakeScript: () => ({
      answers: {
        notes_status: () =>
          new Promise((resolve) => {
            window.__answerNotes = resolve;
          }),
      },
    }),
  });
}

const answerNotes = (page, status) =>
  page.waitForFunction(() => typeof window.__answerNotes === "function").then(() => page.evaluate((s) => window.__answerNotes(s), status));

function looks(page, selector) {
  return page.evaluate((sel) => {
    const e = document.querySelector(sel);
    if (!e) return null;
    const s = getComputedStyle(e);
    const r = e.getBoundingClientRect();
    const rect = e.querySelector(".pill-mark svg rect");
    const mark = rect.getBoundingClientRect();
    return {
      box: [r.x, r.y, r.width, r.height],
      mark: [mark.x, mark.y, mark.width, mark.height].map((v) => Math.round(v * 10) / 10),
      background: s.backgroundColor,
      radius: s.borderRadius,
      shadow: s.boxShadow,
      mark_colour: getComputedStyle(rect).fill,
      text: e.querySelector(".pill-text").textContent,
      kind: e.querySelector(".pill-text").dataset.kind ?? null,
      count: e.querySelector(".pill-count")?.textContent ?? null,
    };
  }, selector);
}

/** Opens the pill with the page's main script held back until `release()`. */
async function openBootHeld(options) {
  let release;
  const held = new Promise((resolve) => (release = resolve));
  const opened = await browser.open({
    viewport: PILL,
    ...options,
    route: { match: "**/assets/boot-*.js", handler: (route) => held.then(() => route.continue()) },
    waitUntil: "commit",
  });
  return { ...opened, release };
}

const startVisible = (page) =>
  page.evaluate(() => {
    const e = document.getElementById("pill-start");
    if (!e) return false;
    const s = getComputedStyle(e);
    return s.display !== "none" && s.visibility === "visible";
  });

describe("the pill from the page's start script", () => {
  for (const colorScheme of ["light", "dark"]) {
    it(`${colorScheme}: shows the pad's text before the page's script, and the page's pill takes its place looking the same`, async () => {
      const { page, context, errors, release } = await openBootHeld({
        colorScheme,
        fakeScript: () => ({ answers: { read_pad: { value: { text: "# Groceries\n\nmilk and bread", setAside: null } } } }),
      });
      await page.waitForFunction(() => document.querySelector("#pill-start .pill-text")?.textContent !== "");
      await page.waitForFunction(() => document.fonts.status === "loaded" && [...document.styleSheets].some((s) => s.href));
      assert.equal(await startVisible(page), true);
      assert.equal(await page.locator("#root > *").count(), 0);
      assert.equal(await page.evaluate(() => performance.getEntriesByName("live-pill").length), 1);
      const early = await looks(page, "#pill-start .idle-pill");
      assert.equal(early.text, "Groceries");
      assert.equal(early.kind, "preview");
      assert.equal(early.count, "5");
      assert.equal(await page.locator("#pill-start .idle-pill").getAttribute("aria-label"), "murrelet. Groceries, 5 words. Expand");

      release();
      await page.waitForSelector("#pill-start", { state: "detached" });
      // One pill, the page's, where the start pill was and with the same face.
      assert.equal(await page.locator(".idle-pill").count(), 1);
      const live = await looks(page, ".frame .idle-pill");
      assert.deepEqual(live, early);
      assert.equal(await page.locator(".frame").getAttribute("data-phase"), "idle");
      assert.equal((await callsOf(page, "read_pad")).length, 1);
      assert.deepEqual(errors, []);
      await context.close();
    });
  }

  it("gets its shadow once it shows its text, with the page's script and stylesheet still held back", async () => {
    let release;
    const held = new Promise((resolve) => (release = resolve));
    const { page, context, errors } = await browser.open({
      viewport: PILL,
      route: { match: "**/assets/{boot-*.js,style-*.css}", handler: (route) => held.then(() => route.continue()) },
      waitUntil: "commit",
      fakeScript: () => ({ answers: { read_pad: { value: { text: "milk and bread", setAside: null } } } }),
    });
    await page.waitForFunction(() => document.querySelector("#pill-start .pill-text")?.textContent === "milk and bread");
    // The blurred layer follows the frame that shows the text; the start pill's own rules draw it.
    await page.waitForFunction(() => getComputedStyle(document.querySelector("#pill-start .idle-pill")).boxShadow.includes(" 16px "));
    assert.equal(await page.evaluate(() => [...document.styleSheets].some((sheet) => sheet.href)), false);
    release();
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("takes a click before the page's script has loaded and expands once it has", async () => {
    const { page, context, errors, release } = await openBootHeld({});
    await page.waitForFunction(() => document.querySelector("#pill-start .pill-text")?.dataset.kind === "empty");
    assert.equal(await page.locator("#pill-start .pill-text").textContent(), "Empty");
    await page.locator("#pill-start .idle-pill").click();
    assert.equal(await page.locator("#pill-start").getAttribute("data-expand-pending"), "");
    assert.deepEqual(await callsOf(page, "set_mode"), []);
    release();
    await page.waitForFunction(() => window.__murreletFake.callsOf("set_mode").length > 0);
    assert.deepEqual(await callsOf(page, "set_mode"), [{ mode: "expanded" }]);
    assert.equal(await page.locator("#pill-start").count(), 0);
    assert.deepEqual(errors, []);
    await context.close();
  });

  // The page's pill may take over between a press on the start pill and its release.
  for (const { name, finish, expanded, drags } of [
    { name: "a release there is still a click", finish: (page) => page.mouse.up(), expanded: [{ mode: "expanded" }], drags: 0 },
    {
      name: "a move there still drags, without expanding",
      finish: async (page) => {
        await page.mouse.move(140, 20);
        await page.waitForFunction(() => window.__murreletFake.callsOf("plugin:window|start_dragging").length === 1);
        await page.mouse.up();
      },
      expanded: [],
      drags: 1,
    },
    {
      // A release the pill does not see (another element took it) still ends the press.
      name: "a release elsewhere ends it, without expanding",
      finish: (page) => page.evaluate(() => document.body.dispatchEvent(new PointerEvent("pointerup", { bubbles: true }))),
      expanded: [],
      drags: 0,
    },
  ]) {
    it(`a press held while the page's pill gets ready: ${name}`, async () => {
      const { page, context, errors, release } = await openBootHeld({});
      await page.waitForFunction(() => document.querySelector("#pill-start .pill-text")?.dataset.kind === "empty");
      await page.mouse.move(100, 20);
      await page.mouse.down();
      release();
      await page.waitForSelector('.frame[data-phase="idle"] .idle-pill');
      // Past the latest the page's pill would have taken over: the pressed one stays under the pointer.
      await page.waitForTimeout(600);
      assert.equal(await page.locator("#pill-start").count(), 1);
      await finish(page);
      await page.waitForSelector("#pill-start", { state: "detached" });
      if (expanded.length) await page.waitForFunction(() => window.__murreletFake.callsOf("set_mode").length > 0);
      assert.deepEqual(await callsOf(page, "set_mode"), expanded);
      assert.equal((await callsOf(page, "plugin:window|start_dragging")).length, drags);
      assert.deepEqual(errors, []);
      await context.close();
    });
  }

  it("a dwell it kept for the page is taken back by a press, so a drag ends with no expansion", async () => {
    const { page, context, errors, release } = await openBootHeld({
      // The last run's pill hovered to expand.
      beforeLoad: () =>
        localStorage.setItem("murrelet.pillLook", JSON.stringify({ theme: "system", pillColor: "default", hoverToExpand: true, hoverDwellMs: 100 })),
      fakeScript: () => ({ answers: { load_settings_retrying: { value: { hoverToExpand: true, hoverDwellMs: 100 } } } }),
    });
    await page.waitForFunction(() => document.querySelector("#pill-start .pill-text")?.dataset.kind === "empty");
    // A pill under a resting pointer waits for a move, then dwells; its expansion waits for the page.
    await page.mouse.move(100, 20);
    await page.mouse.move(110, 20);
    await page.mouse.move(120, 20);
    await page.waitForSelector("#pill-start[data-expand-pending]");
    await page.mouse.down();
    assert.equal(await page.locator("#pill-start").getAttribute("data-expand-pending"), null);
    await page.mouse.move(140, 20);
    await page.waitForFunction(() => window.__murreletFake.callsOf("plugin:window|start_dragging").length === 1);
    await page.mouse.up();
    release();
    await page.waitForSelector("#pill-start", { state: "detached" });
    await page.waitForSelector('.frame[data-phase="idle"] .idle-pill');
    assert.deepEqual(await callsOf(page, "set_mode"), []);
    assert.deepEqual(errors, []);
    await context.close();
  });

  // The program serves the document with the pad carried in it, as a data block before the body ends.
  const carryPad = (pad) => ({
    match: (url) => url.pathname === "/" || url.pathname === "/index.html",
    handler: async (route) => {
      const response = await route.fetch();
      const block = `<script type="application/json" id="start-state">${JSON.stringify({ pad }).replace(/</g, "\\u003c")}</script>`;
      await route.fulfill({ response, body: (await response.text()).replace("</body>", `${block}</body>`) });
    },
  });

  for (const [status, gate] of [
    [{ state: "ready", path: "/home/u/murrelet" }, null],
    [{ state: "choose", suggested: "/home/u/murrelet", existing: false }, "choose"],
  ]) {
    it(`shows the pad carried in the document before any answer, and reads the pad only for a ready folder (${status.state})`, async () => {
      const { page, context, errors } = await browser.open({
        viewport: PILL,
        route: carryPad("# Groceries </script>\n\nmilk and bread"),
        waitUntil: "commit",
        fakeScript: () => ({
          answers: {
            notes_status: () => new Promise((resolve) => (window.__answerNotes = resolve)),
            read_pad: { value: { text: "# Groceries </script>\n\nmilk and bread", setAside: null } },
          },
        }),
      });
      await page.waitForFunction(() => typeof window.__answerNotes === "function");
      await page.waitForFunction(() => performance.getEntriesByName("live-pill").length === 1);
      // Shown while the notes status is still unanswered, and the block has left the document.
      assert.equal(await page.locator("#pill-start .pill-text").textContent(), "Groceries </script>");
      assert.equal(await page.locator("#pill-start .pill-count").textContent(), "6");
      assert.equal(await page.locator("#start-state").count(), 0);
      assert.deepEqual(await callsOf(page, "read_pad"), []);

      await answerNotes(page, status);
      if (gate) {
        await page.waitForSelector(`.notes-gate[data-gate-state="${gate}"]`);
        assert.equal(await startVisible(page), false);
        assert.deepEqual(await callsOf(page, "read_pad"), []);
      } else {
        await page.waitForSelector("#pill-start", { state: "detached" });
        assert.equal(await page.locator(".frame .idle-pill .pill-text").textContent(), "Groceries </script>");
        assert.equal((await callsOf(page, "read_pad")).length, 1);
      }
      assert.deepEqual(errors, []);
      await context.close();
    });
  }

  it("never shows in a window taller than the pill, nor once the notes gate is up", async () => {
    const { page, context } = await openHeld({ viewport: { width: 440, height: 560 } });
    await page.waitForFunction(() => typeof window.__answerNotes === "function");
    assert.equal(await startVisible(page), false);
    await context.close();

    const held = await openHeld({ viewport: PILL });
    await held.page.waitForFunction(() => typeof window.__answerNotes === "function");
    assert.equal(await startVisible(held.page), true);
    await answerNotes(held.page, { state: "choose", suggested: "/home/u/murrelet", existing: false });
    await held.page.waitForSelector('.notes-gate[data-gate-state="choose"]');
    assert.equal(await startVisible(held.page), false);
    // The pad waits for a ready folder.
    assert.deepEqual(await callsOf(held.page, "read_pad"), []);
    await held.context.close();
  });

  it("reads no script and asks for none of the page's files before its pill's first frame", async () => {
    const { page, context, errors } = await browser.open({
      viewport: PILL,
      // Runs as the document starts: its frame callback comes first in the first frame.
      beforeLoad: () => {
        requestAnimationFrame(() => {
          window.__firstFrame = performance.now();
          // The start script leaves its functions on the window as it runs.
          window.__startScriptRanBeforeFrame = window.__murreletStartPill !== undefined;
        });
      },
    });
    await page.waitForSelector(".frame .idle-pill");
    const seen = await page.evaluate(() => ({
      startScriptRanBeforeFrame: window.__startScriptRanBeforeFrame,
      requestsBeforeFrame: performance
        .getEntriesByType("resource")
        .filter((e) => e.startTime < window.__firstFrame)
        .map((e) => new URL(e.name).pathname)
        // The browser's own fetch of a tab icon (its guess, or the document's icon link):
        // made by the browser at a time of its choosing, never holding up a frame.
        .filter((path) => path !== "/favicon.ico" && path !== "/favicon.svg"),
      pageFiles: performance.getEntriesByType("resource").some((e) => new URL(e.name).pathname.endsWith(".css")),
    }));
    assert.deepEqual(seen, { startScriptRanBeforeFrame: false, requestsBeforeFrame: [], pageFiles: true });
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("the page renders only once its stylesheet, which follows the pill, has loaded", async () => {
    let release;
    const held = new Promise((resolve) => (release = resolve));
    const { page, context } = await browser.open({
      viewport: PILL,
      route: { match: "**/*.css", handler: (route) => held.then(() => route.continue()) },
      waitUntil: "commit",
    });
    // The page's script has arrived; a turn later it would have rendered, were it not waiting.
    await page.waitForFunction(() => {
      const entry = document.querySelector('script[type="module"][src]')?.src;
      return performance.getEntriesByType("resource").some((e) => e.name === entry && e.responseEnd > 0);
    });
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
    assert.equal(await startVisible(page), true);
    assert.equal(await page.locator("#root > *").count(), 0);
    release();
    await page.waitForSelector("#pill-start", { state: "detached" });
    assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector(".frame .idle-pill")).position), "absolute");
    await context.close();
  });
});
