import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { callsOf, useBrowser, waitForCall } from "./harness.mjs";

const browser = useBrowser({ before, after });
const surface = (page, selector = ".window-panel") =>
  page.evaluate((s) => getComputedStyle(document.querySelector(s)).backgroundColor, selector);

describe("themes and palettes", () => {
  it("follows a dark system, and the theme setting overrides it", async () => {
    const dark = await browser.open({
      colorScheme: "dark",
      fakeScript: () => ({ answers: { get_window_state: { value: { mode: "expanded", corner: "bottomRight" } } } }),
    });
    await dark.page.waitForSelector(".window-panel");
    assert.equal(await surface(dark.page), "rgb(35, 36, 30)");
    await dark.context.close();

    const forcedLight = await browser.open({
      colorScheme: "dark",
      fakeScript: () => ({
        answers: {
          get_window_state: { value: { mode: "expanded", corner: "bottomRight" } },
          load_settings_retrying: { value: { theme: "light" } },
        },
      }),
    });
    await forcedLight.page.waitForFunction(() => document.documentElement.dataset.theme === "light");
    assert.equal(await surface(forcedLight.page), "rgb(251, 251, 249)");
    await forcedLight.context.close();

    const forcedDark = await browser.open({
      colorScheme: "light",
      fakeScript: () => ({ answers: { load_settings_retrying: { value: { theme: "dark", pillColor: "sage" } } } }),
    });
    await forcedDark.page.waitForFunction(() => document.documentElement.dataset.theme === "dark");
    await forcedDark.page.waitForSelector('[data-pill-color="sage"]');
    // The palette changes the pill only, in its dark row.
    assert.equal(
      await forcedDark.page.locator(".idle-pill").evaluate((el) => getComputedStyle(el).getPropertyValue("--color-raised").trim()),
      "#283c33",
    );
    assert.equal(
      await forcedDark.page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--color-raised").trim()),
      "#32332b",
    );
    await forcedDark.context.close();
  });
});

describe("reduced motion", () => {
  it("animations run for 1 ms and the toast shows at once", async () => {
    const { page, context } = await browser.open({
      reducedMotion: "reduce",
      fakeScript: () => ({ answers: { get_window_state: { value: { mode: "expanded", corner: "bottomRight" } }, shortcuts_need_focus: { value: true } } }),
    });
    const toast = page.locator(".toast");
    await toast.waitFor();
    const duration = await toast.evaluate((el) => getComputedStyle(el).animationDuration);
    assert.equal(duration, "0.001s");
    assert.equal(await page.locator(".toast-timer").count(), 0);
    await context.close();
  });
});

describe("Arabic", () => {
  it("switches the document to right to left, isolates English values and relabels the tray", async () => {
    const { page, context } = await browser.open({
      viewport: { width: 200, height: 40 },
      fakeScript: () => ({
        answers: {
          load_settings_retrying: { value: { appLanguage: "ar" } },
          read_pad: { value: { text: "Groceries list", setAside: null } },
        },
      }),
    });
    await page.waitForFunction(() => document.documentElement.dir === "rtl");
    assert.equal(await page.getAttribute("html", "lang"), "ar");
    assert.equal(await page.evaluate(() => localStorage.getItem("murrelet.locale")), "ar");
    // The page's own pill: the start pill, in the document until the handover, shows the pad first.
    await page.waitForFunction(() => document.querySelector(".frame .idle-pill")?.getAttribute("aria-label").includes("Groceries"));
    const label = await page.locator(".frame .idle-pill").getAttribute("aria-label");
    assert.ok(label.includes("\u2068Groceries list\u2069"), JSON.stringify(label));
    await page.waitForFunction(() => window.__murreletFake.callsOf("set_native_labels").some((c) => c.args.labels.trayQuit === "إنهاء"));
    const labels = (await callsOf(page, "set_native_labels")).at(-1).labels;
    assert.equal(labels.trayOpen, "فتح murrelet");
    assert.equal(labels.windowGone.startsWith("توقفت نافذة murrelet"), true);
    await context.close();
  });

  it("with the choice system, a change of the system's languages switches the interface", async () => {
    const { page, context } = await browser.open({ viewport: { width: 200, height: 40 } });
    await waitForCall(page, "load_settings_retrying");
    await page.waitForSelector(".idle-pill");
    assert.equal(await page.getAttribute("html", "dir"), "ltr");
    await page.evaluate(() => {
      window.__MURRELET_SYSTEM_LANGUAGES__ = ["ar-EG", "en-US"];
      window.dispatchEvent(new Event("languagechange"));
    });
    await page.waitForFunction(() => document.documentElement.dir === "rtl");
    assert.equal(await page.locator(".pill-text").textContent(), "فارغة");
    await context.close();
  });

  it("a key group still reads left to right", async () => {
    const { page, context } = await browser.open({
      beforeLoad: () => localStorage.setItem("murrelet.locale", "ar"),
      fakeScript: () => ({ answers: { get_window_state: { value: { mode: "expanded", corner: "bottomRight" } } } }),
    });
    await page.waitForSelector(".empty-hint .kit-keygroup");
    assert.equal(await page.locator(".empty-hint .kit-keygroup").evaluate((el) => getComputedStyle(el).direction), "ltr");
    assert.deepEqual(await page.locator(".empty-hint .kit-kbd").allTextContents(), ["Ctrl", "Shift", "V"]);
    await waitForCall(page, "set_native_labels");
    await context.close();
  });
});

describe("key caps", () => {
  for (const theme of ["light", "dark"]) {
    it(`stand out from the section they sit on in the ${theme} theme`, async () => {
      const { page, context } = await browser.open({
        fakeScript: () => ({ answers: { get_window_state: { value: { mode: "expanded", corner: "bottomRight" } } } }),
        colorScheme: theme,
      });
      await page.getByRole("button", { name: "Settings", exact: true }).click();
      await page.locator('[data-chip="Keyboard"]').click();
      const cap = page.locator('section[data-section="Keyboard"] .kit-kbd').first();
      await cap.waitFor();
      await page.waitForTimeout(400);
      await page.locator('section[data-section="Keyboard"]').screenshot({ path: `${process.env.MURRELET_ARTEFACTS ?? "/tmp"}/key-caps-${theme}.png` });
      // The outline differs from the cap's fill and from the section behind it by a visible step in lightness.
      const colours = await cap.evaluate((el) => {
        const rgb = (c) => (c.match(/[\d.]+/g) ?? []).map(Number);
        const behind = el.closest("section");
        const style = getComputedStyle(el);
        return { rim: rgb(style.borderTopColor), fill: rgb(style.backgroundColor), section: rgb(getComputedStyle(behind).backgroundColor) };
      });
      // A rim with transparency is laid over the fill it surrounds.
      const [r, g, b, a = 1] = colours.rim;
      const laid = [r, g, b].map((v, i) => v * a + colours.fill[i] * (1 - a));
      const light = (c) => 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
      assert.ok(Math.abs(light(laid) - light(colours.section)) >= 12, JSON.stringify(colours));
      await context.close();
    });
  }
});

