import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, openPage, startServer } from "./harness.mjs";

let server;
let chrome;
before(async () => {
  server = await startServer();
  chrome = await launchBrowser();
});
after(async () => {
  await chrome?.close();
  await server?.close();
});

describe("boot", () => {
  it("mounts into #root with the fake bridge in a plain browser", async () => {
    const { page, context, errors } = await openPage(chrome.browser, server.url);
    await page.waitForSelector("#root > *", { state: "attached" });
    assert.equal(await page.evaluate(() => typeof window.__murrelet?.invoke), "function");
    assert.deepEqual(errors, []);
    await context.close();
  });
});
