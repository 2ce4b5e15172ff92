import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { KIT_FIXTURE, launchBrowser, openPage, startServer } from "./harness.mjs";

let server;
let chrome;
before(async () => {
  server = await startServer(KIT_FIXTURE);
  chrome = await launchBrowser();
});
after(async () => {
  await chrome?.close();
  await server?.close();
});

const escapeLayers = (page) => page.evaluate(() => window.kit.countEscapeLayers());

describe("interface kit layers", () => {
  it("a tooltip and a menu: one Escape layer, and closing all closes both", async () => {
    const { page, context } = await openPage(chrome.browser, server.url);
    await page.getByRole("button", { name: "with tooltip" }).hover();
    await page.getByRole("tooltip").waitFor();
    assert.equal(await escapeLayers(page), 0);
    await page.getByRole("button", { name: "menu" }).click();
    await page.getByRole("menu").waitFor();
    // The menu counts; a tooltip never does.
    assert.equal(await escapeLayers(page), 1);
    await page.evaluate(() => window.kit.closeAllLayers());
    await page.waitForFunction(() => !document.querySelector('[role="menu"]') && !document.querySelector('[role="tooltip"]'));
    assert.equal(await escapeLayers(page), 0);
    await context.close();
  });

  it("a controlled popover whose owner refuses the close stays open, without a registry entry", async () => {
    const { page, context } = await openPage(chrome.browser, server.url);
    await page.getByRole("button", { name: "stubborn" }).click();
    await page.getByText("stubborn content").waitFor();
    assert.equal(await escapeLayers(page), 1);
    await page.evaluate(() => window.kit.closeAllLayers());
    await page.waitForTimeout(200);
    assert.equal(await page.getByText("stubborn content").count(), 1);
    assert.equal(await escapeLayers(page), 0);
    await context.close();
  });

  it("a select and a context menu register while open and close from the registry", async () => {
    const { page, context } = await openPage(chrome.browser, server.url);
    await page.getByRole("combobox", { name: "choice" }).click();
    await page.getByRole("listbox").waitFor();
    assert.equal(await escapeLayers(page), 1);
    await page.evaluate(() => window.kit.closeAllLayers());
    await page.waitForFunction(() => !document.querySelector('[role="listbox"]'));

    await page.locator(".context-area").click({ button: "right", position: { x: 50, y: 30 } });
    const item = page.getByRole("menuitem", { name: "context item" });
    await item.waitFor();
    const box = await page.locator(".kit-menu").boundingBox();
    const area = await page.locator(".context-area").boundingBox();
    assert.ok(Math.abs(box.x - (area.x + 50)) <= 2 && Math.abs(box.y - (area.y + 30)) <= 2, JSON.stringify({ box, area }));
    assert.equal(await escapeLayers(page), 1);
    await page.evaluate(() => window.kit.closeAllLayers());
    await page.waitForFunction(() => !document.querySelector('[role="menu"]'));
    await context.close();
  });
});
