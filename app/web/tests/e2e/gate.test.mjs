import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { callsOf, emit, useBrowser, waitForCall } from "./harness.mjs";

const browser = useBrowser({ before, after });

function gateAt(status, answers = {}) {
  return browser.open({
    beforeLoad: (arg) => {
      window.__gateScript = arg;
    },
    beforeLoadArg: { status, answers },
    fakeScript: () => ({ answers: { notes_status: { value: window.__gateScript.status }, ...window.__gateScript.answers } }),
  });
}

const CASES = [
  [{ state: "choose", suggested: "/home/u/murrelet", existing: true }, "Where your pads are kept", ["Change", "Start"], "Start"],
  [{ state: "missing", path: "/media/usb/murrelet" }, "Your murrelet folder is not there", ["Create an empty one", "Choose another folder", "Try again"], "Try again"],
  [{ state: "inUse", path: "/n" }, "murrelet is already open", ["Try again"], "Try again"],
  [{ state: "newer", path: "/n" }, "This folder needs a newer murrelet", ["Choose another folder"], "Choose another folder"],
  [{ state: "settingsUnreadable", path: "/d/settings.json", copy: "/d/settings.json.bad" }, "murrelet could not read its settings", ["Choose your folder", "Try again"], "Try again"],
  [{ state: "failed", path: "", reason: "permission denied" }, "This folder could not be used", ["Choose another folder", "Try again"], "Try again"],
];

describe("notes gate at start", () => {
  for (const [status, title, buttons, focused] of CASES) {
    it(`${status.state}: title, buttons and focus`, async () => {
      const { page, context, errors } = await gateAt(status);
      await page.waitForSelector(`.notes-gate[data-gate-state="${status.state}"]`);
      assert.equal(await page.locator(".gate-title").textContent(), title);
      const names = await page.locator(".gate-body button, .gate-footer button").allTextContents();
      assert.deepEqual(names, buttons);
      assert.equal(await page.evaluate(() => document.activeElement.textContent), focused);
      assert.equal(await page.getByRole("button", { name: "Quit murrelet" }).count(), 1);
      assert.deepEqual(await callsOf(page, "set_mode"), [{ mode: "expanded" }]);
      assert.equal((await callsOf(page, "load_settings_retrying")).length, 1);
      if (status.state === "failed") {
        assert.equal(await page.locator(".gate-path").count(), 0);
        assert.equal(await page.locator(".gate-reason").textContent(), "permission denied");
      }
      if (status.state === "settingsUnreadable") {
        // The gate names the file and where its copy was kept.
        assert.deepEqual(await page.locator(".gate-path").allTextContents(), ["/d/settings.json", "/d/settings.json.bad"]);
      }
      if (status.state === "choose") {
        assert.equal(await page.locator(".gate-path").textContent(), "/home/u/murrelet");
        assert.ok((await page.locator(".gate-body").textContent()).includes("The pad and History you already have will be saved here too."));
      }
      assert.deepEqual(errors, []);
      await context.close();
    });
  }

  it("Change only changes the shown path; Start opens it and the frame mounts", async () => {
    const { page, context } = await gateAt(
      { state: "choose", suggested: "/home/u/murrelet" },
      { "plugin:dialog|open": { value: "/home/u/Notes" }, choose_notes_folder: { value: { state: "ready", path: "/home/u/Notes" }, delayMs: 200 } },
    );
    await page.getByRole("button", { name: "Change" }).click();
    await page.waitForFunction(() => document.querySelector(".gate-path")?.textContent === "/home/u/Notes");
    assert.deepEqual(await callsOf(page, "plugin:dialog|open"), [
      { options: { directory: true, title: "Choose your murrelet folder", defaultPath: "/home/u/murrelet" } },
    ]);
    assert.deepEqual(await callsOf(page, "choose_notes_folder"), []);
    await page.locator('[data-testid="notes-gate-start"]').click();
    await page.getByRole("button", { name: "Starting" }).waitFor();
    await page.waitForSelector(".frame");
    assert.deepEqual(await callsOf(page, "choose_notes_folder"), [{ path: "/home/u/Notes" }]);
    await context.close();
  });

  it("a refused folder becomes a failed status; the unreadable-settings picker has no start path", async () => {
    const { page, context } = await gateAt(
      { state: "settingsUnreadable", path: "/d/settings.json", copy: null },
      { "plugin:dialog|open": { value: "relative/path" }, choose_notes_folder: { error: "relative/path is not a full path" } },
    );
    await page.getByRole("button", { name: "Choose your folder" }).click();
    await page.waitForSelector('.notes-gate[data-gate-state="failed"]');
    assert.deepEqual(await callsOf(page, "plugin:dialog|open"), [{ options: { directory: true, title: "Choose your murrelet folder" } }]);
    assert.equal(await page.locator(".gate-reason").textContent(), "relative/path is not a full path");
    await context.close();
  });

  it("Create an empty one sends the missing path itself", async () => {
    const { page, context } = await gateAt({ state: "missing", path: "/media/usb/murrelet" }, { choose_notes_folder: { value: { state: "ready", path: "/media/usb/murrelet" } } });
    await page.getByRole("button", { name: "Create an empty one" }).click();
    await page.waitForSelector(".frame");
    assert.deepEqual(await callsOf(page, "choose_notes_folder"), [{ path: "/media/usb/murrelet" }]);
    await context.close();
  });
});

describe("notes gate while running", () => {
  it("covers the frame with the kept text, offers Hide, and resumes the pad when ready", async () => {
    const { page, context } = await browser.open({
      beforeLoad: () => localStorage.setItem("murrelet.seen", JSON.stringify({ "pad.paste": "1" })),
      fakeScript: () => ({ answers: { get_window_state: { value: { mode: "expanded", corner: "bottomRight" } }, read_pad: { value: { text: "draft", setAside: null } } } }),
    });
    await page.waitForSelector(".cm-content");
    await emit(page, "notes-status", { state: "missing", path: "/gone" });
    await page.waitForSelector('.notes-gate[data-gate-state="missing"]');
    assert.equal(
      await page.locator(".gate-text").textContent(),
      "If it is on a drive or in a synced folder that is not available yet, connect it and try again. What is in the pad now is kept until it can be saved.",
    );
    assert.equal(await page.locator(".notes-gate").getByRole("button", { name: "Hide", exact: true }).count(), 1);
    assert.notEqual(await page.locator(".window-content").getAttribute("data-covered"), null);
    assert.equal(await page.locator(".window-content").getAttribute("inert"), "");
    await emit(page, "notes-status", { state: "ready", path: "/gone" });
    await page.waitForSelector(".notes-gate", { state: "detached" });
    await waitForCall(page, "write_pad");
    assert.deepEqual(await callsOf(page, "write_pad"), [{ text: "draft" }]);
    assert.equal((await callsOf(page, "read_pad")).length, 2);
    await context.close();
  });
});
