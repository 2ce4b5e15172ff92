// The Arabic interface, screen by screen, shows no English of its own: every
// text and label the page writes comes from the Arabic tables. What is not the
// page's own is left out: the user's text, values set in isolation marks,
// key caps, the product's name, a language's own name and a folder path.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { emit, useBrowser } from "./harness.mjs";
import { fakeOf } from "./historyFixture.mjs";

const browser = useBrowser({ before, after });

/** Texts and labels on screen with a Latin word the page wrote itself. */
function englishShown() {
  const NOT_OURS = ".cm-editor, .row-text, .row-language, .kit-kbd, .settings-select-value, .path-text, [dir='ltr']";
  const LABELS = ["aria-label", "title", "placeholder", "aria-description", "aria-valuetext", "aria-roledescription"];
  const latin = (text) => /[A-Za-z]{2,}/.test(text.replace(/\u2068[^\u2069]*\u2069/g, "").replace(/murrelet(\.app)?/g, ""));
  const found = new Set();
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const element = node.parentElement;
    if (element && !element.closest(NOT_OURS) && element.getClientRects().length > 0 && latin(node.textContent)) found.add(node.textContent.trim());
  }
  for (const element of document.querySelectorAll(LABELS.map((a) => `[${a}]`).join(","))) {
    if (element.closest(NOT_OURS)) continue;
    for (const name of LABELS) {
      const value = element.getAttribute(name);
      if (value && latin(value)) found.add(`${name}: ${value}`);
    }
  }
  return [...found];
}

describe("the Arabic interface", () => {
  it("shows no English on the pad, in History and in Settings", async () => {
    const { page, context, errors } = await browser.open({
      beforeLoad: () => localStorage.setItem("murrelet.locale", "ar"),
      fakeScript: fakeOf({ entries: 2, recordings: 2 }, `{ load_settings_retrying: { value: { appLanguage: "ar", dictationEnabled: true } } }`),
    });
    await page.waitForFunction(() => document.documentElement.dir === "rtl");
    await page.waitForSelector(".frame .cm-content");
    const seen = {};
    seen.pad = await page.evaluate(englishShown);
    await page.locator('button[aria-label="السجل"]').first().click();
    await page.waitForSelector('li[data-row-id="e0"]');
    seen.pads = await page.evaluate(englishShown);
    await page.locator('[role="tab"]').nth(1).click();
    await page.waitForSelector('li[data-row-id="r0"]');
    seen.dictations = await page.evaluate(englishShown);
    await page.evaluate(() => window.__murreletOpenSettingsAt("general"));
    await page.waitForSelector('[data-testid="settings-panel"] .shortcut-recorder-button');
    await page.waitForSelector('[data-testid="settings-panel"] .about-version');
    seen.settings = await page.evaluate(englishShown);
    assert.deepEqual(seen, { pad: [], pads: [], dictations: [], settings: [] });
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("shows no English while dictating, in the pill's faults and in a toast", async () => {
    const { page, context, errors } = await browser.open({
      beforeLoad: () => localStorage.setItem("murrelet.locale", "ar"),
      fakeScript: () => ({
        answers: {
          get_window_state: { value: { mode: "expanded", corner: "bottomRight" } },
          load_settings_retrying: { value: { appLanguage: "ar", dictationEnabled: true, transcriptionProvider: "", readFailed: false, readRetryable: false } },
          model_catalogue: {
            value: [{ id: "speech-en", displayName: "English speech", languages: ["en"], streaming: true, purpose: "transcription", totalBytes: 200 << 20, state: { state: "ready" } }],
          },
          dictation_model_id: { value: "speech-en" },
          dictation_start: { value: "rec-1" },
        },
      }),
    });
    await page.waitForFunction(() => window.__murreletFake?.listenerCount("dictate-requested") === 1 && document.documentElement.dir === "rtl");
    await page.waitForSelector(".dictate-control", { state: "attached" });
    const seen = {};
    await emit(page, "dictate-requested");
    await page.waitForSelector(".dictating-pill", { state: "attached" });
    await emit(page, "dictation-level", { level: 0.2, elapsedMs: 65_000 });
    await emit(page, "dictation-silence", { silent: true, heardBefore: true, silentSinceMs: 62_000 });
    await page.waitForFunction(() => document.querySelector(".dictating-pill")?.getAttribute("aria-label").includes("1:05"));
    seen.listening = await page.evaluate(englishShown);
    await emit(page, "dictation-failed", { kind: "storage", detail: "No space left on device (os error 28)" });
    await emit(page, "dictation-failed", { kind: "unknown", detail: "A backend-specific error has occurred: Input/output error" });
    await page.waitForSelector(".toast-message");
    seen.faults = await page.evaluate(englishShown);
    await emit(page, "dictate-requested");
    await emit(page, "dictation-complete", { recordingId: "rec-1", utteranceCount: 0, cancelled: false, dropped: false });
    await page.waitForFunction(() => document.querySelector(".dictating-pill")?.dataset.phase !== "listening");
    seen.settled = await page.evaluate(englishShown);
    assert.deepEqual(seen, { listening: [], faults: [], settled: [] });
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("the Arabic interface's own order and digits", () => {
  it("writes key caps left to right everywhere and counts in Arabic digits", async () => {
    const { page, context, errors } = await browser.open({
      beforeLoad: () => {
        localStorage.setItem("murrelet.locale", "ar");
        // As the program's engine writes Arabic numbers (its locale data gives Arabic-Indic digits);
        // this browser's newer data gives Western ones, which would hide a bare number.
        const Engine = Intl.NumberFormat;
        const arabic = (locale) => (locale === "ar" || (Array.isArray(locale) && locale[0] === "ar") ? "ar-u-nu-arab" : locale);
        Intl.NumberFormat = Object.assign(function (locale, options) { return new Engine(arabic(locale), options); }, { supportedLocalesOf: Engine.supportedLocalesOf });
        Intl.NumberFormat.prototype = Engine.prototype;
      },
      fakeScript: fakeOf({ entries: 2, recordings: 3 }, `{ load_settings_retrying: { value: { appLanguage: "ar", dictationEnabled: true } } }`),
    });
    await page.waitForFunction(() => document.documentElement.dir === "rtl");
    await page.waitForSelector(".frame .cm-content");
    await page.locator('button[aria-label="السجل"]').first().click();
    await page.waitForSelector('li[data-row-id="e0"]');
    const counts = await page.evaluate(() => [...document.querySelectorAll(".history-tab-count")].map((e) => e.textContent));
    assert.deepEqual(counts, ["٢", "٣"]);

    await page.evaluate(() => window.__murreletOpenSettingsAt("general"));
    await page.waitForSelector('[data-testid="settings-panel"] .kit-keygroup');
    // Each group of key caps, read in the order they stand on screen from the left.
    const groups = await page.evaluate(() =>
      [...document.querySelectorAll('[data-testid="settings-panel"] .kit-keygroup')].map((g) => ({
        inDocument: [...g.querySelectorAll(".kit-kbd")].map((k) => k.textContent),
        onScreen: [...g.querySelectorAll(".kit-kbd")].sort((a, b) => a.getBoundingClientRect().x - b.getBoundingClientRect().x).map((k) => k.textContent),
      })),
    );
    assert.ok(groups.length >= 4, JSON.stringify(groups));
    for (const group of groups) assert.deepEqual(group.onScreen, group.inDocument);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("keeps an English transcript clear of the expand caret", async () => {
    const english = "The meeting moved to Thursday afternoon, so the notes from the planning call need one more look before they go out.";
    const { page, context, errors } = await browser.open({
      beforeLoad: () => localStorage.setItem("murrelet.locale", "ar"),
      fakeScript: fakeOf(
        { entries: 1, recordings: 1, patch: { "recordings:0": { preview: english, transcript: english, hasMore: true } } },
        `{ load_settings_retrying: { value: { appLanguage: "ar", dictationEnabled: true } } }`,
      ),
    });
    await page.waitForFunction(() => document.documentElement.dir === "rtl");
    await page.locator('button[aria-label="السجل"]').first().click();
    await page.locator('[role="tab"]').nth(1).click();
    await page.waitForSelector('li[data-row-id="r0"]');
    await page.locator('li[data-row-id="r0"] .row-caret').click();
    await page.waitForSelector('li[data-row-id="r0"] .row-caret-slot .row-caret');
    await page.evaluate(() => Promise.allSettled(document.getAnimations().map((a) => a.finished)));
    const overlap = await page.evaluate(() => {
      const caret = document.querySelector('li[data-row-id="r0"] .row-caret-slot .row-caret').getBoundingClientRect();
      const text = document.querySelector('li[data-row-id="r0"] .row-paragraph');
      const range = document.createRange();
      range.selectNodeContents(text);
      // The glyphs of the line beside the caret.
      return [...range.getClientRects()]
        .filter((r) => r.width > 0 && r.top < caret.bottom && r.bottom > caret.top && r.right > caret.left && r.left < caret.right)
        .map((r) => [Math.round(r.left), Math.round(r.right)]);
    });
    assert.deepEqual(overlap, []);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
