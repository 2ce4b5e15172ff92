import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { callsOf, useBrowser, waitForCall } from "./harness.mjs";

const browser = useBrowser({ before, after });

/** A fake program with providers, keys, microphones and a dictionary; `extra` is the source of more answers. */
function fake(settings = {}, extra = "{}") {
  const script = () => {};
  script.toString = () => `() => {
    const settings = ${JSON.stringify({ theme: "system", ...settings })};
    const keys = { openai: true };
    const base = {
      get_window_state: { value: { mode: "expanded", corner: "bottomRight" } },
      load_settings_retrying: { value: settings },
      list_providers: { value: [
        { id: "anthropic", label: "Anthropic", model: "a1", models: [{ id: "a1", label: "A1" }], canTranscribe: false },
        { id: "openai", label: "OpenAI", model: "m1", models: [{ id: "m1", label: "M1" }, { id: "m2", label: "M2" }], canTranscribe: true },
      ] },
      has_provider_key: (args) => keys[args.provider] === true,
      set_provider_key: (args) => { if (args.key.trim() === "") throw "emptyKey"; keys[args.provider] = true; return null; },
      clear_provider_key: (args) => { delete keys[args.provider]; return null; },
      secret_backend: { value: "osKeyring" },
      local_repair_status: { value: { offered: true, gpu: null, unsupported: "noGpu" } },
      audio_devices: { value: [{ id: "Built-in", name: "Built-in", isDefault: true }, { id: "USB", name: "USB microphone", isDefault: false }] },
      read_dictionary: { value: ["alpha", "beta"] },
      remove_word: (args) => ["alpha", "beta"].filter((w) => w !== args.word),
      model_catalogue: { value: [
        { id: "speech-en", displayName: "English speech", purpose: "transcription", totalBytes: 1, state: { state: "ready" } },
        { id: "repair-1", displayName: "Repair", purpose: "repair", totalBytes: 1, state: { state: "absent" } },
      ] },
    };
    return { answers: { ...base, ...(${extra}) } };
  }`;
  return script;
}

async function openSettings(page) {
  await page.waitForSelector(".frame");
  await page.getByRole("button", { name: "Settings", exact: true }).click();
  await page.waitForSelector('[data-testid="settings-panel"] [data-section="About"]');
}

const rowText = (page, label, section = null) =>
  page.evaluate(([l, sec]) => {
    const scope = sec ? document.querySelector(`section[data-section="${sec}"]`) : document;
    const rows = [...scope.querySelectorAll('[data-slot="settings-row"]')];
    const row = rows.find((r) => r.querySelector(".settings-row-label")?.textContent.trim().startsWith(l));
    return row ? row.querySelector(".settings-row-description")?.textContent ?? "" : null;
  }, [label, section]);

describe("landing", () => {
  it("every landing target scrolls into view, is highlighted and reports back", async () => {
    const settings = { dictationEnabled: true, repairEnabled: true, repairProvider: "anthropic", transcriptionProvider: "openai", grammarEnabled: true };
    const { page, context, errors } = await browser.open({ fakeScript: fake(settings) });
    await openSettings(page);
    await page.waitForSelector('[data-settings-target="transcriptionKey"]');
    for (const target of ["transcriptionKey", "repairProvider", "repairKey", "toggleWindowShortcut", "dictateShortcut", "clearHistory"]) {
      await page.evaluate((t) => window.__murreletOpenSettingsAt(t), target);
      const el = page.locator(`[data-settings-target="${target}"]`).first();
      await page.waitForFunction((t) => document.querySelector(`[data-settings-target="${t}"]`)?.hasAttribute("data-highlight"), target);
      await page.waitForTimeout(500);
      const box = await el.boundingBox();
      assert.ok(box && box.y >= 36 && box.y + box.height <= 560, `${target} at ${JSON.stringify(box)}`);
    }
    // The model targets exist when dictation runs here and repair runs here on a capable device.
    await page.evaluate(() => window.__murreletOpenSettingsAt("dictationModel"));
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("keyboard shortcuts", () => {
  it("records, refuses, reports conflicts, and sends global shortcuts to the program with its refusal shown", async () => {
    const extra = `{ rebind_shortcut: (args) => { if (args.accelerator === "CommandOrControl+Alt+X") throw "taken"; return null; } }`;
    const { page, context } = await browser.open({ fakeScript: fake({ dictationEnabled: true }, extra) });
    await openSettings(page);
    const recorder = (action) => page.locator(`.shortcut-recorder-button[data-action="${action}"]`);
    const record = async (action, keys) => {
      await recorder(action).click();
      await page.waitForSelector(`.shortcut-recorder-button[data-action="${action}"][data-recording]`);
      await page.keyboard.press(keys);
    };
    await record("clearPad", "Control+Shift+C");
    assert.equal(await rowText(page, "New pad", "Keyboard"), "Already used by Copy");
    await record("clearPad", "Shift+A");
    assert.match(await rowText(page, "New pad", "Keyboard"), /is for typing\. Add Ctrl, Alt or Super\./);
    await record("search", "Control+Alt+P");
    await waitForCall(page, "save_settings");
    assert.equal((await callsOf(page, "save_settings")).at(-1).settings.shortcuts.search, "Mod+Alt+P");
    // Escape while recording changes nothing and does not hide the window.
    await record("collapse", "Escape");
    assert.equal(await page.locator('[data-testid="settings-panel"]').count(), 1);
    // A global one goes to the program as recorded; a refusal shows on its row.
    await record("toggleWindow", "Control+Alt+T");
    await waitForCall(page, "rebind_shortcut");
    assert.deepEqual((await callsOf(page, "rebind_shortcut")).at(-1), { action: "toggleWindow", accelerator: "CommandOrControl+Alt+T" });
    await page.waitForFunction(() => window.__murreletFake.callsOf("save_settings").some((c) => c.args.settings.shortcuts?.toggleWindow === "CommandOrControl+Alt+T"));
    await record("dictate", "Control+Alt+X");
    await page.waitForFunction(() => document.body.textContent.includes("is taken by another app"));
    assert.match(await rowText(page, "Dictate", "Keyboard"), /^Ctrl\+Alt\+X is taken by another app\. Pick a different combination\.$/);
    // Backspace clears a page shortcut.
    await record("replace", "Backspace");
    await page.waitForFunction(() => window.__murreletFake.callsOf("save_settings").at(-1)?.args.settings.shortcuts?.replace === "");
    assert.equal(await recorder("replace").textContent(), "Not set");
    await context.close();
  });
});

describe("retention", () => {
  it("previews, confirms with the counts, saves and applies; Forever never previews; cancelling changes nothing", async () => {
    const extra = `{
      retention_preview: (args) => ({ remove: args.budget === "history" && args.count === 25 ? 15 : 0 }),
      apply_retention: () => ({ removed: 15 }),
    }`;
    const { page, context } = await browser.open({ fakeScript: fake({ historyLimit: 100 }, extra) });
    await openSettings(page);
    const picker = page.getByRole("combobox", { name: "Pads" });
    await picker.click();
    await page.getByRole("option", { name: "Last 25 pads" }).click();
    await page.waitForSelector('[data-testid="retention-confirm"]');
    assert.equal(await page.locator(".kit-alert-title").textContent(), "Keep only the last 25 pads?");
    assert.equal(await page.locator(".kit-alert-description").textContent(), "15 older pads will be deleted. Pinned pads are kept.");
    await page.getByRole("button", { name: "Cancel" }).click();
    assert.deepEqual(await callsOf(page, "apply_retention"), []);
    assert.equal(await picker.textContent(), "Last 100 pads▾");

    await picker.click();
    await page.getByRole("option", { name: "Last 25 pads" }).click();
    await page.getByRole("button", { name: "Delete 15 pads" }).click();
    await waitForCall(page, "apply_retention");
    assert.deepEqual(await callsOf(page, "apply_retention"), [{ budget: "history", count: 25, keepDays: 0, forever: false }]);
    await page.waitForFunction(() => document.querySelector(".toast-message")?.textContent === "15 pads deleted");
    assert.equal((await callsOf(page, "save_settings")).at(-1).settings.historyLimit, 25);

    const previews = (await callsOf(page, "retention_preview")).length;
    await picker.click();
    await page.getByRole("option", { name: "Forever" }).click();
    await page.waitForFunction(() => window.__murreletFake.callsOf("save_settings").at(-1)?.args.settings.historyKeepForever === true);
    assert.equal((await callsOf(page, "retention_preview")).length, previews);
    await context.close();
  });

  it("limits shown as defaults are confirmed with Use these; nothing to remove saves without a dialog", async () => {
    const extra = `{ retention_preview: () => ({ remove: 0 }), confirm_retention: { value: { theme: "system", retentionUnconfirmed: false } } }`;
    const { page, context } = await browser.open({ fakeScript: fake({ retentionUnconfirmed: true }, extra) });
    await openSettings(page);
    await page.getByRole("button", { name: "Use these limits" }).click();
    await waitForCall(page, "confirm_retention");
    await page.waitForFunction(() => !document.body.textContent.includes("The limits below are defaults"));
    assert.equal(await page.locator('[data-testid="use-these-confirm"]').count(), 0);
    await context.close();
  });
});

describe("features and accounts", () => {
  it("keys show only as Key saved, a key saves through the screen, the vault warning shows only for the file backend", async () => {
    const { page, context } = await browser.open({ fakeScript: fake({}, `{ secret_backend: { value: "encryptedFile" } }`) });
    await openSettings(page);
    const accounts = page.locator('section[data-section="Accounts"]');
    await accounts.waitFor();
    await page.waitForFunction(() => document.querySelector('section[data-section="Accounts"] [data-provider="openai"][data-saved]'));
    assert.equal(await accounts.locator('[data-provider="openai"]').textContent(), "Key saved");
    const input = accounts.locator('[data-provider="anthropic"] input[type="password"]');
    await input.fill("sk-ant-secret");
    await input.press("Enter");
    await waitForCall(page, "set_provider_key");
    assert.deepEqual(await callsOf(page, "set_provider_key"), [{ provider: "anthropic", key: "sk-ant-secret" }]);
    await page.waitForFunction(() => document.querySelector('section[data-section="Accounts"] [data-provider="anthropic"][data-saved]'));
    assert.equal((await page.content()).includes("sk-ant-secret"), false);
    assert.match(await accounts.textContent(), /No system keyring on this device/);
    await context.close();

    const second = await browser.open({ fakeScript: fake() });
    await openSettings(second.page);
    await second.page.locator('section[data-section="Accounts"]').waitFor();
    assert.doesNotMatch(await second.page.locator('section[data-section="Accounts"]').textContent(), /No system keyring/);
    await second.context.close();
  });

  it("the writing rows follow the table: repair here on a device without a GPU, the dictionary list with removal", async () => {
    const { page, context } = await browser.open({ fakeScript: fake({ repairEnabled: true, repairProvider: "local", grammarEnabled: true, dictationEnabled: true, repairTier: "refined" }) });
    await openSettings(page);
    await page.waitForFunction(() => document.body.textContent.includes("No supported graphics card found"));
    assert.equal(await page.getByRole("radio", { name: "Refined" }).isDisabled(), true);
    assert.equal(await page.getByRole("radio", { name: "Faithful" }).getAttribute("aria-checked"), "true");
    assert.equal(await rowText(page, "Repair after dictating"), "Needs a cloud provider.");
    assert.equal(await rowText(page, "Dictionary"), "2 words.");
    await page.getByRole("button", { name: "Show" }).first().click();
    await page.getByRole("button", { name: "Remove alpha from dictionary" }).click();
    await waitForCall(page, "remove_word");
    await page.waitForFunction(() => document.body.textContent.includes("1 word."));
    await context.close();
  });

  it("hostile text in the notes path, device names and provider labels stays text", async () => {
    const H = '<img src=x onerror="window.pwned=1">';
    const extra = `{
      notes_status: { value: { state: "ready", path: "/home/u/" + ${JSON.stringify(H)} } },
      audio_devices: { value: [{ id: "d", name: "d", isDefault: true }, { id: ${JSON.stringify(H)}, name: ${JSON.stringify(H)}, isDefault: false }] },
      list_providers: { value: [{ id: "openai", label: ${JSON.stringify(H)}, model: "m", models: [], canTranscribe: true }] },
    }`;
    const { page, context, errors } = await browser.open({ fakeScript: fake({ dictationEnabled: true, transcriptionProvider: "openai" }, extra) });
    await openSettings(page);
    await page.waitForFunction((h) => document.body.textContent.includes("/home/u/" + h), H);
    await page.getByRole("combobox", { name: "Microphone" }).click();
    await page.getByRole("option", { name: H }).waitFor();
    await page.keyboard.press("Escape");
    assert.match(await page.locator('section[data-section="Accounts"]').textContent(), /<img src=x/);
    assert.equal(await page.locator("img:not(.cm-widgetBuffer)").count(), 0);
    assert.equal(await page.evaluate(() => window.pwned), undefined);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("direct import", () => {
  it("names the kinds, keeps the dialog while copying and offers Try again after a failure", async () => {
    const extra = `{
      direct_import_offer: { value: ["pad", "history", "models"] },
      direct_import_copy: () => new Promise((_, fail) => setTimeout(() => fail("disk"), 300)),
    }`;
    const { page, context } = await browser.open({ fakeScript: fake({}, extra) });
    await page.waitForSelector('[data-testid="direct-import"]');
    assert.match(await page.locator(".kit-alert-description").textContent(), /^Your pad, history and models can be copied here\./);
    await page.getByRole("button", { name: "Copy" }).click();
    await page.keyboard.press("Escape");
    assert.equal(await page.locator(".kit-alert-description").textContent(), "Copying. murrelet restarts when it is done.");
    await page.getByRole("button", { name: "Try again" }).waitFor();
    assert.equal(await page.locator(".kit-alert-description").textContent(), "Could not copy them. Nothing changed.");
    await page.getByRole("button", { name: "Start fresh" }).click();
    await waitForCall(page, "direct_import_decline");
    await page.waitForSelector('[data-testid="direct-import"]', { state: "detached" });
    await context.close();
  });
});
