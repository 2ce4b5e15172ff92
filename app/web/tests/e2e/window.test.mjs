import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { callsOf, emit, useBrowser, waitForCall } from "./harness.mjs";

const browser = useBrowser({ before, after });

describe("standard size", () => {
  it("is offered only away from 440 x 560 and asks the program to restore it", async () => {
    for (const [viewport, offered] of [
      [{ width: 440, height: 560 }, false],
      [{ width: 520, height: 640 }, true],
    ]) {
      const { page, context } = await browser.open({
        viewport,
        fakeScript: () => ({ answers: { get_window_state: { value: { mode: "expanded", corner: "bottomRight" } } } }),
      });
      await page.waitForSelector('.frame[data-state="expanded"][data-phase="idle"]');
      const button = page.getByRole("button", { name: "Back to the standard size" });
      assert.equal(await button.count(), offered ? 1 : 0);
      if (offered) {
        await button.click();
        await waitForCall(page, "restore_default_size");
      }
      await context.close();
    }
  });
});

describe("hovering (with a fake clock)", () => {
  /** A pill that hovers to expand, its clock paused: only runFor moves it, however busy the machine. */
  async function openHovering(fakeScript) {
    const opened = await browser.open({
      viewport: { width: 200, height: 40 },
      clock: new Date("2026-03-10T12:00:00Z"),
      fakeScript,
    });
    await opened.page.clock.runFor(500);
    // The pointer arrives once the pill is there and knows that hovering expands it.
    await opened.page.waitForSelector(".idle-pill[data-hover-expands]");
    // The installed clock flows with real time until paused: on a busy machine a
    // dwell would run out between the pointer's moves and the test's next step.
    await opened.page.clock.pauseAt(new Date("2026-03-10T12:30:00Z"));
    return opened;
  }

  it("a pill under a resting pointer waits for a 4 px move, then the dwell expands without focus", async () => {
    const { page, context } = await openHovering(() => ({ answers: { load_settings_retrying: { value: { hoverToExpand: true, hoverDwellMs: 200 } } } }));
    await page.mouse.move(100, 20);
    await page.mouse.move(101, 21);
    await page.clock.runFor(1000);
    assert.deepEqual(await callsOf(page, "set_mode"), []);
    await page.mouse.move(106, 21);
    assert.equal(await page.locator(".idle-pill").getAttribute("data-pointer"), "armed");
    await page.clock.runFor(250);
    await waitForCall(page, "set_mode");
    assert.deepEqual(await callsOf(page, "set_mode"), [{ mode: "expanded", activate: false }]);
    await context.close();
  });

  it("pressing the pill cancels a running dwell", async () => {
    const { page, context } = await openHovering(() => ({ answers: { load_settings_retrying: { value: { hoverToExpand: true, hoverDwellMs: 400 } } } }));
    await page.mouse.move(100, 20);
    await page.mouse.move(110, 20);
    await page.mouse.move(120, 20);
    assert.equal(await page.locator(".idle-pill").getAttribute("data-pointer"), "armed");
    await page.mouse.down();
    await page.clock.runFor(1000);
    assert.deepEqual(await callsOf(page, "set_mode"), []);
    await context.close();
  });

  it("leaving the expanded window hides it once the pointer is really outside", async () => {
    const { page, context } = await browser.open({
      clock: new Date("2026-03-10T12:00:00Z"),
      fakeScript: () => ({
        answers: {
          get_window_state: { value: { mode: "expanded", corner: "bottomRight" } },
          load_settings_retrying: { value: { hoverCloseOnLeave: true, hoverLeaveMs: 600 } },
          is_cursor_in_window: { value: false },
        },
      }),
    });
    await page.clock.runFor(500);
    await page.waitForSelector('.frame[data-state="expanded"]');
    await waitForCall(page, "load_settings_retrying");
    // Paused, only runFor moves the clock: the time to leave cannot run out while the pointer moves.
    await page.clock.pauseAt(new Date("2026-03-10T12:30:00Z"));
    await page.mouse.move(200, 200);
    await page.mouse.move(210, 200);
    // Leaving and coming back within the time keeps it open.
    await page.mouse.move(-20, 200);
    await page.clock.runFor(300);
    await page.mouse.move(200, 200);
    await page.clock.runFor(1000);
    assert.deepEqual(await callsOf(page, "is_cursor_in_window"), []);
    await page.mouse.move(-20, 200);
    await page.clock.runFor(700);
    await waitForCall(page, "is_cursor_in_window");
    await page.clock.runFor(500);
    await waitForCall(page, "set_mode");
    assert.deepEqual(await callsOf(page, "set_mode"), [{ mode: "pill" }]);
    await context.close();
  });
});

describe("program events", () => {
  it("open-settings expands the window onto the settings screen", async () => {
    const { page, context } = await browser.open({ viewport: { width: 440, height: 560 } });
    await page.waitForSelector(".idle-pill");
    await page.waitForFunction(() => window.__murreletFake.listenerCount("open-settings") === 1);
    await emit(page, "open-settings");
    await waitForCall(page, "set_mode");
    await page.waitForSelector('.frame[data-state="expanded"]');
    await page.waitForSelector('.screen-layer[data-screen="settings"]');
    // The screen opens at its top, and the lit chip is the top section's.
    await page.waitForSelector('[data-chip][aria-current="true"]');
    await page.evaluate(() => Promise.allSettled(document.getAnimations().map((a) => a.finished)));
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const lit = await page.evaluate(() => ({
      top: document.querySelector('[data-testid="settings-panel"]').scrollTop,
      chips: [...document.querySelectorAll('[data-chip][aria-current="true"]')].map((c) => c.dataset.chip),
    }));
    assert.deepEqual(lit, { top: 0, chips: ["Speech input"] });
    await context.close();
  });

  it("a collapse request hides the window without touching the pad; it opens again on the pad, as after Hide", async () => {
    const { page, context } = await browser.open({
      fakeScript: () => ({ answers: { get_window_state: { value: { mode: "expanded", corner: "bottomRight" } } } }),
    });
    await page.waitForSelector('.frame[data-state="expanded"][data-phase="idle"]');
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    await page.waitForSelector('.screen-layer[data-screen="settings"]');
    await emit(page, "collapse-requested");
    await waitForCall(page, "set_mode");
    await page.waitForSelector('.frame[data-state="pill"]');
    await emit(page, "expand-requested");
    await page.waitForSelector('.frame[data-state="expanded"][data-phase="idle"]');
    await page.waitForFunction(() => document.querySelectorAll(".screen-layer").length === 0);
    assert.equal(await page.locator(".editor-block[aria-hidden]").count(), 0);
    // The program's collapse neither clears nor flushes the pad.
    assert.deepEqual(await callsOf(page, "commit_text_now"), []);
    await context.close();
  });
});

describe("shortcut notices", () => {
  it("a shortcut held elsewhere shows its first sentence until it becomes available", async () => {
    const { page, context } = await browser.open({
      fakeScript: () => ({
        answers: {
          get_window_state: { value: { mode: "expanded", corner: "bottomRight" } },
          shortcut_notices: {
            value: [{ accelerator: "Ctrl+.", message: "Ctrl+. is in use by another app. murrelet will take it as soon as it is free." }],
          },
        },
      }),
    });
    const toast = page.locator(".toast:not([data-leaving]) .toast-message");
    await toast.waitFor();
    assert.equal(await toast.textContent(), "Ctrl+. is in use by another app.");
    await page.waitForFunction(() => window.__murreletFake.listenerCount("shortcut-available") === 1);
    await emit(page, "shortcut-available", { accelerator: "Ctrl+." });
    await page.waitForFunction(() => !document.querySelector(".toast:not([data-leaving])"));
    await context.close();
  });
});
