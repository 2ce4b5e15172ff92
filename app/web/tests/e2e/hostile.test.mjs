import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { emit, useBrowser } from "./harness.mjs";

const browser = useBrowser({ before, after });
const HOSTILE = '<img src=x onerror="window.pwned=1">';

describe("text from the program, files and the user is shown as text", () => {
  it("shows the hostile string literally in the pill, title, toasts and labels", async () => {
    for (const mode of ["pill", "expanded"]) {
      const { page, context, errors } = await browser.open({
        viewport: mode === "pill" ? { width: 200, height: 40 } : { width: 440, height: 560 },
        beforeLoad: (m) => {
          window.__hostileMode = m;
        },
        beforeLoadArg: mode,
        fakeScript: () => {
          const hostile = '<img src=x onerror="window.pwned=1">';
          return {
            answers: {
              get_window_state: { value: { mode: window.__hostileMode, corner: "bottomRight" } },
              read_pad: { value: { text: `${hostile}\nsecond line`, setAside: `/notes/${hostile}` } },
              "plugin:app|version": { value: hostile },
            },
          };
        },
      });
      await page.waitForSelector(".frame");
      await emit(page, "shortcut-unavailable", { accelerator: HOSTILE, message: `${HOSTILE} is in use. Later.` });
      await page.waitForTimeout(300);
      const pillText = await page.locator(".pill-text").textContent();
      assert.equal(pillText, HOSTILE);
      const label = await page.locator(".idle-pill").getAttribute("aria-label");
      assert.ok(label.includes(HOSTILE), label);
      if (mode === "expanded") {
        assert.equal(await page.locator(".title-text").textContent(), HOSTILE);
        const toast = await page.locator(".toast-message").textContent();
        assert.ok(toast === `${HOSTILE} is in use.` || toast.includes(`kept as ${HOSTILE}`) || toast.includes(HOSTILE), toast);
        // The waiting toast (the set-aside pad) comes back after the live one.
        await page.keyboard.press("Escape");
        await page.waitForFunction((h) => [...document.querySelectorAll(".toast-message")].some((t) => t.textContent.includes(h)), HOSTILE);
        await page.locator(".title-bar button[aria-label^='Settings']").click();
        await page.waitForSelector(".about-version");
        assert.equal(await page.locator(".about-version").textContent(), `murrelet ${HOSTILE}`);
      }
      assert.equal(await page.locator("img").count(), 0);
      assert.equal(await page.evaluate(() => window.pwned), undefined);
      assert.deepEqual(errors, []);
      await context.close();
    }
  });
});
