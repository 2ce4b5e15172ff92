import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { callsOf, useBrowser, waitForCall } from "./harness.mjs";

const browser = useBrowser({ before, after });
const CONTEXT = {
  device: { app: "0.9.1", os: "Debian GNU/Linux 12 (bookworm) 6.1.0", arch: "x86_64", cpu: "Test CPU", cores: 8, memoryGb: 16, locale: "en-GB" },
  log: ["line one", "line two"],
  dictation: { source: "local", model: "parakeet", language: "en" },
};
/** A fake script of plain answers (the harness runs its text inside the page). */
const script = (answers = {}) => {
  const all = { get_window_state: { value: { mode: "expanded", corner: "bottomRight" } }, report_context: { value: CONTEXT }, ...answers };
  return { toString: () => `() => (${JSON.stringify({ answers: all })})` };
};

async function openReportFromSettings(page) {
  await page.waitForSelector('.frame[data-state="expanded"]');
  await page.getByRole("button", { name: "Settings" }).click();
  await page.getByRole("button", { name: "Report", exact: true }).click();
  await page.waitForSelector('.screen-layer[data-screen="report"]:not([data-leaving])');
}

describe("report dialog", () => {
  it("sends the body built from the draft and shows where it went", async () => {
    const { page, context } = await browser.open({ fakeScript: script({ report_send: { value: { status: "queued" } } }) });
    await openReportFromSettings(page);
    assert.equal(await page.locator(".title-text").textContent(), "Report a problem");
    const send = page.getByRole("button", { name: "Send" });
    assert.equal(await send.isDisabled(), true);
    await page.getByLabel("What happened?").fill("   ");
    assert.equal(await send.isDisabled(), true);
    await page.getByLabel("What happened?").fill("  The pad froze  ");
    await page.getByLabel("Email for a reply").fill("  ");
    await page.getByRole("button", { name: "What gets sent" }).click();
    const rows = await page.locator(".report-what-gets-sent dd").allTextContents();
    assert.deepEqual(rows, [
      "as written",
      "none, so it is anonymous",
      "none",
      "murrelet 0.9.1",
      "Debian GNU/Linux 12 (bookworm) 6.1.0, x86_64",
      "Test CPU, 8 cores, 16 GB",
      "local, parakeet",
      "how they are set",
      "the app's last 2 lines",
    ]);
    await send.click();
    await page.getByText("Saved. It will send on its own.").waitFor();
    const [args] = await callsOf(page, "report_send");
    assert.equal(args.report.description, "The pad froze");
    assert.equal(args.report.email, null);
    assert.deepEqual(args.report.context, { from: "settings", error: null });
    assert.deepEqual(args.report.log, CONTEXT.log);
    assert.equal(args.report.settings.dictationDevice, "default");
    await page.getByRole("button", { name: "Done" }).click();
    await page.waitForSelector('.screen-layer[data-screen="settings"]:not([data-leaving])');
    // Done empties the draft.
    await page.getByRole("button", { name: "Report", exact: true }).click();
    assert.equal(await page.getByLabel("What happened?").inputValue(), "");
    await context.close();
  });

  it("keeps the draft on Back and tells a too-large report apart", async () => {
    const { page, context } = await browser.open({
      fakeScript: script({ report_send: { error: "that report is too large to send" }, report_context: { error: "no" } }),
    });
    await openReportFromSettings(page);
    await page.getByLabel("What happened?").fill("Kept");
    await page.getByRole("button", { name: "Back" }).click();
    await page.getByRole("button", { name: "Report", exact: true }).click();
    assert.equal(await page.getByLabel("What happened?").inputValue(), "Kept");
    await page.getByRole("button", { name: "What gets sent" }).click();
    const rows = await page.locator(".report-what-gets-sent dd").allTextContents();
    assert.equal(rows[3], "the version");
    assert.equal(rows[8], "the app's last 0 lines");
    await page.getByRole("button", { name: "Send" }).click();
    await page.getByRole("alert").filter({ hasText: "It is too large to send. Remove a screenshot and try again." }).waitFor();
    await waitForCall(page, "report_send");
    await context.close();
  });

  it("says so when the build names no place for reports, and keeps what was written", async () => {
    const { page, context } = await browser.open({
      fakeScript: script({ report_send: { error: "reports are not configured in this build of murrelet" } }),
    });
    await openReportFromSettings(page);
    await page.getByLabel("What happened?").fill("Nowhere to go");
    await page.getByRole("button", { name: "Send" }).click();
    await page.getByRole("alert").filter({ hasText: "Reports are not configured in this build of murrelet, so this one was not sent." }).waitFor();
    assert.equal(await page.getByLabel("What happened?").inputValue(), "Nowhere to go");
    await context.close();
  });
});

describe("updater row", () => {
  it("offers the update with its summary, as text, and shows the download progress", async () => {
    const { page, context } = await browser.open({
      fakeScript: () => ({
        answers: {
          get_window_state: { value: { mode: "expanded", corner: "bottomRight" } },
          update_check: { value: { version: "0.9.2", notes: "### New\n- <b>bold</b> idea\n### Fixed\n- a crash" } },
          update_download: (args, fake) => {
            const id = args.onProgress.__channel;
            fake.sendChannel(id, { index: 0, message: { downloaded: 376, total: 1000 } });
            return new Promise(() => {});
          },
          update_install: { error: { type: "busy" } },
        },
      }),
    });
    await page.waitForSelector('.frame[data-state="expanded"]');
    await page.getByRole("button", { name: "Settings. Update available" }).click();
    assert.equal(await page.locator(".about-description").textContent(), "1 feature and 1 fix");
    await page.getByRole("button", { name: "Update to 0.9.2" }).click();
    await page.getByText("Downloading 38%").waitFor();
    assert.equal(await page.locator(".about-update b").count(), 0);
    await context.close();
  });

  it("shows why a folder the program may not replace is refused, and a package that could not be trusted", async () => {
    const { page, context } = await browser.open({
      fakeScript: () => ({
        answers: {
          get_window_state: { value: { mode: "expanded", corner: "bottomRight" } },
          update_check: { value: { version: "0.9.2", notes: null } },
          update_download: { value: null },
          update_install: { error: { type: "refused", reason: "notOwnTree", message: "murrelet cannot update itself here: ..." } },
        },
      }),
    });
    await page.waitForSelector('.frame[data-state="expanded"]');
    await page.getByRole("button", { name: "Settings. Update available" }).click();
    await page.getByRole("button", { name: "Update to 0.9.2" }).click();
    await page.getByRole("button", { name: "Restart to finish" }).click();
    await page
      .locator(".about-description")
      .filter({ hasText: "This copy of murrelet was not installed from its release package, so it cannot update itself." })
      .waitFor();
    await context.close();

    const untrusted = await browser.open({
      fakeScript: () => ({
        answers: {
          get_window_state: { value: { mode: "expanded", corner: "bottomRight" } },
          update_check: { value: { version: "0.9.2", notes: null } },
          update_download: { error: "the update could not be trusted and was not installed: the signature does not match the package" },
        },
      }),
    });
    await untrusted.page.waitForSelector('.frame[data-state="expanded"]');
    await untrusted.page.getByRole("button", { name: "Settings. Update available" }).click();
    await untrusted.page.getByRole("button", { name: "Update to 0.9.2" }).click();
    await untrusted.page.locator(".about-description").filter({ hasText: "The update could not be trusted, so it was not installed." }).waitFor();
    await untrusted.context.close();
  });
});

describe("the capture toolbar", () => {
  it("keeps its count on one line in a narrow window", async () => {
    const { page, context, errors } = await browser.open({ viewport: { width: 340, height: 560 }, fakeScript: script({}) });
    await openReportFromSettings(page);
    await page.getByRole("button", { name: "Add screenshots" }).click();
    const count = page.locator(".capture-count");
    await count.waitFor();
    assert.equal(await count.textContent(), "0 of 3");
    const lines = await count.evaluate((e) => Math.round(e.getBoundingClientRect().height / parseFloat(getComputedStyle(e).lineHeight || "16")));
    assert.equal(lines, 1);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("screenshots for a report", () => {
  it("captures the window with marks, without the toolbar and without the user's words", async () => {
    const { page, context, errors } = await browser.open({ fakeScript: script({ read_pad: { value: { text: "Zebrafinch secret line", setAside: null } } }) });
    await openReportFromSettings(page);
    await page.getByLabel("What happened?").fill("Zebrafinch in the report");
    await page.getByRole("button", { name: "Add screenshots" }).click();
    const toolbar = page.getByRole("toolbar", { name: "Screenshots for your report" });
    await toolbar.waitFor();
    assert.equal(await toolbar.getByText("0 of 3").count(), 1);
    await toolbar.getByRole("button", { name: "Mark up" }).click();
    const layer = page.locator(".markup-layer");
    const box = await layer.boundingBox();
    await page.mouse.move(box.x + 50, box.y + 100);
    await page.mouse.down();
    await page.mouse.move(box.x + 120, box.y + 140, { steps: 8 });
    await page.mouse.up();
    assert.equal(await layer.locator("path").count(), 1);
    await toolbar.getByRole("button", { name: "Capture" }).click();
    await toolbar.getByText("1 of 3").waitFor();
    assert.equal(await layer.locator("path").count(), 0, "a capture clears the marks");

    const clones = await page.evaluate(() => window.__murreletCaptureClones ?? []);
    assert.equal(clones.length, 1);
    const leak = clones[0].indexOf("Zebrafinch");
    assert.ok(leak < 0, `no user text in the clone: ${clones[0].slice(Math.max(0, leak - 300), leak + 50)}`);
    assert.ok(!clones[0].includes("Screenshots for your report"), "the toolbar is left out");
    assert.ok(clones[0].includes("<path"), "the marks are in the picture");
    // The live page keeps its text.
    assert.ok((await page.locator(".cm-content").textContent()).includes("Zebrafinch"));

    await toolbar.getByRole("button", { name: "Back to report" }).click();
    const thumb = page.getByRole("button", { name: "Screenshot 1. Show it" });
    await thumb.waitFor();
    const src = await thumb.locator("img").getAttribute("src");
    assert.match(src, /^data:image\/webp;base64,/);
    await thumb.click();
    await page.getByRole("img", { name: "Screenshot 1, as it will be sent" }).waitFor();
    await page.getByRole("button", { name: "Remove screenshot 1" }).click();
    assert.equal(await page.getByRole("button", { name: "Add screenshots" }).isDisabled(), false);
    assert.equal(await page.getByLabel("What happened?").inputValue(), "Zebrafinch in the report");
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("open source notices", () => {
  it("list the models and the libraries the program links, with their licences", async () => {
    const { page, context } = await browser.open({ fakeScript: script() });
    await page.waitForSelector('.frame[data-state="expanded"]');
    await page.getByRole("button", { name: "Settings" }).click();
    await page.getByRole("button", { name: "Open source notices" }).click();
    await page.getByRole("heading", { name: "Third-party software" }).waitFor();
    assert.ok((await page.getByRole("heading", { name: "The repair model" }).count()) >= 1);
    const models = await page.locator(".notice-model p").allTextContents();
    assert.ok(models.includes("Silero VAD v5 — MIT"), models.join("\n"));
    assert.ok(models.some((m) => m.startsWith("Qwen3 4B Instruct 2507")), models.join("\n"));
    const lines = (await page.locator(".notice-packages").allTextContents()).join("\n");
    for (const name of ["GTK ", "WebKitGTK ", "libsodium ", "libcurl ", "sherpa-onnx 1.13.8", "llama.cpp and ggml "])
      assert.ok(lines.includes(name), `${name} in\n${lines}`);
    await context.close();
  });
});
