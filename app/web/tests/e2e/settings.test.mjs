import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { isDeepStrictEqual } from "node:util";
import { callsOf, emit, useBrowser, waitForCall } from "./harness.mjs";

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
      dictation_model_id: { value: "speech-en" },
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

/** Waits until the row stands whole in the panel, below the chip bar; answers where it stands if it never does. */
async function waitInView(page, target) {
  // The scroll has stopped when two looks 200 ms apart agree.
  await page.waitForFunction(
    () => {
      const top = document.querySelector('[data-testid="settings-panel"]')?.scrollTop;
      const same = window.__lastScrollTop === top;
      window.__lastScrollTop = top;
      return same;
    },
    null,
    { polling: 200 },
  );
  const check = (t) => {
    const panel = document.querySelector('[data-testid="settings-panel"]');
    const el = document.querySelector(`[data-settings-target="${t}"]`);
    if (!panel || !el) return null;
    const p = panel.getBoundingClientRect();
    const b = el.getBoundingClientRect();
    return { inView: b.top >= p.top + 36 && b.bottom <= p.bottom, top: b.top - p.top, bottom: b.bottom - p.top, panel: p.height };
  };
  try {
    // A function, not a string: a string condition is evaluated again on each poll, which the page's
    // policy refuses, so it would pass only when the row already stood in view at the first look.
    await page.waitForFunction((t) => {
      const panel = document.querySelector('[data-testid="settings-panel"]');
      const el = document.querySelector(`[data-settings-target="${t}"]`);
      if (!panel || !el) return false;
      const p = panel.getBoundingClientRect();
      const b = el.getBoundingClientRect();
      return b.top >= p.top + 36 && b.bottom <= p.bottom;
    }, target, { timeout: 8000 });
  } catch {
    assert.fail(`${target} never stood in view: ${JSON.stringify(await page.evaluate(check, target))}`);
  }
}

describe("the screen's frame", () => {
  it("sections and chips in order, the active chip follows the scroll, the Window and About rows", async () => {
    const settings = { whenHidden: "tray", hoverToExpand: true, hoverCloseOnLeave: true, hoverLeaveMs: 1000 };
    const { page, context, errors } = await browser.open({ fakeScript: fake(settings) });
    await openSettings(page);
    const order = ["Speech input", "Writing help", "Accounts", "History", "Actions", "Window", "Appearance", "Keyboard", "General", "About"];
    await page.locator('section[data-section="Accounts"]').waitFor();
    assert.deepEqual(await page.$$eval("section[data-section]", (l) => l.map((e) => e.dataset.section)), order);
    assert.deepEqual(await page.$$eval("[data-chip]", (l) => l.map((e) => e.dataset.chip)), order);

    // At the very bottom the last section's chip is the active one.
    await page.evaluate(() => {
      const panel = document.querySelector('[data-testid="settings-panel"]');
      panel.scrollTo({ top: panel.scrollHeight, behavior: "instant" });
    });
    await page.waitForSelector('[data-chip="About"][aria-current="true"]');
    // A chip brings its section 44 pixels under the top.
    await page.locator('[data-chip="Keyboard"]').click();
    await page.waitForFunction(() => {
      const panel = document.querySelector('[data-testid="settings-panel"]');
      const section = document.querySelector('section[data-section="Keyboard"]');
      return Math.abs(section.getBoundingClientRect().top - panel.getBoundingClientRect().top - 44) <= 1;
    });
    assert.equal(await page.locator('[data-chip="Keyboard"]').getAttribute("aria-current"), "true");

    // Tray only keeps the hover rows from doing anything; a wait of 1000 ms reads with its decimal.
    assert.equal(await page.getByRole("radio", { name: "Tray only" }).getAttribute("aria-checked"), "true");
    assert.equal(await page.getByRole("switch", { name: "Open on hover" }).isDisabled(), true);
    assert.equal(await page.getByRole("switch", { name: "Hide when the pointer leaves" }).isDisabled(), true);
    assert.match(await page.getByRole("combobox", { name: "Wait before hiding" }).textContent(), /^1\.0 seconds/);

    const about = await page.$$eval('section[data-section="About"] [data-slot="settings-row"] .settings-row-label', (l) => l.map((e) => e.textContent.trim()));
    assert.deepEqual(about, ["murrelet 0.9.1", "What's new", "Open source notices", "Report a problem", "Feedback", "Quit murrelet"]);
    assert.deepEqual(errors, []);
    await context.close();

    // No providers: no Accounts section and no chip for it.
    const bare = await browser.open({ fakeScript: fake({}, `{ list_providers: { value: [] } }`) });
    await openSettings(bare.page);
    await waitForCall(bare.page, "list_providers");
    assert.equal(await bare.page.locator('[data-chip="Accounts"], section[data-section="Accounts"]').count(), 0);
    await bare.context.close();
  });
});

describe("landing", () => {
  // Each world shows the targets its settings call for: the model rows when both run here
  // (on a device that can repair), the key rows when both run in the cloud.
  const worlds = [
    {
      settings: { dictationEnabled: true, repairEnabled: true, repairProvider: "local", transcriptionProvider: "", grammarEnabled: true },
      extra: `{ local_repair_status: { value: { offered: true, gpu: "GPU", unsupported: null } } }`,
      targets: ["dictationModel", "repairModel", "repairProvider", "toggleWindowShortcut", "dictateShortcut", "update", "report"],
    },
    {
      settings: { dictationEnabled: true, repairEnabled: true, repairProvider: "anthropic", transcriptionProvider: "openai" },
      extra: "{}",
      targets: ["transcriptionKey", "repairKey", "repairProvider", "dictateShortcut", "toggleWindowShortcut"],
    },
  ];
  it("keeps the landed row in view when rows fill in above it after the scroll", async () => {
    const { page, context, errors } = await browser.open({ fakeScript: fake(worlds[0].settings, worlds[0].extra) });
    await openSettings(page);
    const target = "update";
    await page.waitForSelector(`[data-settings-target="${target}"]`);
    // Rows arriving late: once the landing scroll has ended, a tall block appears just above the target.
    // Without scroll anchoring, as in engines that lack it, nothing else keeps the target still.
    await page.evaluate((t) => {
      const area = document.querySelector('[data-testid="settings-panel"]');
      area.style.overflowAnchor = "none";
      area.addEventListener(
        "scrollend",
        () =>
          setTimeout(() => {
            const el = document.querySelector(`[data-settings-target="${t}"]`);
            const late = document.createElement("div");
            late.id = "late-rows";
            late.style.height = "700px";
            el.parentElement.insertBefore(late, el);
          }, 150),
        { once: true },
      );
      window.__murreletOpenSettingsAt(t);
    }, target);
    await page.waitForSelector("#late-rows", { state: "attached" });
    await waitInView(page, target);
    await page.evaluate(() => document.getElementById("late-rows").remove());
    assert.deepEqual(errors, []);
    await context.close();
  });

  for (const world of worlds) {
    it(`lands on ${world.targets.join(", ")}: in view, highlighted for a while, and again on a new request`, async () => {
      const { page, context, errors } = await browser.open({ fakeScript: fake(world.settings, world.extra) });
      await openSettings(page);
      for (const target of world.targets) {
        await page.waitForSelector(`[data-settings-target="${target}"]`);
        await page.evaluate((t) => window.__murreletOpenSettingsAt(t), target);
        await page.waitForSelector(`[data-settings-target="${target}"][data-highlight]`);
        await waitInView(page, target);
      }
      // The highlight goes by itself; a second request for the same row lands again.
      const last = world.targets.at(-1);
      await page.waitForSelector(`[data-settings-target="${last}"][data-highlight]`, { state: "detached" });
      await page.evaluate(() => document.querySelector('[data-testid="settings-panel"]').scrollTo({ top: 0 }));
      await page.evaluate((t) => window.__murreletOpenSettingsAt(t), last);
      await page.waitForSelector(`[data-settings-target="${last}"][data-highlight]`);
      await waitInView(page, last);
      assert.deepEqual(errors, []);
      await context.close();
    });
  }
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

  it("the clear button never covers a key cap, in either direction", async () => {
    for (const language of ["en", "ar"]) {
      const { page, context } = await browser.open({ fakeScript: fake({ appLanguage: language, shortcuts: { toggleWindow: "CommandOrControl+Shift+Space" } }) });
      await page.waitForFunction((l) => document.documentElement.lang === l && typeof window.__murreletOpenSettingsAt === "function", language);
      await page.evaluate(() => window.__murreletOpenSettingsAt("keyboard"));
      await page.waitForSelector(".shortcut-recorder .shortcut-clear");
      const covered = await page.evaluate(() =>
        [...document.querySelectorAll(".shortcut-recorder")].flatMap((recorder) => {
          const clear = recorder.querySelector(".shortcut-clear")?.getBoundingClientRect();
          if (!clear) return [];
          return [...recorder.querySelectorAll(".kit-kbd")]
            .filter((cap) => {
              const box = cap.getBoundingClientRect();
              return box.right > clear.left && box.left < clear.right;
            })
            .map((cap) => `${recorder.querySelector("[data-action]").dataset.action}: ${cap.textContent}`);
        }),
      );
      assert.deepEqual(covered, [], language);
      await context.close();
    }
  });
});

const DEFAULT_SHORTCUTS = {
  toggleWindow: "CommandOrControl+Shift+Space",
  dictate: "CommandOrControl+Shift+D",
  copyAll: "Mod+Shift+C",
  copyAndClear: "",
  copyRecentDictation: "",
  clearPad: "Mod+Shift+K",
  newPadFromClipboard: "Mod+Shift+V",
  search: "Mod+F",
  replace: "Mod+H",
  fixAll: "Mod+.",
  collapse: "Escape",
};

describe("the recorder's key table", () => {
  // Real key presses, one row at a time: what the recorder stores for a page action, sends
  // to the program for a global one, or leaves alone.
  const rows = [
    ["search", ["Control+Alt+P"], { saved: "Mod+Alt+P" }],
    ["search", ["Control+Meta+Shift+Alt+F5"], { saved: "Mod+Shift+Alt+Meta+F5" }],
    ["search", ["Control+Space"], { saved: "Mod+Space" }],
    ["search", ["F5"], { saved: "F5" }],
    ["clearPad", ["Control+Backspace"], { saved: "Mod+Backspace" }],
    ["replace", ["Backspace"], { saved: "" }],
    ["fixAll", ["Delete"], { saved: "" }],
    ["collapse", ["Escape"], { unchanged: true }],
    ["search", ["Shift", "Control", "Escape"], { unchanged: true, waitedOnModifiers: true }],
    ["search", ["Control+Shift+Equal"], { unchanged: true }],
    ["copyAll", ["Control+Shift+C"], { unchanged: true }],
    ["newPadFromClipboard", ["Control+Shift+C"], { row: "Already used by Copy" }],
    ["newPadFromClipboard", ["Shift+A"], { row: "Shift+A is for typing. Add Ctrl, Alt or Super." }],
    ["toggleWindow", ["Control+Alt+T"], { sent: "CommandOrControl+Alt+T" }],
    ["toggleWindow", ["Control+Meta+K"], { sent: "CommandOrControl+Super+K" }],
    ["dictate", ["Delete"], { sent: "" }],
  ];

  it("stores, sends, refuses or ignores each combination as the table says", async () => {
    const { page, context, errors } = await browser.open({ fakeScript: fake({ dictationEnabled: true }) });
    await openSettings(page);
    const settled = () => page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
    const savedShortcuts = () =>
      page.evaluate(() => window.__murreletFake.callsOf("save_settings").map((c) => c.args.settings.shortcuts).filter(Boolean));
    const expectedSaves = [];
    const expectedSends = [];
    for (const [action, presses, want] of rows) {
      const where = `${action} ← ${presses.join(", ")}`;
      const recorder = page.locator(`.shortcut-recorder-button[data-action="${action}"]`);
      await recorder.click();
      await page.waitForSelector(`.shortcut-recorder-button[data-action="${action}"][data-recording]`);
      for (const [i, keys] of presses.entries()) {
        await page.keyboard.press(keys);
        if (want.waitedOnModifiers && i < presses.length - 1) {
          await settled();
          assert.notEqual(await recorder.getAttribute("data-recording"), null, `${where}: still recording after ${keys}`);
        }
      }
      await page.waitForSelector(`.shortcut-recorder-button[data-action="${action}"]:not([data-recording])`);
      if ("saved" in want) expectedSaves.push([action, want.saved]);
      if ("sent" in want) {
        expectedSends.push({ action, accelerator: want.sent });
        expectedSaves.push([action, want.sent]);
      }
      if ("row" in want) {
        await page.waitForFunction(([a, t]) => document.querySelector(`.shortcut-recorder-button[data-action="${a}"]`)?.closest('[data-slot="settings-row"]')?.querySelector(".settings-row-description")?.textContent === t, [action, want.row]);
      }
      // Every change so far, and nothing more, has reached the program in order.
      await page.waitForFunction((n) => window.__murreletFake.callsOf("save_settings").filter((c) => c.args.settings.shortcuts).length >= n, expectedSaves.length);
      await settled();
      const state = { ...DEFAULT_SHORTCUTS };
      const changes = [];
      for (const map of await savedShortcuts()) {
        for (const [k, v] of Object.entries(map)) {
          if (state[k] !== v) changes.push([k, v]);
          state[k] = v;
        }
      }
      assert.deepEqual(changes, expectedSaves, where);
      assert.deepEqual(await callsOf(page, "rebind_shortcut"), expectedSends, where);
    }
    assert.equal(await page.locator('[data-testid="settings-panel"]').count(), 1, "Escape while recording did not leave the screen");
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("the chip bar", () => {
  /** Clicks each chip in turn: once the scroll has stopped the clicked one is lit, and stands whole in the bar. */
  async function walkChips(page) {
    const chips = await page.$$eval("[data-chip]", (l) => l.map((e) => e.dataset.chip));
    const stateOf = (c) => {
      const bar = document.querySelector(".settings-chips-row").getBoundingClientRect();
      const box = document.querySelector(`[data-chip="${c}"]`).getBoundingClientRect();
      return {
        active: document.querySelector('[data-chip][aria-current="true"]')?.dataset.chip,
        inBar: box.left >= bar.left - 1 && box.right <= bar.right + 1,
      };
    };
    for (const chip of chips) {
      await page.locator(`[data-chip="${chip}"]`).click();
      // Both scrolls are smooth, and a loaded machine may pause one midway: wait until two looks 200 ms
      // apart find the panel where it was and the clicked chip lit and whole in the bar, and say where
      // things stood if that never comes.
      const settled = await page
        .waitForFunction(
          (c) => {
            const bar = document.querySelector(".settings-chips-row");
            const at = `${document.querySelector('[data-testid="settings-panel"]').scrollTop},${bar.scrollLeft}`;
            const same = window.__chipScroll === at;
            window.__chipScroll = at;
            const row = bar.getBoundingClientRect();
            const box = document.querySelector(`[data-chip="${c}"]`).getBoundingClientRect();
            const lit = document.querySelector('[data-chip][aria-current="true"]')?.dataset.chip === c;
            return same && lit && box.left >= row.left - 1 && box.right <= row.right + 1;
          },
          chip,
          { polling: 200, timeout: 10_000 },
        )
        .then(() => true, () => false);
      assert.ok(settled, `${chip}: ${JSON.stringify(await page.evaluate(stateOf, chip))}`);
    }
  }

  for (const [language, viewport] of [["en", { width: 440, height: 560 }], ["ar", { width: 440, height: 560 }]]) {
    it(`in ${language === "en" ? "English" : "Arabic"}, a clicked chip lights and is scrolled into the bar`, async () => {
      const { page, context, errors } = await browser.open({ viewport, fakeScript: fake({ appLanguage: language }) });
      await page.waitForFunction((l) => document.documentElement.lang === l && typeof window.__murreletOpenSettingsAt === "function", language);
      await page.evaluate(() => window.__murreletOpenSettingsAt("report"));
      await page.locator("section[data-section]").nth(8).waitFor();
      if (language === "ar") assert.equal(await page.evaluate(() => document.documentElement.dir), "rtl");
      await walkChips(page);
      // At its start the bar fades only its end (on the left, right to left).
      await page.evaluate(() => (document.querySelector(".settings-chips-row").scrollLeft = 0));
      const row = page.locator(".settings-chips-row");
      await page.waitForFunction(() => document.querySelector(".settings-chips-row").dataset.fadeEnd !== undefined);
      assert.equal(await row.getAttribute("data-fade-start"), null);
      // The fade sits on the end side: where the end is, the mask turns transparent.
      const mask = await row.evaluate((e) => getComputedStyle(e).maskImage || getComputedStyle(e).webkitMaskImage);
      assert.match(mask, language === "ar" ? /to right|90deg/ : /to left|270deg/, mask);
      await page.screenshot({ path: `${process.env.MURRELET_ARTEFACTS ?? "/tmp"}/chip-bar-${language}.png`, clip: { x: 0, y: 0, width: 440, height: 140 } });
      assert.deepEqual(errors, []);
      await context.close();
    });
  }

  it("drags sideways after 4 pixels, and the chip under the release is not clicked", async () => {
    const { page, context, errors } = await browser.open({ fakeScript: fake() });
    await openSettings(page);
    const bar = await page.locator(".settings-chips-row").boundingBox();
    const y = bar.y + bar.height / 2;
    // A move of 3 pixels is still a click.
    await page.mouse.move(bar.x + 200, y);
    await page.mouse.down();
    await page.mouse.move(bar.x + 197, y);
    await page.mouse.up();
    const clicked = await page.evaluate(() => document.querySelector('[data-chip][aria-current="true"]').dataset.chip);
    // A drag of 150 pixels scrolls the bar by as much, and clicks nothing.
    await page.mouse.move(bar.x + 300, y);
    await page.mouse.down();
    for (let x = 296; x >= 150; x -= 8) await page.mouse.move(bar.x + x, y);
    await page.mouse.up();
    assert.ok(await page.evaluate(() => document.querySelector(".settings-chips-row").scrollLeft) > 100);
    assert.equal(await page.evaluate(() => document.querySelector('[data-chip][aria-current="true"]').dataset.chip), clicked);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("selects and swatches", () => {
  it("selects are 140 pixels wide in English, wider only where a language needs it; each pill colour's swatch wears its palette", async () => {
    const { page, context, errors } = await browser.open({ fakeScript: fake() });
    await openSettings(page);
    const widths = await page.$$eval(".settings-select", (l) => l.map((e) => Math.round(e.getBoundingClientRect().width)));
    assert.ok(widths.length > 3);
    assert.deepEqual([...new Set(widths)], [140]);
    await page.getByRole("combobox", { name: "Pill colour" }).click();
    const swatches = await page.$$eval("[role=option] .settings-swatch", (l) =>
      l.map((e) => ({ color: e.dataset.pillColor ?? "default", background: getComputedStyle(e).backgroundColor })),
    );
    // The light palettes' raised colours, and the window's own for the default.
    assert.deepEqual(swatches, [
      { color: "default", background: "rgb(255, 255, 255)" },
      { color: "slate", background: "rgb(237, 247, 255)" },
      { color: "lavender", background: "rgb(248, 243, 255)" },
      { color: "sage", background: "rgb(234, 250, 242)" },
    ]);
    await page.keyboard.press("Escape");
    assert.deepEqual(errors, []);
    await context.close();

    const german = await browser.open({ fakeScript: fake({ appLanguage: "de" }) });
    await german.page.waitForFunction(() => document.documentElement.lang === "de" && typeof window.__murreletOpenSettingsAt === "function");
    await german.page.evaluate(() => window.__murreletOpenSettingsAt("report"));
    await german.page.locator("section[data-section]").nth(8).waitFor();
    const wide = await german.page.$$eval(".settings-select", (l) => l.map((e) => Math.round(e.getBoundingClientRect().width)));
    assert.ok(wide.every((w) => w >= 140 && w <= 220), wide.join(","));
    await german.context.close();
  });
});

describe("the tray", () => {
  it("is asked for at start; a failed answer keeps Tray only on offer, an event still decides", async () => {
    const { page, context, errors } = await browser.open({ fakeScript: fake({}, `{ tray_available: { error: "the session bus did not answer" } }`) });
    await waitForCall(page, "tray_available");
    await openSettings(page);
    const trayOnly = page.getByRole("radio", { name: "Tray only" });
    assert.equal(await trayOnly.isDisabled(), false);
    await emit(page, "tray-available", false);
    await page.waitForFunction(() => document.querySelector('[role="radio"][aria-disabled="true"], [role="radio"]:disabled') !== null);
    assert.equal(await trayOnly.isDisabled(), true);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("parts this build does not have", () => {
  const NOT_BUILT = (name) => `{ error: "${name} is not available in this build of murrelet yet" }`;
  it("say so on their rows and offer nothing that cannot work", async () => {
    const extra = `{
      list_providers: ${NOT_BUILT("list_providers")},
      local_repair_status: ${NOT_BUILT("local_repair_status")},
      secret_backend: ${NOT_BUILT("secret_backend")},
      shortcuts_need_focus: ${NOT_BUILT("shortcuts_need_focus")},
      rebind_shortcut: ${NOT_BUILT("rebind_shortcut")},
      login_item_state: ${NOT_BUILT("login_item_state")},
      tray_available: ${NOT_BUILT("tray_available")},
    }`;
    const { page, context, errors } = await browser.open({ fakeScript: fake({ dictationEnabled: true }, extra) });
    await openSettings(page);
    await page.waitForFunction(() => document.body.textContent.includes("Repair is not available in this build of murrelet yet."));
    await page.waitForFunction(() => document.body.textContent.includes("Opening at sign-in is not available"));
    await page.waitForFunction(() => document.body.textContent.includes("Global shortcuts are not available"));
    assert.equal(await page.getByRole("switch", { name: "Repair" }).isDisabled(), true);
    assert.equal(await page.getByRole("switch", { name: "Open when I sign in" }).isDisabled(), true);
    for (const action of ["toggleWindow", "dictate"]) {
      assert.equal(await rowText(page, action === "toggleWindow" ? "Show and hide murrelet" : "Dictate", "Keyboard"), "Global shortcuts are not available in this build of murrelet yet.");
      assert.equal(await page.locator(`.shortcut-recorder-button[data-action="${action}"]`).isDisabled(), true);
    }
    // Page shortcuts still record.
    assert.equal(await page.locator('.shortcut-recorder-button[data-action="search"]').isDisabled(), false);
    // Without a tray to hide into, only the pill is offered.
    assert.equal(await rowText(page, "When hidden", "Window"), "This desktop shows no tray, so the pill stays.");
    assert.equal(await page.getByRole("radio", { name: "Tray only" }).isDisabled(), true);
    assert.equal(await page.locator('section[data-section="Accounts"]').count(), 0);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("a listed provider whose keys cannot be kept yet shows that instead of a key field", async () => {
    const extra = `{ has_provider_key: ${NOT_BUILT("has_provider_key")}, rebind_shortcut: ${NOT_BUILT("rebind_shortcut")} }`;
    const { page, context } = await browser.open({ fakeScript: fake({ dictationEnabled: true }, extra) });
    await openSettings(page);
    await page.waitForSelector('section[data-section="Accounts"] [data-provider="openai"][data-unbuilt]');
    assert.equal(await page.locator('section[data-section="Accounts"] input[type="password"]').count(), 0);
    assert.match(await page.locator('section[data-section="Accounts"]').textContent(), /Keys cannot be saved in this build of murrelet yet\./);
    // A global shortcut the program turns away as not built says so instead of "taken".
    await page.locator('.shortcut-recorder-button[data-action="toggleWindow"]').click();
    await page.keyboard.press("Control+Alt+T");
    await waitForCall(page, "rebind_shortcut");
    await page.waitForFunction(() => document.body.textContent.includes("Global shortcuts are not available"));
    assert.doesNotMatch(await page.locator('section[data-section="Keyboard"]').textContent(), /taken by another app/);
    await context.close();
  });
});

/** Runs in the page: notes each line that starts to fold away (its text, transition and whether it is hidden from assistive technology). */
function watchLeaving() {
  window.__leaving = [];
  new MutationObserver((records) => {
    for (const r of records) {
      const el = r.target;
      if (r.attributeName !== "data-leaving" || !el.hasAttribute("data-leaving")) continue;
      window.__leaving.push({ text: el.textContent, duration: getComputedStyle(el).transitionDuration, hidden: el.getAttribute("aria-hidden") });
    }
  }).observe(document.body, { subtree: true, attributes: true, attributeFilter: ["data-leaving"] });
}

/** What the world around the screen holds: local repair, the repair model, the stored keys. */
function world({ local = "capable", model = "absent", keys = ["openai"] } = {}) {
  const status = local === "capable" ? { offered: true, gpu: { description: "GPU" }, unsupported: null } : { offered: true, gpu: null, unsupported: local };
  return `{
    local_repair_status: { value: ${JSON.stringify(status)} },
    local_repair_benchmark: { hang: true },
    has_provider_key: (args) => ${JSON.stringify(keys)}.includes(args.provider),
    model_catalogue: { value: [
      { id: "speech-en", displayName: "English speech", purpose: "transcription", totalBytes: 1, state: { state: "ready" } },
      { id: "repair-1", displayName: "Repair", purpose: "repair", totalBytes: 1, state: { state: ${JSON.stringify(model)} } },
    ] },
  }`;
}

/**
 * Runs in the page: for each "Section/Label", the row's description (null for none), with
 * "warn" when in warning tone, and its switch as "on"/"off" and "enabled"/"disabled".
 */
function readRowsInPage(keys) {
  const out = {};
  for (const key of keys) {
    const [section, label] = key.split("/");
    const rows = [...document.querySelectorAll(`section[data-section="${section}"] [data-slot="settings-row"]`)];
    const row = rows.find((r) => {
      const span = r.querySelector(".settings-row-label > span")?.cloneNode(true);
      span?.querySelectorAll(".settings-mark").forEach((m) => m.remove());
      return span?.textContent.trim() === label;
    });
    if (!row) {
      out[key] = "(no row)";
      continue;
    }
    const description = row.querySelector(".settings-row-description");
    const text = description?.textContent ?? null;
    const toggle = row.querySelector('[role="switch"]');
    const parts = [text];
    if (description?.dataset.tone === "warn") parts.push("warn");
    if (toggle) parts.push(toggle.getAttribute("aria-checked") === "true" ? "on" : "off", toggle.disabled ? "disabled" : "enabled");
    out[key] = parts.length === 1 ? text : parts;
  }
  return out;
}

/**
 * The rows named in `want` once they read as wanted, or as they read after 10 s.
 * Polled from here: the page's policy forbids evaluating a string, so a string
 * condition in the page can fail at once and leave the rows compared only once.
 */
async function settleRows(page, want) {
  const deadline = Date.now() + 10000;
  let rows = await page.evaluate(readRowsInPage, Object.keys(want));
  while (!isDeepStrictEqual(rows, want) && Date.now() < deadline) {
    await new Promise((done) => setTimeout(done, 50));
    rows = await page.evaluate(readRowsInPage, Object.keys(want));
  }
  return rows;
}

/** Runs `work` on every item, at most `limit` at a time, keeping the order of the answers. */
async function inTurns(items, limit, work) {
  const out = new Array(items.length);
  let next = 0;
  const lane = async () => {
    while (next < items.length) {
      const i = next++;
      out[i] = await work(items[i]);
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, items.length) }, lane));
  return out;
}

/** Opens one page per case, a few at a time, and compares the whole table once every page shows its data. */
async function rowTable(cases) {
  const results = await inTurns(
    cases,
    3,
    async ({ settings, world: w, rows }) => {
      const { page, context, errors } = await browser.open({ fakeScript: fake(settings, w ?? world()) });
      try {
        await openSettings(page);
        // The data comes in after the screen opens: wait until the rows say what they should, then read them.
        return { got: await settleRows(page, rows), errors };
      } finally {
        await context.close();
      }
    },
  );
  assert.deepEqual(
    results.map((r) => r.got),
    cases.map((c) => c.rows),
  );
  assert.deepEqual(results.flatMap((r) => r.errors), []);
}

describe("the rows of the speech, writing-help and account sections", () => {
  const AFTER = "Writing help/Repair after dictating";
  const on = { dictationEnabled: true, repairEnabled: true };
  const off = { dictationEnabled: false, repairEnabled: true };
  const local = { repairProvider: "local" };
  const usable = { localRepairBenchmark: { gpu: "GPU", usable: true, secondsPerParagraph: 2, version: 1 } };
  const slow = { localRepairBenchmark: { gpu: "GPU", usable: false, secondsPerParagraph: 9, version: 1 } };
  const elsewhere = { localRepairBenchmark: { gpu: "Other GPU", usable: true, secondsPerParagraph: 2, version: 1 } };

  it("Repair after dictating follows who is ready for what", async () => {
    const row = (text, enabled = false) => ({ [AFTER]: [text, "off", enabled ? "enabled" : "disabled"] });
    await rowTable([
      { settings: { ...on, ...local, ...usable }, world: world({ model: "ready" }), rows: row("Repairs each dictation when it ends.", true) },
      { settings: { ...on, repairProvider: "openai" }, rows: row("Repairs each dictation when it ends.", true) },
      { settings: { ...on, ...local, ...slow }, world: world({ model: "ready" }), rows: row("Too slow on this device to run after every dictation. Press Repair to run it.") },
      { settings: { ...on, ...local }, world: world({ model: "ready" }), rows: row("Waits for the speed check.") },
      { settings: { ...on, ...local }, rows: row("Needs the model downloaded.") },
      { settings: { ...on, ...local }, world: world({ local: "noGpu" }), rows: row("Needs a cloud provider.") },
      { settings: { ...on, repairProvider: "anthropic" }, rows: row("Needs a provider with a saved key.") },
      { settings: { ...off, repairProvider: "openai" }, rows: row("Needs dictation on.") },
      { settings: { ...off, ...local }, rows: row("Needs dictation on and the model downloaded.") },
      { settings: { ...off, ...local }, world: world({ local: "lowMemory" }), rows: row("Needs dictation on and a cloud provider.") },
      { settings: { ...off, repairProvider: "anthropic" }, rows: row("Needs dictation on and a saved key.") },
    ]);
  });

  it("where dictation and repair run, and what the rows say about it", async () => {
    const fr = { writingLanguage: "fr", grammarEnabled: true };
    await rowTable([
      // Speech: on this device, or a cloud provider with or without a key.
      { settings: { dictationEnabled: true }, rows: { "Speech input/Runs on": "The audio never leaves this device." } },
      { settings: { dictationEnabled: true, transcriptionProvider: "openai" }, rows: { "Speech input/Runs on": "Sends your audio to OpenAI." } },
      {
        settings: { dictationEnabled: true, transcriptionProvider: "openai" },
        world: world({ keys: [] }),
        rows: { "Speech input/Runs on": "Sends your audio to OpenAI once a key is saved." },
      },
      // Repair's own row, then where it runs on this device.
      {
        settings: { repairEnabled: true, ...local },
        rows: { "Writing help/Repair": ["The pad's text never leaves this device.", "on", "enabled"], "Writing help/Runs on": "Repair on this device works in English only." },
      },
      {
        settings: { repairEnabled: true, ...local, ...fr },
        rows: { "Writing help/Runs on": ["Repair on this device works in English only, so it leaves French as it is. A cloud provider can repair it.", "warn"] },
      },
      {
        settings: { repairEnabled: true, ...local },
        world: world({ local: "noGpu" }),
        rows: { "Writing help/Runs on": ["No supported graphics card found, so repair cannot run here.", "warn"] },
      },
      {
        settings: { repairEnabled: true, ...local },
        world: world({ local: "lowMemory" }),
        rows: { "Writing help/Runs on": ["This device has less than 8 GB of memory, so repair cannot run here.", "warn"] },
      },
      { settings: { repairEnabled: true, repairProvider: "openai" }, rows: { "Writing help/Repair": ["Sends the pad's text to OpenAI when you repair.", "on", "enabled"] } },
      {
        settings: { repairEnabled: true, repairProvider: "anthropic" },
        rows: { "Writing help/Repair": ["Sends the pad's text to Anthropic when you repair, once a key is saved.", "on", "enabled"] },
      },
      { settings: { repairEnabled: true }, rows: { "Writing help/Repair": [null, "on", "enabled"] } },
      // How much: refined only in the cloud.
      {
        settings: { repairEnabled: true, repairProvider: "openai", repairTier: "refined" },
        rows: { "Writing help/How much": "Ready to send: also drops filler words and sentences you left unfinished." },
      },
      {
        settings: { repairEnabled: true, ...local, repairTier: "refined" },
        rows: { "Writing help/How much": "Fixes what went wrong and what you took back, and keeps your wording. Refined needs a cloud provider." },
      },
      // Speed, once the model is ready.
      { settings: { repairEnabled: true, ...local, ...usable }, world: world({ model: "ready" }), rows: { "Writing help/Speed": "About 2 seconds for a paragraph." } },
      {
        settings: { repairEnabled: true, ...local, ...slow },
        world: world({ model: "ready" }),
        rows: { "Writing help/Speed": ["About 9 seconds for a paragraph here. Cloud is faster.", "warn"] },
      },
      // A figure measured on another GPU, or by an older check, is not this device's: a new check runs.
      {
        settings: { repairEnabled: true, dictationEnabled: true, ...local, ...elsewhere },
        world: world({ model: "ready" }),
        rows: { "Writing help/Speed": "Checking how fast it runs on this device.", [AFTER]: ["Waits for the speed check.", "off", "disabled"] },
      },
      {
        settings: { repairEnabled: true, ...local, localRepairBenchmark: { ...usable.localRepairBenchmark, version: 0 } },
        world: world({ model: "ready" }),
        rows: { "Writing help/Speed": "Checking how fast it runs on this device." },
      },
    ]);
  });

  /** The options of an open select: separators as "---", group headings as "# Cloud", options with a "★" where the Recommended mark stands. */
  const openList = async (page, section) => {
    await page.locator(`section[data-section="${section}"]`).getByRole("combobox", { name: "Runs on" }).click();
    const list = page.getByRole("listbox");
    await list.waitFor();
    const items = await list.evaluate((box) =>
      [...box.querySelectorAll('[role="option"], [role="group"] > .kit-menu-label, .kit-menu-separator')].map((el) => {
        if (el.classList.contains("kit-menu-separator")) return "---";
        if (el.getAttribute("role") !== "option") return `# ${el.textContent}`;
        const mark = el.querySelector('[role="img"][aria-label="Recommended"]');
        const title = mark?.getAttribute("title");
        const text = el.querySelector(".settings-option-two-lines > span")?.textContent ?? el.textContent.replace(/[★✓]/g, "").trim();
        return text + (mark ? ` ★ (${title})` : "");
      }),
    );
    await page.keyboard.press("Escape");
    await list.waitFor({ state: "detached" });
    return items;
  };

  it("both Runs on lists put the providers under Cloud, marking the recommended one only when there is a choice", async () => {
    const twoTranscribe = `{ ...(${world()}), list_providers: { value: [
      { id: "anthropic", label: "Anthropic", model: "a1", models: [{ id: "a1", label: "A1" }], canTranscribe: true },
      { id: "openai", label: "OpenAI", model: "m1", models: [{ id: "m1", label: "M1" }], canTranscribe: true },
    ] } }`;
    const cases = [
      // One provider transcribes: no choice among clouds, no mark; repair lists two.
      [world(), ["On this device", "---", "# Cloud", "OpenAI"], ["On this device", "---", "# Cloud", "Anthropic", "OpenAI ★ (Recommended. Faster, and costs less per pass)"]],
      [twoTranscribe, ["On this device", "---", "# Cloud", "Anthropic", "OpenAI ★ (Recommended. Faster, and costs less per pass)"], null],
    ];
    for (const [extra, speech, writing] of cases) {
      const { page, context, errors } = await browser.open({ fakeScript: fake({ dictationEnabled: true, repairEnabled: true, repairProvider: "local" }, extra) });
      await openSettings(page);
      await page.waitForFunction(() => document.body.textContent.includes("Repair on this device works in English only."));
      assert.deepEqual(await openList(page, "Speech input"), speech);
      if (writing) assert.deepEqual(await openList(page, "Writing help"), writing);
      assert.deepEqual(errors, []);
      await context.close();
    }
  });

  it("the cloud Model select is described by the chosen model's note; the default model is stored as none", async () => {
    const real = `{ list_providers: { value: [
      { id: "openai", label: "OpenAI", model: "gpt-5.6-luna", models: [{ id: "gpt-5.6-luna", label: "Luna 5.6" }, { id: "gpt-5-mini", label: "GPT-5 mini" }], canTranscribe: true },
    ] } }`;
    const { page, context } = await browser.open({ fakeScript: fake({ repairEnabled: true, repairProvider: "openai" }, real) });
    await openSettings(page);
    const model = "Writing help/Model";
    const waitRow = async (want) => assert.deepEqual(await settleRows(page, { [model]: want }), { [model]: want });
    await waitRow("The quickest, and costs the least per pass.");
    await page.getByRole("combobox", { name: "Repair model" }).click();
    await page.getByRole("option", { name: "GPT-5 mini" }).click();
    await waitRow("Thinks briefly before it answers: slower, steadier on long text.");
    await page.getByRole("combobox", { name: "Repair model" }).click();
    await page.getByRole("option", { name: "Luna 5.6" }).click();
    await waitRow("The quickest, and costs the least per pass.");
    const stored = [...(await callsOf(page, "update_settings")).map((c) => c.patch), ...(await callsOf(page, "save_settings")).map((c) => c.settings)];
    assert.deepEqual(stored.map((r) => r?.repairModel).filter((v) => v !== undefined), ["gpt-5-mini", ""]);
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

describe("retention held back by the program", () => {
  const extra = `{
    retention_preview: (args) => ({ remove: args.budget === "history" ? 400 : 0 }),
    confirm_retention: { value: { theme: "system", retentionUnconfirmed: false } },
    apply_retention: () => ({ removed: 400 }),
  }`;
  const told = "Nothing was deleted: your History limits would remove 400 older pads. Confirm or change them in Settings, History.";

  it("tells once with the count, leads to the History row, and Use these deletes what the preview said", async () => {
    const { page, context, errors } = await browser.open({ fakeScript: fake({ retentionUnconfirmed: true }, extra) });
    await page.waitForFunction((t) => document.querySelector(".toast-message")?.textContent === t, told);
    await page.getByRole("button", { name: "Review" }).click();
    await page.waitForSelector('[data-settings-target="retentionHeld"][data-highlight]');
    await waitInView(page, "retentionHeld");
    assert.equal(
      await rowText(page, "Confirm what is kept", "History"),
      "Your notes hold more than these limits keep: they would delete 400 older pads. Nothing is removed until you confirm them.",
    );
    // Told once: the next start of the page on this machine says nothing more.
    await page.reload();
    await page.waitForSelector(".frame");
    await waitForCall(page, "retention_preview");
    await page.waitForTimeout(300);
    assert.equal(await page.locator(".toast-message").count(), 0);

    await openSettings(page);
    await page.getByRole("button", { name: "Use these limits" }).click();
    await page.waitForSelector('[data-testid="use-these-confirm"]');
    assert.equal(await page.locator(".kit-alert-description").textContent(), "400 older pads will be deleted. Pinned pads are kept.");
    assert.deepEqual(await callsOf(page, "confirm_retention"), []);
    await page.getByRole("button", { name: "Delete 400 pads" }).click();
    await page.waitForFunction(() => document.querySelector(".toast-message")?.textContent === "400 pads deleted");
    assert.equal((await callsOf(page, "confirm_retention")).length, 1);
    assert.deepEqual(await callsOf(page, "apply_retention"), [{ budget: "history", count: 100, keepDays: 0, forever: false, off: false }]);
    await page.waitForFunction(() => !document.querySelector('[data-settings-target="retentionHeld"]'));
    // Confirmed: a later hold tells again.
    assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem("murrelet.seen") ?? "{}")["retention.held"]), undefined);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("unreadable settings", () => {
  const extra = `{
    load_settings_retrying: () => (window.__readable ? { theme: "dark" } : { theme: "system", readFailed: true, readRetryable: false }),
    retention_preview: () => ({ remove: 0 }),
    save_settings_over_failed_read: (args) => ({ settings: { ...args.shown, readFailed: false }, replaced: true }),
  }`;

  it("Your settings comes first; Use these saves the shown settings over the file", async () => {
    const { page, context, errors } = await browser.open({ fakeScript: fake({}, extra) });
    await openSettings(page);
    assert.equal(await page.locator('[data-testid="settings-panel"] section[data-section]').first().getAttribute("data-section"), "Your settings");
    await page.getByRole("button", { name: "Use these settings" }).click();
    await waitForCall(page, "save_settings_over_failed_read");
    await page.waitForSelector('section[data-section="Your settings"]', { state: "detached" });
    const [saved] = await callsOf(page, "save_settings_over_failed_read");
    assert.equal(saved.confirm, true);
    assert.equal(saved.shown.readFailed, true);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("a file readable after all is shown instead and nothing is replaced", async () => {
    const { page, context } = await browser.open({ fakeScript: fake({}, extra) });
    await openSettings(page);
    await page.evaluate(() => (window.__readable = true));
    await page.getByRole("button", { name: "Use these settings" }).click();
    await page.waitForFunction(() => document.querySelector(".toast-message")?.textContent === "Your settings could be read after all. Nothing was replaced.");
    await page.waitForSelector('section[data-section="Your settings"]', { state: "detached" });
    assert.deepEqual(await callsOf(page, "save_settings_over_failed_read"), []);
    assert.deepEqual(await callsOf(page, "retention_preview"), []);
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
    // Each field names its provider for a screen reader: the fields are told apart by name alone.
    const names = await page.locator('[data-provider] input[type="password"]').evaluateAll((fields) =>
      fields.map((f) => [f.closest("[data-provider]").dataset.provider, f.getAttribute("aria-label")]),
    );
    assert.ok(names.length > 0);
    for (const [provider, name] of names) assert.equal(name, { anthropic: "Anthropic key", openai: "OpenAI key" }[provider], provider);
    const input = accounts.getByRole("textbox", { name: "Anthropic key" });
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

  it("a saved or deleted key reaches repair at once, while the screen is still open", async () => {
    // Saving the chosen provider's first key turns repair on (the first-time default) before Settings closes.
    const first = await browser.open({ fakeScript: fake({ repairProvider: "anthropic", repairDefaultApplied: false }) });
    await openSettings(first.page);
    const input = first.page.locator('section[data-section="Accounts"] [data-provider="anthropic"] input[type="password"]');
    await input.fill("sk-ant-secret");
    await input.press("Enter");
    await first.page.getByRole("switch", { name: "Repair", exact: true }).and(first.page.locator('[aria-checked="true"]')).waitFor();
    await first.context.close();

    // A deleted key: once key presence stops answering, only a read made at the deletion can tell repair.
    const { page, context } = await browser.open({ fakeScript: fake({ repairEnabled: true, repairProvider: "openai", repairDefaultApplied: true }) });
    await openSettings(page);
    await page.locator('section[data-section="Accounts"] [data-provider="openai"][data-saved]').waitFor();
    await page.locator('section[data-section="Accounts"] [data-provider="openai"]').getByRole("button", { name: "Delete key" }).click();
    await page.locator('section[data-section="Accounts"] [data-provider="openai"] input[type="password"]').waitFor();
    await page.evaluate(() => window.__murreletFake.answer("has_provider_key", { hang: true }));
    await page.getByRole("button", { name: "Back", exact: true }).click();
    await page.getByRole("button", { name: "Save a key in Settings to repair" }).waitFor();
    await context.close();
  });

  it("a key that cannot be saved says so in the screen's words, until dismissed", async () => {
    for (const [error, told] of [
      ["emptyKey", "That key is empty. Enter it again."],
      [{ backend: "keyring locked" }, "That key could not be saved. Try again."],
    ]) {
      const { page, context } = await browser.open({ fakeScript: fake({}, `{ set_provider_key: { error: ${JSON.stringify(error)} } }`) });
      await openSettings(page);
      const input = page.locator('section[data-section="Accounts"] [data-provider="anthropic"] input[type="password"]');
      await input.fill("sk-ant-secret");
      await input.press("Enter");
      await page.waitForFunction((t) => document.querySelector(".toast-message")?.textContent === t, told);
      assert.equal(await page.locator(".toast .toast-timer").count(), 0, "the toast has no time limit");
      assert.equal(await input.inputValue(), "sk-ant-secret", "the typed key stays for another try");
      await context.close();
    }
  });

  it("asks whether repair can run on this device only once the screen shows repair (asking starts the repair helper)", async () => {
    const { page, context } = await browser.open({ fakeScript: fake({ repairEnabled: false, repairProvider: "local" }) });
    await waitForCall(page, "secret_backend");
    await waitForCall(page, "has_provider_key", 2);
    await openSettings(page);
    // The screen has asked what it shows (the microphones, the dictionary), but repair is off.
    await waitForCall(page, "audio_devices");
    await waitForCall(page, "read_dictionary");
    const repair = page.getByRole("switch", { name: "Repair" });
    await repair.waitFor();
    assert.deepEqual(await callsOf(page, "local_repair_status"), []);
    await repair.click();
    await waitForCall(page, "local_repair_status");
    await page.waitForFunction(() => document.body.textContent.includes("No supported graphics card found"));
    await context.close();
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

  it("a removed dictionary word's line folds away over 140 ms; at once with reduced motion", async () => {
    for (const reducedMotion of ["no-preference", "reduce"]) {
      const { page, context } = await browser.open({ reducedMotion, fakeScript: fake({ grammarEnabled: true }) });
      await openSettings(page);
      await page.getByRole("button", { name: "Show" }).first().click();
      await page.getByRole("button", { name: "Remove alpha from dictionary" }).waitFor();
      await page.evaluate(watchLeaving);
      await page.getByRole("button", { name: "Remove alpha from dictionary" }).click();
      await page.waitForFunction(() => document.body.textContent.includes("1 word."));
      await page.waitForFunction(() => ![...document.querySelectorAll(".settings-dictionary li")].some((li) => li.textContent === "alpha"));
      const seen = await page.evaluate(() => window.__leaving);
      if (reducedMotion === "reduce") assert.deepEqual(seen, []);
      else assert.deepEqual(seen, [{ text: "alpha", duration: "0.14s, 0.14s", hidden: "true" }]);
      assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll(".settings-dictionary li")].map((li) => li.textContent)), ["beta"]);
      await context.close();
    }
  });

  it("the microphone select lists the devices but the default, and still shows a stored one that is gone", async () => {
    const { page, context } = await browser.open({ fakeScript: fake({ dictationEnabled: true, dictationDevice: "Gone" }) });
    await openSettings(page);
    const select = page.getByRole("combobox", { name: "Microphone" });
    await page.waitForFunction(() => window.__murreletFake.callsOf("audio_devices").length > 0);
    assert.match(await select.textContent(), /^Gone/);
    await select.click();
    await page.getByRole("option", { name: "USB microphone" }).waitFor();
    assert.deepEqual(await page.$$eval('[role="option"]', (l) => l.map((o) => o.textContent.replace("✓", "").trim())), ["System default", "USB microphone", "Gone"]);
    await page.getByRole("option", { name: "USB microphone" }).click();
    await page.waitForFunction(() => window.__murreletFake.callsOf("save_settings").at(-1)?.args.settings.dictationDevice === "USB");
    await context.close();
  });

  it("hostile text in the notes path, device names and provider labels stays text", async () => {
    const H = '<img src=x onerror="window.pwned=1">';
    const extra = `{
      notes_status: { value: { state: "ready", path: "/home/u/" + ${JSON.stringify(H)} } },
      audio_devices: { value: [{ id: "d", name: "d", isDefault: true }, { id: ${JSON.stringify(H)}, name: ${JSON.stringify(H)}, isDefault: false }] },
      list_providers: { value: [{ id: "openai", label: ${JSON.stringify(H)}, model: "m", models: [], canTranscribe: true }] },
      model_catalogue: { value: [
        { id: "speech-en", displayName: "English speech", purpose: "transcription", totalBytes: 1, state: { state: "ready" } },
        { id: "other", displayName: ${JSON.stringify(H)}, purpose: "transcription", totalBytes: 1, state: { state: "ready" } },
      ] },
    }`;
    const { page, context, errors } = await browser.open({ fakeScript: fake({ dictationEnabled: true, transcriptionProvider: "openai" }, extra) });
    await openSettings(page);
    await page.waitForFunction((h) => document.body.textContent.includes("/home/u/" + h), H);
    await page.getByRole("combobox", { name: "Microphone" }).click();
    await page.getByRole("option", { name: H }).waitFor();
    await page.keyboard.press("Escape");
    assert.match(await page.locator('section[data-section="Accounts"]').textContent(), /<img src=x/);
    await page.getByRole("button", { name: `Delete ${H}` }).waitFor();
    assert.match(await page.locator('section[data-section="Speech input"]').textContent(), /<img src=x onerror="window\.pwned=1">, 0 MB\. Not used/);
    assert.equal(await page.locator("img:not(.cm-widgetBuffer)").count(), 0);
    assert.equal(await page.evaluate(() => window.pwned), undefined);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("model rows", () => {
  const MiB = 1024 * 1024;
  // The catalogue lives in the page so a test can change it; downloads end when the test says.
  const models = (extra = "{}", first = "absent") => `{
    model_catalogue: () => window.__catalogue ?? (window.__catalogue = [
      { id: "speech-en", displayName: "English speech", purpose: "transcription", totalBytes: ${200 * MiB}, state: { state: "${first}" } },
      { id: "speech-old", displayName: "Older speech", purpose: "transcription", totalBytes: ${300 * MiB}, state: { state: "ready" } },
      { id: "repair-1", displayName: "Repair model", purpose: "repair", totalBytes: ${1536 * MiB}, state: { state: "absent" } },
    ]),
    dictation_model_id: { value: "speech-en" },
    model_download: () => new Promise((ok, fail) => { window.__endDownload = (error) => (error ? fail(error) : ok(null)); }),
    model_cancel_download: () => { window.__endDownload({ kind: "cancelled" }); return null; },
    model_delete: (args) => { window.__catalogue = window.__catalogue.map((m) => (m.id === args.id ? { ...m, state: { state: "absent" } } : m)); return null; },
    ...(${extra}),
  }`;
  const setState = (page, id, state) =>
    page.evaluate(([i, st]) => (window.__catalogue = window.__catalogue.map((m) => (m.id === i ? { ...m, state: st } : m))), [id, state]);
  const MODEL = "Speech input/Model";
  const row = (page) => page.locator('[data-settings-target="dictationModel"]');
  const waitRows = async (page, want) => assert.deepEqual(await settleRows(page, want), want);

  it("downloads once for two clicks, shows progress, then Ready; unused models only besides the dictation model", async () => {
    const { page, context, errors } = await browser.open({ fakeScript: fake({ dictationEnabled: true }, models()) });
    await openSettings(page);
    await waitRows(page, { [MODEL]: "English speech, 200 MB.", "Speech input/Unused model": "Older speech, 300 MB. Not used by any current setting." });
    const download = row(page).getByRole("button", { name: "Download" });
    await download.dblclick();
    await waitForCall(page, "model_download");
    await waitRows(page, { [MODEL]: "English speech. Downloading, 0 MB of 200 MB." });
    await emit(page, "model-download-progress", { id: "speech-en", receivedBytes: 50 * MiB, totalBytes: 200 * MiB });
    await waitRows(page, { [MODEL]: "English speech. Downloading, 50 MB of 200 MB." });
    const bar = page.getByRole("progressbar", { name: "Downloading English speech" });
    assert.equal(await bar.getAttribute("aria-valuenow"), String(50 * MiB));
    assert.equal(await bar.getAttribute("aria-valuemax"), String(200 * MiB));
    assert.deepEqual(await callsOf(page, "model_download"), [{ id: "speech-en" }]);
    await setState(page, "speech-en", { state: "ready" });
    await page.evaluate(() => window.__endDownload());
    await waitRows(page, { [MODEL]: "English speech, 200 MB. Ready." });
    await page.getByRole("progressbar").waitFor({ state: "detached" });
    assert.equal(await row(page).getByRole("button", { name: "Delete English speech" }).count(), 1);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("an unused model's row folds away over 140 ms once the model is gone", async () => {
    const { page, context } = await browser.open({ fakeScript: fake({ dictationEnabled: true }, models()) });
    await openSettings(page);
    await waitRows(page, { "Speech input/Unused model": "Older speech, 300 MB. Not used by any current setting." });
    await page.evaluate(watchLeaving);
    await page.getByRole("button", { name: "Delete Older speech" }).click();
    await page.getByRole("button", { name: "Delete", exact: true }).click();
    await page.waitForFunction(() => window.__leaving.length > 0, null, { timeout: 10000 });
    await waitRows(page, { "Speech input/Unused model": "(no row)" });
    const seen = await page.evaluate(() => window.__leaving.map((l) => [l.text.startsWith("Unused model"), l.duration]));
    assert.deepEqual(seen, [[true, "0.14s, 0.14s"]]);
    await context.close();
  });

  it("a cancelled download says nothing and shows what is left; two failed verifications disable the row until it is removed", async () => {
    const { page, context } = await browser.open({ fakeScript: fake({ dictationEnabled: true }, models()) });
    await openSettings(page);
    await row(page).getByRole("button", { name: "Download" }).click();
    await waitForCall(page, "model_download");
    await setState(page, "speech-en", { state: "paused", receivedBytes: 80 * MiB, totalBytes: 200 * MiB });
    await row(page).getByRole("button", { name: "Cancel" }).click();
    await waitRows(page, { [MODEL]: "English speech. Paused, 80 MB of 200 MB." });
    assert.equal(await page.locator(".toast-message").count(), 0);

    for (const round of [1, 2]) {
      await row(page).getByRole("button", { name: "Resume" }).click();
      await waitForCall(page, "model_download", round + 1);
      await page.evaluate(() => window.__endDownload({ kind: "corrupt" }));
      await page.waitForFunction(() => document.querySelector(".toast-message")?.textContent === "The download did not verify. Try again.");
    }
    await waitRows(page, { [MODEL]: "English speech failed verification twice. Remove it to download again." });
    await row(page).getByRole("button", { name: "Remove" }).click();
    await waitForCall(page, "model_delete");
    await waitRows(page, { [MODEL]: "English speech, 200 MB." });
    assert.equal(await row(page).getByRole("button", { name: "Download" }).count(), 1);
    await context.close();
  });

  it("a full disk names both sizes; Try again downloads the same model", async () => {
    const { page, context } = await browser.open({ fakeScript: fake({ dictationEnabled: true }, models()) });
    await openSettings(page);
    await row(page).getByRole("button", { name: "Download" }).click();
    await waitForCall(page, "model_download");
    await page.evaluate(([n, f]) => window.__endDownload({ kind: "noSpace", neededBytes: n, freeBytes: f }), [2.1 * 1024 * MiB, 900 * MiB]);
    await page.waitForFunction(() => document.querySelector(".toast-message")?.textContent === "Not enough space for the model. It needs 2.1 GB, and 900 MB is free.");
    await page.getByRole("button", { name: "Try again" }).click();
    await waitForCall(page, "model_download", 2);
    assert.deepEqual(await callsOf(page, "model_download"), [{ id: "speech-en" }, { id: "speech-en" }]);
    await context.close();
  });

  it("deleting asks first, naming what stops working; a failed delete says so and offers no download", async () => {
    const extra = `{ model_delete: { error: { kind: "storage" } } }`;
    const { page, context } = await browser.open({ fakeScript: fake({ dictationEnabled: true }, models(extra, "ready")) });
    await openSettings(page);
    await waitRows(page, { [MODEL]: "English speech, 200 MB. Ready." });
    await row(page).getByRole("button", { name: "Delete English speech" }).click();
    assert.equal(await page.locator(".kit-alert-title").textContent(), "Delete English speech?");
    assert.equal(
      await page.locator(".kit-alert-description").textContent(),
      "This deletes English speech and frees 200 MB. Dictation will not work until the model is downloaded again.",
    );
    await page.getByRole("button", { name: "Delete", exact: true }).click();
    await page.waitForFunction(() => document.querySelector(".toast-message")?.textContent === "English speech could not be deleted. Nothing was removed.");
    assert.equal(await page.getByRole("button", { name: "Try again" }).count(), 0);
    await context.close();
  });

  it("one model store: a download from settings shows on the dictation control, and the catalogue and its progress are asked for once at start-up", async () => {
    const { page, context, errors } = await browser.open({ fakeScript: fake({ dictationEnabled: true }, models()) });
    const control = page.locator(".dictate-control");
    await page.waitForFunction(() => document.querySelector(".dictate-control")?.getAttribute("aria-label") === "Set up dictation in Settings");
    await waitForCall(page, "dictation_model_id");
    assert.equal((await callsOf(page, "model_catalogue")).length, 1);
    assert.equal(await page.evaluate(() => window.__murreletFake.listenerCount("model-download-progress")), 1);

    // Started in settings, followed on the dictation side.
    await openSettings(page);
    await row(page).getByRole("button", { name: "Download" }).click();
    await waitForCall(page, "model_download");
    await page.getByRole("button", { name: "Back", exact: true }).click();
    await page.waitForFunction(() => document.querySelector(".dictate-control")?.getAttribute("aria-disabled") === "true");
    assert.equal(await control.getAttribute("aria-label"), "Dictate");
    await setState(page, "speech-en", { state: "ready" });
    await page.evaluate(() => window.__endDownload());
    await page.waitForFunction(() => document.querySelector(".dictate-control")?.getAttribute("aria-disabled") === null);
    assert.equal((await callsOf(page, "model_catalogue")).length, 2);

    assert.deepEqual(errors, []);
    await context.close();
  });

  it("a download the page did not start shows on both sides, and its end is read once for both", async () => {
    const { page, context, errors } = await browser.open({ fakeScript: fake({ dictationEnabled: true }, models("{}", "downloading")) });
    await page.waitForFunction(() => document.querySelector(".dictate-control")?.getAttribute("aria-disabled") === "true");
    await openSettings(page);
    await emit(page, "model-download-progress", { id: "speech-en", receivedBytes: 120 * MiB, totalBytes: 200 * MiB });
    await waitRows(page, { [MODEL]: "English speech. Downloading, 120 MB of 200 MB." });
    await setState(page, "speech-en", { state: "ready" });
    await emit(page, "model-download-progress", { id: "speech-en", receivedBytes: 200 * MiB, totalBytes: 200 * MiB });
    await waitRows(page, { [MODEL]: "English speech, 200 MB. Ready." });
    await page.getByRole("button", { name: "Back", exact: true }).click();
    await page.waitForFunction(() => document.querySelector(".dictate-control")?.getAttribute("aria-disabled") === null);
    assert.equal((await callsOf(page, "model_catalogue")).length, 2);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("without the dictation model's id the model row says this build lacks it and no model is called unused", async () => {
    const extra = `{ dictation_model_id: { error: "dictation_model_id is not available in this build of murrelet yet" } }`;
    const { page, context } = await browser.open({ fakeScript: fake({ dictationEnabled: true }, models(extra)) });
    await openSettings(page);
    await waitRows(page, { [MODEL]: "Speech models are not available in this build of murrelet yet.", "Speech input/Unused model": "(no row)" });
    await context.close();
  });
});

describe("direct import", () => {
  it("names the kinds, keeps the dialog while copying and offers Try again after a failure", async () => {
    const extra = `{
      direct_import_offer: { value: ["pad", "history", "models"] },
      // The copy runs until the test makes it fail, so "Copying" is looked at while it surely runs.
      direct_import_copy: () => new Promise((_, fail) => { window.__failCopy = () => fail("disk"); }),
    }`;
    const { page, context } = await browser.open({ fakeScript: fake({}, extra) });
    await page.waitForSelector('[data-testid="direct-import"]');
    assert.match(await page.locator(".kit-alert-description").textContent(), /^Your pad, history and models can be copied here\./);
    await page.getByRole("button", { name: "Copy" }).click();
    await page.keyboard.press("Escape");
    assert.equal(await page.locator(".kit-alert-description").textContent(), "Copying. murrelet restarts when it is done.");
    assert.equal(await page.getByRole("button", { name: "Start fresh" }).isDisabled(), true);
    await page.evaluate(() => window.__failCopy());
    await page.getByRole("button", { name: "Try again" }).waitFor();
    assert.equal(await page.locator(".kit-alert-description").textContent(), "Could not copy them. Nothing changed.");
    await page.getByRole("button", { name: "Start fresh" }).click();
    await waitForCall(page, "direct_import_decline");
    await page.waitForSelector('[data-testid="direct-import"]', { state: "detached" });
    await context.close();
  });
});
