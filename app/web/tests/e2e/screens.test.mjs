import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { useBrowser } from "./harness.mjs";

const browser = useBrowser({ before, after });
const EXPANDED = () => ({ answers: { get_window_state: { value: { mode: "expanded", corner: "bottomRight" } } } });

describe("what's new", () => {
  it("an upgraded installation sees the row marked until it opens the notes", async () => {
    const { page, context } = await browser.open({
      beforeLoad: () => localStorage.setItem("murrelet.seen", JSON.stringify({ "pad.paste": "1", whatsNew: "0.9.0" })),
      fakeScript: EXPANDED,
    });
    await page.waitForSelector('.frame[data-state="expanded"][data-phase="idle"]');
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    const read = page.getByRole("button", { name: "See what's new in 0.9.1" });
    await read.waitFor();
    assert.equal(await page.locator(".settings-row[data-marked]").count(), 1);
    await read.click();
    await page.waitForSelector('.screen-layer[data-screen="whatsNew"]:not([data-leaving])');
    assert.equal(await page.locator(".title-text").textContent(), "What's new");
    assert.equal(await page.locator(".whats-new-version").textContent(), "0.9.1");
    assert.equal(await page.locator(".whats-new-text").count(), 6);
    assert.equal(await page.locator(".whats-new-block").getAttribute("lang"), "en");
    assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem("murrelet.seen"))).whatsNew, "0.9.1");
    await page.getByRole("button", { name: "Back", exact: true }).click();
    await page.waitForSelector('.screen-layer[data-screen="settings"]:not([data-leaving])');
    assert.equal(await page.locator(".settings-row[data-marked]").count(), 0);
    await context.close();
  });

  it("a fresh installation never sees the mark", async () => {
    const { page, context } = await browser.open({ fakeScript: EXPANDED });
    await page.waitForSelector('.frame[data-state="expanded"]');
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    await page.getByRole("button", { name: "See what's new in 0.9.1" }).waitFor();
    assert.equal(await page.locator(".settings-row[data-marked]").count(), 0);
    // The empty-pad hint shows on a fresh installation.
    await page.getByRole("button", { name: "Back", exact: true }).click();
    assert.match(await page.locator(".empty-hint").textContent(), /^CtrlShiftV pastes your clipboard here\.$/);
    await context.close();
  });
});

describe("open source notices", () => {
  it("lists the shipped packages by licence, with the licence text folded", async () => {
    const { page, context } = await browser.open({ fakeScript: EXPANDED });
    await page.waitForSelector('.frame[data-state="expanded"]');
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    await page.getByRole("button", { name: "See open source notices" }).click();
    await page.getByRole("heading", { name: "Third-party software" }).waitFor();
    assert.equal(await page.locator(".title-text").textContent(), "Open source notices");
    const lines = await page.locator(".notice-packages").allTextContents();
    assert.ok(lines.some((l) => /(^|, )react 19\.3\.1(,|$)/.test(l)), lines.join("\n"));
    assert.ok(lines.some((l) => l.includes("vite 7.3.8 (build-time only)")), lines.join("\n"));
    assert.equal(await page.locator("details[open]").count(), 0);
    // The long list scrolls under an overlay bar whose thumb follows the content.
    const area = page.locator('.screen-layer[data-screen="notices"] .kit-scroll-area');
    await area.evaluate((el) => el.scrollBy(0, 200));
    await page.waitForSelector('.screen-layer[data-screen="notices"] .kit-scroll-track[data-visible]');
    const [visible, content, thumb, top] = await area.evaluate((el) => {
      const t = el.parentElement.querySelector(".kit-scroll-thumb");
      return [el.clientHeight, el.scrollHeight, t.offsetHeight, t.offsetTop];
    });
    assert.ok(content > visible, `${content} > ${visible}`);
    assert.equal(thumb, Math.round(Math.min(visible, Math.max(24, (visible * visible) / content))));
    assert.ok(top > 0);
    await page.getByText("Licence text").first().click();
    assert.equal(await page.locator("details[open] .notice-licence").count(), 1);
    await page.getByRole("button", { name: "Back", exact: true }).click();
    await page.waitForSelector('.screen-layer[data-screen="settings"]:not([data-leaving])');
    await context.close();
  });
});
