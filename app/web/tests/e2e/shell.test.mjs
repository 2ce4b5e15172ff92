import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { useBrowser } from "./harness.mjs";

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

function looks(page, selector, markSelector) {
  return page.evaluate(([sel, markSel]) => {
    const e = document.querySelector(sel);
    if (!e) return null;
    const s = getComputedStyle(e);
    const r = e.getBoundingClientRect();
    // The mark's drawn shape (a nested drawing's own box is its content's).
    const mark = e.querySelector(`${markSel} rect`).getBoundingClientRect();
    return {
      visible: s.display !== "none" && s.visibility === "visible",
      box: [r.x, r.y, r.width, r.height],
      mark: [mark.x, mark.y, mark.width, mark.height].map((v) => Math.round(v * 10) / 10),
      background: s.backgroundColor,
      radius: s.borderRadius,
      shadow: s.boxShadow,
      mark_colour: getComputedStyle(e.querySelector(`${markSel} rect`)).fill,
    };
  }, [selector, markSelector]);
}

const shellVisible = (page) => page.evaluate(() => {
  const s = getComputedStyle(document.getElementById("pill-shell"));
  return s.display !== "none" && s.visibility === "visible";
});

describe("the pill drawn before the page's script", () => {
  for (const colorScheme of ["light", "dark"]) {
    it(`${colorScheme}: shows while the program has not answered, looks like the live pill at rest, and goes when it has faded in`, async () => {
      const { page, context, errors } = await openHeld({ viewport: PILL, colorScheme });
      await page.waitForFunction(() => typeof window.__answerNotes === "function");
      assert.equal(await page.locator("#root > *").count(), 0);
      const shell = await looks(page, "#pill-shell", "svg svg");
      assert.equal(shell.visible, true);

      await answerNotes(page, { state: "ready", path: "/home/user/murrelet" });
      await page.waitForSelector('.frame[data-state="pill"][data-phase="idle"] .idle-pill[aria-label]');
      await page.waitForFunction(() => getComputedStyle(document.getElementById("pill-shell")).visibility === "hidden");
      const live = await looks(page, ".idle-pill", ".pill-mark svg");
      // The frame's entrance has ended: the live pill sits where the drawn one was.
      assert.deepEqual({ ...shell, visible: true }, { ...live, visible: true });
      assert.deepEqual(errors, []);
      await context.close();
    });
  }

  it("never shows in a window taller than the pill, nor once the notes gate is up", async () => {
    const { page, context } = await openHeld({ viewport: { width: 440, height: 560 } });
    await page.waitForFunction(() => typeof window.__answerNotes === "function");
    assert.equal(await shellVisible(page), false);
    await context.close();

    const held = await openHeld({ viewport: PILL });
    await held.page.waitForFunction(() => typeof window.__answerNotes === "function");
    assert.equal(await shellVisible(held.page), true);
    await answerNotes(held.page, { state: "choose", suggested: "/home/u/murrelet", existing: false });
    await held.page.waitForSelector('.notes-gate[data-gate-state="choose"]');
    await held.page.waitForFunction(() => getComputedStyle(document.getElementById("pill-shell")).visibility === "hidden");
    assert.equal(await held.page.locator(".idle-pill").count(), 0);
    await held.context.close();
  });

  it("the page renders only once its stylesheet, which follows the drawn pill, has loaded", async () => {
    let release;
    const held = new Promise((resolve) => (release = resolve));
    const { page, context } = await browser.open({
      viewport: PILL,
      route: { match: "**/*.css", handler: (route) => held.then(() => route.continue()) },
      waitUntil: "commit",
    });
    // The page's script has arrived; a turn later it would have rendered, were it not waiting.
    await page.waitForFunction(() => {
      const entry = document.querySelector('script[type="module"]')?.src;
      return performance.getEntriesByType("resource").some((e) => e.name === entry && e.responseEnd > 0);
    });
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
    assert.equal(await shellVisible(page), true);
    assert.equal(await page.evaluate(() => document.querySelectorAll("#root > *").length + (window.__murreletFake ? 1 : 0)), 0);
    release();
    await page.waitForSelector(".idle-pill[aria-label]");
    assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector(".idle-pill")).position), "absolute");
    await context.close();
  });
});
