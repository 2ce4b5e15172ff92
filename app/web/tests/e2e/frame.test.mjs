import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { callsOf, emit, useBrowser, waitForCall } from "./harness.mjs";

const browser = useBrowser({ before, after });
const EXPANDED = () => ({ answers: { get_window_state: { value: { mode: "expanded", corner: "bottomRight" } } } });

describe("start-up", () => {
  it("shows nothing until notes_status answers, only the gate while not ready, then the frame once", async () => {
    const { page, context, errors } = await browser.open({
      fakeScript: () => ({ answers: { notes_status: { value: { state: "missing", path: "/gone" }, delayMs: 1500 } } }),
    });
    await waitForCall(page, "notes_status");
    assert.equal(await page.locator("#root").innerHTML(), "");
    await page.waitForSelector('.notes-gate[data-gate-state="missing"]');
    assert.equal(await page.locator(".frame").count(), 0);
    assert.deepEqual(await callsOf(page, "get_window_state"), []);
    // The gate itself reads the settings for the theme and language.
    assert.equal((await callsOf(page, "load_settings_retrying")).length, 1);

    await emit(page, "notes-status", { state: "ready", path: "/home/user/murrelet" });
    await page.waitForSelector(".frame");
    await page.waitForTimeout(200);
    assert.equal((await callsOf(page, "get_window_state")).length, 1);
    assert.equal((await callsOf(page, "read_pad")).length, 1);
    assert.equal((await callsOf(page, "load_settings_retrying")).length, 2);
    assert.deepEqual(await callsOf(page, "set_dictation_active"), [{ active: false }]);
    // The dictate request is listened to at mount; dictated text only once the pad has been read.
    assert.deepEqual(await callsOf(page, "webview_listening"), [{ event: "expand-requested" }, { event: "dictate-requested" }, { event: "dictation-text" }]);
    const order = await page.evaluate(() => window.__murreletFake.calls.map((c) => c.cmd));
    const first = (name) => (name === "load_settings_retrying" ? order.indexOf(name, order.indexOf("get_window_state")) : order.indexOf(name));
    assert.ok(first("get_window_state") < first("read_pad") && first("read_pad") < first("load_settings_retrying"), order.join(","));
    assert.ok(first("load_settings_retrying") < first("tray_available"), order.join(","));
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("a failing notes_status counts as ready", async () => {
    const { page, context } = await browser.open({ fakeScript: () => ({ answers: { notes_status: { error: "boom" } } }) });
    await page.waitForSelector(".frame");
    await context.close();
  });

  it("a stored language whose tables cannot load still renders, in English", async () => {
    const { page, context } = await browser.open({
      beforeLoad: () => localStorage.setItem("murrelet.locale", "de"),
      blockRequests: "**/assets/de-*.js",
      fakeScript: () => ({
        answers: {
          get_window_state: { value: { mode: "expanded", corner: "bottomRight" } },
          load_settings_retrying: { value: { appLanguage: "de" } },
        },
      }),
    });
    await page.waitForSelector(".frame");
    assert.equal(await page.getAttribute("html", "lang"), "de");
    assert.equal(await page.getByRole("button", { name: "Hide", exact: true }).count(), 1);
    await context.close();
  });

  it("pushes the tray texts to the program", async () => {
    const { page, context } = await browser.open({});
    await waitForCall(page, "set_native_labels");
    const [first] = await callsOf(page, "set_native_labels");
    assert.equal(first.labels.trayQuit, "Quit");
    assert.match(first.labels.windowGone, /^The murrelet window stopped working.*\n\nTo get it back/s);
    await context.close();
  });
});

describe("render failure", () => {
  it("falls back to the alert with Reload and reports the failure once", async () => {
    const { page, context } = await browser.open({
      beforeLoad: () => {
        // Every number format fails, so the pill's word count throws while it renders.
        Intl.NumberFormat = function () {
          throw new TypeError("numbers are broken");
        };
      },
      fakeScript: () => ({ answers: { read_pad: { value: { text: "some words here", setAside: null } } } }),
    });
    const alert = page.getByRole("alert").filter({ hasText: "Murrelet could not draw this window." });
    await alert.waitFor();
    assert.equal(await page.getByRole("button", { name: "Reload" }).count(), 1);
    await waitForCall(page, "webview_render_failed");
    const [report] = await callsOf(page, "webview_render_failed");
    assert.equal(report.name, "TypeError");
    assert.ok(report.stack === null || report.stack.split("\n").every((line) => /^\s*(at |in )/.test(line)), report.stack);
    await context.close();
  });
});

describe("window modes", () => {
  it("a double expand sends one set_mode, then the frame is drawn expanded", async () => {
    const { page, context } = await browser.open({ viewport: { width: 200, height: 40 } });
    const pill = page.locator(".idle-pill");
    await pill.waitFor();
    await page.waitForFunction(() => document.querySelector(".frame")?.dataset.phase === "idle");
    await pill.dblclick();
    await pill.press("Enter").catch(() => {});
    await page.waitForFunction(() => document.querySelector(".frame")?.dataset.state === "expanded");
    await page.waitForTimeout(100);
    assert.deepEqual(await callsOf(page, "set_mode"), [{ mode: "expanded" }]);
    await context.close();
  });

  it("with reduced motion the phase stays idle and no screen lingers", async () => {
    const { page, context } = await browser.open({ reducedMotion: "reduce", fakeScript: EXPANDED });
    await page.waitForSelector('.frame[data-state="expanded"][data-phase="idle"]');
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    await page.waitForSelector('.screen-layer[data-screen="settings"]');
    await page.getByRole("button", { name: "Back", exact: true }).click();
    assert.equal(await page.locator(".screen-layer").count(), 0);
    await page.getByRole("button", { name: "Hide", exact: true }).click();
    await page.waitForSelector('.frame[data-state="pill"][data-phase="idle"]');
    assert.deepEqual(await callsOf(page, "set_mode"), [{ mode: "pill" }]);
    await context.close();
  });

  it("with motion the leaving screen lingers, then goes", async () => {
    const { page, context } = await browser.open({ fakeScript: EXPANDED });
    await page.waitForSelector('.frame[data-state="expanded"][data-phase="idle"]');
    await page.getByRole("button", { name: "History" }).click();
    // Watched from inside the page: on a busy machine the linger can be over before a query from outside arrives.
    await page.evaluate(() => {
      window.__sawLeaving = false;
      new MutationObserver(() => {
        if (document.querySelector('.screen-layer[data-leaving][data-screen="history"]')) window.__sawLeaving = true;
      }).observe(document.body, { subtree: true, childList: true, attributes: true });
    });
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    await page.waitForFunction(() => document.querySelectorAll(".screen-layer").length === 1);
    assert.equal(await page.evaluate(() => window.__sawLeaving), true);
    await context.close();
  });
});

describe("Escape chain", () => {
  it("commits a toast, then leaves the screen, then hides; the window re-opens on the pad", async () => {
    const { page, context } = await browser.open({ fakeScript: EXPANDED });
    await page.waitForSelector('.frame[data-state="expanded"][data-phase="idle"]');
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    await page.waitForSelector('.screen-layer[data-screen="settings"]');
    await emit(page, "shortcut-unavailable", {
      accelerator: "Ctrl+.",
      message: "Ctrl+. is in use by another app. murrelet will take it as soon as it is free.",
    });
    // On the settings screen the program's notice makes no toast, but marks the settings button.
    await page.getByRole("button", { name: "Settings", exact: true }).waitFor();
    await page.getByRole("button", { name: "Back", exact: true }).click();
    await page.getByRole("button", { name: "Settings. A shortcut is unavailable" }).waitFor();
    await emit(page, "shortcut-unavailable", { accelerator: "Ctrl+Shift+D", message: "Ctrl+Shift+D could not be set up. murrelet will take it as soon as it is free." });
    const toast = page.locator(".toast-message");
    await toast.waitFor();
    assert.equal(await toast.textContent(), "Ctrl+Shift+D could not be set up.");
    await page.getByRole("button", { name: "History" }).click();
    // A tooltip is a layer that Escape passes by.
    await page.getByRole("button", { name: "Hide", exact: true }).hover();
    await page.getByRole("tooltip").waitFor();
    assert.match(await page.getByRole("tooltip").textContent(), /^HideEsc$/);

    await page.keyboard.press("Escape");
    await page.waitForFunction(() => !document.querySelector(".toast:not([data-leaving])"));
    assert.equal(await page.locator('.screen-layer[data-screen="history"]').count(), 1);
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => !document.querySelector('.screen-layer[data-screen="history"]:not([data-leaving])'));
    assert.equal((await callsOf(page, "set_mode")).length, 0);
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => document.querySelector(".frame")?.dataset.state === "pill");
    assert.deepEqual(await callsOf(page, "set_mode"), [{ mode: "pill" }]);
    await context.close();
  });

  it("hidden from the settings screen, the window re-opens on the pad", async () => {
    const { page, context } = await browser.open({ fakeScript: EXPANDED });
    await page.waitForSelector('.frame[data-state="expanded"][data-phase="idle"]');
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    await page.getByRole("button", { name: "Hide", exact: true }).click();
    await page.waitForFunction(() => document.querySelector(".frame")?.dataset.state === "pill");
    await emit(page, "mode-changed", { mode: "expanded", corner: "topLeft" });
    await page.waitForSelector('.frame[data-state="expanded"][data-phase="idle"]');
    assert.equal(await page.locator(".screen-layer:not([data-leaving])").count(), 0);
    assert.equal(await page.getByRole("button", { name: "Back", exact: true }).count(), 0);
    await context.close();
  });
});

describe("quitting and closing", () => {
  it("the close request waits for pending work, then destroys the window; quit exits with 0", async () => {
    const { page, context } = await browser.open({ fakeScript: EXPANDED });
    await page.waitForSelector('.frame[data-state="expanded"]');
    await page.waitForFunction(() => window.__murreletFake.listenerCount("shell://close-requested") === 1);
    await emit(page, "shell://close-requested");
    await waitForCall(page, "plugin:window|destroy");
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    await page.getByRole("button", { name: "Quit" }).click();
    await waitForCall(page, "plugin:process|exit");
    assert.deepEqual(await callsOf(page, "plugin:process|exit"), [{ code: 0 }]);
    await context.close();
  });
});
