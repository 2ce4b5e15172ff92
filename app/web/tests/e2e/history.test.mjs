import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { callsOf, emit, useBrowser, waitForCall } from "./harness.mjs";
import { fakeOf, openHistory } from "./historyFixture.mjs";

const browser = useBrowser({ before, after });

const rowCount = (page) => page.locator("li[data-row]").count();
const rowIds = (page) => page.$$eval("li[data-row]:not([data-leaving])", (rows) => rows.map((r) => r.dataset.rowId));
const dictationsTab = (page) => page.getByRole("tab", { name: /Dictations/ });

describe("long lists", () => {
  it("5,000 entries and 5,000 recordings scroll with only the rows in view in the page", async () => {
    const { page, context, errors } = await browser.open({ fakeScript: fakeOf({ entries: 5000, recordings: 5000 }) });
    await openHistory(page);
    await page.waitForSelector('li[data-row-id="e0"]');
    assert.ok((await rowCount(page)) < 40, `rendered ${await rowCount(page)} rows`);
    assert.equal(await page.locator(".history-tab-count").first().textContent(), "5,000"); // in the language's own digits and grouping
    await page.locator(".history-list").evaluate((list) => (list.scrollTop = list.scrollHeight));
    await page.waitForSelector('li[data-row-id="e4999"]');
    assert.ok((await rowCount(page)) < 40);
    await page.locator(".history-list").evaluate((list) => (list.scrollTop = list.scrollHeight / 2));
    await page.waitForFunction(() => document.querySelectorAll("li[data-row]").length > 0 && !document.querySelector('li[data-row-id="e4999"]'));
    await dictationsTab(page).click();
    await page.waitForSelector('li[data-row-id="r0"]');
    // The text panel lingers a moment as it fades (no longer a tab panel then): wait until it has left the page.
    await page.waitForFunction(() => document.querySelectorAll(".history-panel").length === 1);
    assert.ok((await rowCount(page)) < 40);
    await page.locator(".history-list").evaluate((list) => (list.scrollTop = list.scrollHeight));
    await page.waitForSelector('li[data-row-id="r4999"]');
    // Opened again: the first rows show, then the whole list is there to scroll through.
    await page.getByRole("button", { name: "Back" }).click();
    await page.waitForSelector('[data-testid="history-screen"]', { state: "detached" });
    await openHistory(page);
    await page.waitForSelector('li[data-row-id="e0"]');
    await page.waitForFunction(() => document.querySelector(".history-list").scrollHeight >= 5000 * 53);
    await page.locator(".history-list").evaluate((list) => (list.scrollTop = list.scrollHeight));
    await page.waitForSelector('li[data-row-id="e4999"]');
    assert.ok((await rowCount(page)) < 40);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("opening a long list again", () => {
  it("its first rows show newest first and stay, never leaving or giving way to the skeleton, until the whole list is in", async () => {
    const { page, context, errors } = await browser.open({ fakeScript: fakeOf({ entries: 5000, recordings: 0 }) });
    await openHistory(page);
    await page.waitForFunction(() => document.querySelector(".history-list")?.scrollHeight >= 5000 * 53);
    await page.getByRole("button", { name: "Back" }).click();
    await page.waitForSelector('[data-testid="history-screen"]', { state: "detached" });
    await page.evaluate(() => {
      const seen = (window.__seen = { shown: false, problems: [] });
      new MutationObserver(() => {
        if (!document.querySelector('[data-testid="history-screen"]')) return;
        const ids = [...document.querySelectorAll("li[data-row]:not([data-leaving])")].map((r) => r.dataset.rowId);
        if (ids.length > 0) {
          seen.shown = true;
          if (ids[0] !== "e0" || ids.some((id, i) => id !== `e${i}`)) seen.problems.push(`rows ${ids.slice(0, 4).join(",")}`);
        } else if (seen.shown) seen.problems.push("the rows went");
        if (seen.shown && document.querySelector('[data-testid="history-skeleton"]')) seen.problems.push("the skeleton came back");
        if (document.querySelector("li[data-row][data-leaving]")) seen.problems.push("a row left");
      }).observe(document.body, { childList: true, subtree: true, attributes: true });
    });
    await openHistory(page);
    await page.waitForFunction(() => document.querySelector(".history-list")?.scrollHeight >= 5000 * 53);
    const seen = await page.evaluate(() => window.__seen);
    assert.equal(seen.shown, true);
    assert.deepEqual([...new Set(seen.problems)], []);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("a window that draws no frames", () => {
  it("shows History's rows all the same", async () => {
    const { page, context, errors } = await browser.open({ fakeScript: fakeOf({ entries: 300, recordings: 0 }) });
    await page.waitForSelector(".frame");
    // A hidden window draws no frame: the page's frame callbacks never run.
    await page.evaluate(() => {
      let id = 0;
      window.requestAnimationFrame = () => ++id;
      window.cancelAnimationFrame = () => {};
    });
    await openHistory(page);
    await page.waitForSelector('li[data-row-id="e0"]', { timeout: 5000 });
    assert.deepEqual((await rowIds(page)).slice(0, 3), ["e0", "e1", "e2"]);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("row heights", () => {
  // The windowed lists lay out rows at these heights before measuring them
  // (EntryList and RecordingList): a row of another height costs every
  // opening of History a second layout and render of the rows in view.
  it("collapsed rows are exactly as tall as the lists expect", async () => {
    const { page, context } = await browser.open({
      fakeScript: fakeOf({ entries: 6, recordings: 6, patch: { "entries:1": { label: "Named", dictated: true, pinned: true }, "recordings:1": { pinned: true } } }),
    });
    await openHistory(page);
    await page.waitForSelector('li[data-row-id="e0"]');
    // The panel that leaves on a tab switch is no tab panel any more.
    const heights = () => page.$$eval('[role="tabpanel"] li[data-row]', (rows) => [...new Set(rows.map((r) => r.getBoundingClientRect().height))]);
    assert.deepEqual(await heights(), [53]);
    await dictationsTab(page).click();
    await page.waitForSelector('[role="tabpanel"] li[data-row-id="r0"]');
    assert.deepEqual(await heights(), [81]);
    await context.close();
  });
});

describe("filtering", () => {
  it("an answer to an older query never decides which rows show", async () => {
    const extra = `{
      search_history: (args) => new Promise((ok) => setTimeout(() => ok(args.query === "ab" ? ["e3"] : ["e5"]), args.query === "ab" ? 800 : 10)),
    }`;
    const { page, context } = await browser.open({ fakeScript: fakeOf({ entries: 12 }, extra) });
    await openHistory(page);
    await page.getByRole("button", { name: "Filter pads" }).click();
    const field = page.getByRole("textbox", { name: "Filter pads" });
    await field.fill("ab");
    await waitForCall(page, "search_history");
    await field.fill("abc");
    await waitForCall(page, "search_history", 2);
    await page.waitForFunction(() => document.querySelectorAll("li[data-row]:not([data-leaving])").length === 1);
    assert.deepEqual(await rowIds(page), ["e5"]);
    await page.waitForTimeout(1000);
    assert.deepEqual(await rowIds(page), ["e5"]);
    assert.deepEqual(await callsOf(page, "search_history"), [{ query: "ab" }, { query: "abc" }]);
    // Escape empties the field, then closes it, then returns to the editor.
    await field.press("Escape");
    assert.equal(await field.inputValue(), "");
    await page.keyboard.press("Escape");
    await page.waitForSelector('button[aria-label="Filter pads"][aria-expanded="false"]');
    await page.keyboard.press("Escape");
    await page.waitForSelector('[data-testid="history-screen"]', { state: "detached" });
    await context.close();
  });

  it("shows the filter only past 10 rows, and the pinned-only toggle once something is pinned", async () => {
    const { page, context } = await browser.open({ fakeScript: fakeOf({ entries: 10, patch: { "entries:2": { pinned: true } } }) });
    await openHistory(page);
    await page.waitForSelector('li[data-row-id="e0"]');
    assert.equal(await page.getByRole("button", { name: "Filter pads" }).count(), 0);
    await page.getByRole("button", { name: "Show pinned only" }).click();
    assert.deepEqual(await rowIds(page), ["e2"]);
    await page.getByRole("button", { name: "Showing pinned only" }).click();
    await page.waitForFunction(() => document.querySelectorAll("li[data-row]:not([data-leaving])").length === 10);
    await context.close();
  });
});

describe("deleting with undo (fake clock)", () => {
  async function openAt(extra = "{}") {
    const opened = await browser.open({ clock: new Date("2026-12-14T12:00:00Z"), fakeScript: fakeOf({ entries: 5 }, extra) });
    const { page } = opened;
    await page.waitForSelector(".frame");
    await page.clock.runFor(100);
    await page.getByRole("button", { name: "History", exact: true }).click();
    await page.clock.runFor(100);
    await page.waitForSelector('li[data-row-id="e0"]');
    // The installed clock flows with real time until paused; paused, only runFor moves it.
    await page.clock.pauseAt(new Date("2026-12-14T12:30:00Z"));
    return opened;
  }
  const remove = async (page, id) => {
    await page.locator(`li[data-row-id="${id}"]`).hover();
    await page.locator(`li[data-row-id="${id}"] button[aria-label="Delete"]`).click();
    await page.clock.runFor(50);
  };
  const state = (page) => page.evaluate(() => window.__historyState);

  it("the toast's time running out deletes; Undo keeps; a second deletion commits the first", async () => {
    const { page, context, errors } = await openAt();
    // Runs out: deleted, and the deferral was taken back by the deletion itself.
    await remove(page, "e0");
    assert.equal(await page.locator(".toast-message").textContent(), "Pad deleted");
    assert.deepEqual((await state(page)).deferred, [{ kind: "history_entry", id: "e0" }]);
    await page.clock.runFor(9_000);
    assert.deepEqual(await callsOf(page, "delete_history_entry"), []);
    await page.clock.runFor(1_100);
    assert.deepEqual(await callsOf(page, "delete_history_entry"), [{ id: "e0" }]);
    assert.deepEqual((await state(page)).deferred, []);

    // Undo: called off, back in its place, never deleted.
    await remove(page, "e2");
    await page.getByRole("button", { name: "Undo" }).click();
    await page.clock.runFor(100);
    await page.waitForSelector('li[data-row-id="e2"]:not([data-leaving])');
    assert.deepEqual(await rowIds(page), ["e1", "e2", "e3", "e4"]);
    assert.deepEqual((await state(page)).deferred, []);
    await page.clock.runFor(20_000);
    assert.deepEqual(await callsOf(page, "delete_history_entry"), [{ id: "e0" }]);

    // Replaced: the first toast commits when the second shows; Undo brings back only the second.
    await remove(page, "e1");
    await remove(page, "e3");
    assert.deepEqual(await callsOf(page, "delete_history_entry"), [{ id: "e0" }, { id: "e1" }]);
    await emit(page, "history-changed");
    await page.clock.runFor(100);
    assert.deepEqual(await rowIds(page), ["e2", "e4"]);
    await page.getByRole("button", { name: "Undo" }).click();
    await page.clock.runFor(100);
    await page.waitForSelector('li[data-row-id="e3"]:not([data-leaving])');
    assert.deepEqual(await rowIds(page), ["e2", "e3", "e4"]);

    // The collapse key commits a live toast.
    await remove(page, "e4");
    await page.keyboard.press("Escape");
    await page.clock.runFor(100);
    assert.deepEqual((await callsOf(page, "delete_history_entry")).at(-1), { id: "e4" });
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("a delete that fails says so and the row comes back; a call-off that fails is retried and said", async () => {
    const extra = `(state) => ({
      delete_history_entry: (args) => {
        // The program takes its deferral back whether or not the removal worked.
        state.deferred = state.deferred.filter((d) => d.id !== args.id);
        throw "disk is read-only";
      },
      cancel_deferred_deletion: (args) => {
        window.__cancels = (window.__cancels ?? 0) + 1;
        if (window.__cancels < 3) throw "busy";
        state.deferred = state.deferred.filter((d) => JSON.stringify(d) !== JSON.stringify(args.deletion));
        return null;
      },
    })`;
    const { page, context } = await openAt(extra);
    await remove(page, "e0");
    await page.clock.runFor(10_100);
    await page.waitForSelector('li[data-row-id="e0"]:not([data-leaving])');
    assert.equal(await page.locator(".toast-message").textContent(), "The pad could not be deleted, so it is back in History.");
    await page.getByRole("button", { name: "Dismiss" }).click();

    await remove(page, "e1");
    await page.getByRole("button", { name: "Undo" }).click();
    await page.clock.runFor(100);
    await page.waitForSelector(".toast-message");
    assert.match(await page.locator(".toast-message").textContent(), /could not be called off yet/);
    assert.deepEqual((await state(page)).deferred, [{ kind: "history_entry", id: "e1" }]);
    await page.clock.runFor(5_000);
    assert.deepEqual((await state(page)).deferred, []);
    assert.equal(await page.evaluate(() => window.__cancels), 3);
    await context.close();
  });
});

// Real WAV files made in the page: 16 kHz mono, a quiet tone of the recording's length.
const WAV_ANSWERS = `(state) => ({
  read_recording_audio: (args) => {
    window.__reads = [...(window.__reads ?? []), args.id];
    const r = state.recordings.find((x) => x.id === args.id);
    if (!r || r.bytes === 0) throw { kind: "storage", detail: "recording " + args.id + " has no audio on disk" };
    const samples = Math.round((r.durationMs / 1000) * 16000);
    const buffer = new ArrayBuffer(44 + samples * 2);
    const v = new DataView(buffer);
    const text = (at, s) => [...s].forEach((c, i) => v.setUint8(at + i, c.charCodeAt(0)));
    text(0, "RIFF"); v.setUint32(4, 36 + samples * 2, true); text(8, "WAVE"); text(12, "fmt ");
    v.setUint32(16, 16, true); v.setUint16(20, 1, true); v.setUint16(22, 1, true); v.setUint32(24, 16000, true);
    v.setUint32(28, 32000, true); v.setUint16(32, 2, true); v.setUint16(34, 16, true); text(36, "data"); v.setUint32(40, samples * 2, true);
    for (let i = 0; i < samples; i += 1) v.setInt16(44 + i * 2, Math.round(3000 * Math.sin(i / 8)), true);
    const delay = (window.__readDelay ?? {})[args.id] ?? 0;
    return new Promise((ok) => setTimeout(() => ok(buffer), delay));
  },
})`;

describe("playing recordings (real WAV files)", () => {
  const SHORT = { "recordings:0": { durationMs: 3000 }, "recordings:1": { durationMs: 3000 }, "recordings:2": { durationMs: 1000 } };
  async function openDictations() {
    const opened = await browser.open({ fakeScript: fakeOf({ entries: 0, recordings: 3, patch: SHORT }, WAV_ANSWERS) });
    await openHistory(opened.page);
    await dictationsTab(opened.page).click();
    await opened.page.waitForSelector('li[data-row-id="r2"]');
    return opened;
  }
  const play = (page, id) => page.locator(`li[data-row-id="${id}"] [data-player] button`).click();
  const playing = (page) => page.$$eval("li[data-playing]", (rows) => rows.map((r) => r.dataset.rowId));
  const shownTime = (page, id) => page.locator(`li[data-row-id="${id}"] .player-time`).textContent();

  it("play A then B: A stops where it was and resumes there; a recording played to its end starts again at 0", async () => {
    const { page, context, errors } = await openDictations();
    await play(page, "r0");
    await page.waitForFunction(() => document.querySelector('li[data-row-id="r0"]')?.dataset.playing !== undefined);
    await page.waitForTimeout(1200);
    await play(page, "r1");
    await page.waitForFunction(() => document.querySelector('li[data-row-id="r1"]')?.dataset.playing !== undefined);
    assert.deepEqual(await playing(page), ["r1"]);
    const stoppedAt = await page.locator('li[data-row-id="r0"] [role="slider"]').getAttribute("aria-valuenow");
    assert.ok(Number(stoppedAt) >= 1, `A stopped at ${stoppedAt}`);
    await play(page, "r0");
    await page.waitForFunction(() => document.querySelector('li[data-row-id="r0"]')?.dataset.playing !== undefined);
    const resumedAt = await page.locator('li[data-row-id="r0"] [role="slider"]').getAttribute("aria-valuenow");
    assert.ok(Number(resumedAt) >= Number(stoppedAt), `resumed at ${resumedAt}`);

    // The 1 s recording plays to its end: not playing, back at 0:00, and plays again from 0.
    await play(page, "r2");
    await page.waitForFunction(() => document.querySelector('li[data-row-id="r2"]')?.dataset.playing !== undefined);
    await page.waitForFunction(() => document.querySelector('li[data-row-id="r2"]')?.dataset.playing === undefined, null, { timeout: 5000 });
    assert.equal(await shownTime(page, "r2"), "0:00 / 0:01");
    assert.equal(await page.locator('li[data-row-id="r2"] [data-player] button').getAttribute("aria-label"), "Play");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("seeking to the end and playing starts at 0; End and PageDown on the slider seek; of two quick clicks the second wins", async () => {
    const { page, context } = await openDictations();
    const slider = page.locator('li[data-row-id="r0"] [role="slider"]');
    await slider.focus();
    await page.keyboard.press("End");
    // The seek lands once the recording's audio has been read.
    await page.waitForFunction(() => document.querySelector('li[data-row-id="r0"] [role="slider"]')?.getAttribute("aria-valuenow") === "3", null, { timeout: 5000 }).catch(() => {});
    assert.equal(await slider.getAttribute("aria-valuenow"), "3");
    assert.equal(await slider.getAttribute("aria-valuetext"), "0:03 of 0:03");
    await play(page, "r0");
    // Played from the end it would stop at once and stay at 3; from the start it passes through the first second
    // (checked every frame, so a slow machine cannot skip past it).
    await page.waitForFunction(() => {
      const row = document.querySelector('li[data-row-id="r0"]');
      return row?.dataset.playing !== undefined && Number(row.querySelector('[role="slider"]').getAttribute("aria-valuenow")) <= 1;
    });
    await play(page, "r0");
    await page.waitForFunction(() => document.querySelector('li[data-row-id="r0"]')?.dataset.playing === undefined);

    // Two quick clicks on two recordings whose audio answers in the other order.
    await page.evaluate(() => (window.__readDelay = { r1: 400, r2: 0 }));
    await play(page, "r1");
    await play(page, "r2");
    await page.waitForFunction(() => document.querySelector('li[data-row-id="r2"]')?.dataset.playing !== undefined);
    await page.waitForTimeout(600);
    assert.deepEqual(await playing(page), ["r2"]);
    await context.close();
  });

  it("the audio reaches the page as bytes, and a recording without audio simply does not play", async () => {
    const { page, context } = await browser.open({ fakeScript: fakeOf({ recordings: 2, patch: { "recordings:1": { bytes: 0, durationMs: 0 } } }, WAV_ANSWERS) });
    await openHistory(page);
    await dictationsTab(page).click();
    await page.waitForSelector('li[data-row-id="r1"]');
    await play(page, "r1");
    await page.waitForFunction(() => (window.__reads ?? []).includes("r1"));
    await page.waitForTimeout(300);
    assert.deepEqual(await playing(page), []);
    // Export and show-the-file are off for it.
    await page.locator('li[data-row-id="r1"]').hover();
    await page.locator('li[data-row-id="r1"] button[aria-label="More for this dictation"]').click();
    assert.equal(await page.locator('[data-menu-item="export"]').getAttribute("data-disabled"), "");
    assert.equal(await page.locator('[data-menu-item="reveal"]').getAttribute("data-disabled"), "");
    await context.close();
  });
});

describe("recording rows", () => {
  it("proposes a FLAC name, shows Exporting while it runs, and marks interrupted and provider rows", async () => {
    const extra = `{
      "plugin:dialog|save": (args) => { window.__saveOptions = args.options; return "/tmp/out.flac"; },
      export_recording_audio: () => new Promise((ok) => { window.__finishExport = () => ok(null); }),
      list_providers: [{ id: "openai", label: "OpenAI" }].length && { value: [{ id: "openai", label: "OpenAI", model: "m", models: [], canTranscribe: true }] },
    }`;
    const patch = {
      "recordings:0": { preview: null, status: "recording", startedAtMs: Date.parse("2026-12-14T23:30:00Z") },
      "recordings:1": { source: "openai", language: "de" },
      "recordings:2": { source: "gone-provider" },
    };
    const { page, context } = await browser.open({ fakeScript: fakeOf({ recordings: 3, patch }, extra) });
    await openHistory(page);
    await dictationsTab(page).click();
    const first = page.locator('li[data-row-id="r0"]');
    await first.waitFor();
    assert.equal(await first.locator(".row-text").textContent(), "Not transcribed.");
    assert.notEqual(await first.locator(".row-text").getAttribute("data-faint"), null);
    assert.equal(await first.locator(".row-meta > *").first().textContent(), "Interrupted");
    assert.equal(await first.locator('button[aria-label="Copy"]').getAttribute("aria-disabled"), "true");
    assert.match(await page.locator('li[data-row-id="r1"] .row-meta').textContent(), /OpenAI · German/);
    assert.match(await page.locator('li[data-row-id="r2"] .row-meta').textContent(), /gone-provider/);

    await first.hover();
    await first.locator('button[aria-label="More for this dictation"]').click();
    await page.locator('[data-menu-item="export"]').click();
    await page.waitForSelector('li[data-row-id="r0"] .row-progress');
    assert.deepEqual(await page.evaluate(() => window.__saveOptions), {
      defaultPath: "2026-12-14-dictation.flac",
      filters: [{ name: "FLAC audio", extensions: ["flac"] }],
    });
    await first.hover();
    await first.locator('button[aria-label="More for this dictation"]').click();
    assert.equal(await page.locator('[data-menu-item="export"]').getAttribute("data-disabled"), "");
    await page.keyboard.press("Escape");
    await page.evaluate(() => window.__finishExport());
    await page.waitForSelector('li[data-row-id="r0"] .row-progress', { state: "detached" });
    assert.deepEqual(await callsOf(page, "export_recording_audio"), [{ id: "r0", path: "/tmp/out.flac" }]);
    // The outcome shows on screen, not only to a screen reader.
    await page.waitForSelector(".toast-message");
    assert.equal(await page.locator(".toast-message").textContent(), "Exported");
    await context.close();
  });

  it("a failed export says so on screen and logs the error's own text", async () => {
    const extra = `{
      "plugin:dialog|save": () => "/tmp/full/out.flac",
      export_recording_audio: { error: { kind: "storage", detail: "could not export the audio to /tmp/full/out.flac: No space left on device" } },
    }`;
    const { page, context } = await browser.open({ fakeScript: fakeOf({ recordings: 1 }, extra) });
    const logged = [];
    page.on("console", (message) => logged.push(message.text()));
    await openHistory(page);
    await dictationsTab(page).click();
    const row = page.locator('li[data-row-id="r0"]');
    await row.hover();
    await row.locator('button[aria-label="More for this dictation"]').click();
    await page.locator('[data-menu-item="export"]').click();
    await page.waitForSelector(".toast-message");
    assert.equal(await page.locator(".toast-message").textContent(), "Could not export");
    const line = logged.find((text) => text.startsWith("could not export the dictation's audio"));
    assert.match(line ?? "", /No space left on device/);
    assert.doesNotMatch(line ?? "", /\[object Object\]/);
    await context.close();
  });

  it("re-transcription: a mark while it runs, the outcome for a while, a failure toast with a way on", async () => {
    const { page, context } = await browser.open({ fakeScript: fakeOf({ recordings: 2 }) });
    await openHistory(page);
    await dictationsTab(page).click();
    const row = page.locator('li[data-row-id="r0"]');
    await row.hover();
    await row.locator('button[aria-label="Transcribe again"]').click();
    await page.waitForSelector('li[data-row-id="r0"] .row-progress');
    assert.deepEqual(await callsOf(page, "retranscribe_recording"), [{ recordingId: "r0" }]);
    await emit(page, "recording-retranscribed", { recordingId: "r0", outcome: "unchanged" });
    await page.waitForSelector('li[data-row-id="r0"] .row-outcome');
    assert.equal(await row.locator(".row-outcome").textContent(), "No change");
    await emit(page, "recording-retranscribed", { recordingId: "r1", outcome: "failed", error: { kind: "badKey" } });
    await page.waitForSelector(".toast-message");
    assert.equal(await page.locator(".toast-message").textContent(), "That key was rejected.");
    await page.locator(".toast").getByRole("button", { name: "Settings", exact: true }).click();
    await page.waitForSelector('.screen-layer[data-screen="settings"]');
    await context.close();
  });
});

describe("re-transcription that heard less", () => {
  it("keeps the earlier transcript and says so on screen", async () => {
    const { page, context } = await browser.open({ fakeScript: fakeOf({ recordings: 1 }) });
    await openHistory(page);
    await dictationsTab(page).click();
    const row = page.locator('li[data-row-id="r0"]');
    await row.hover();
    await row.locator('button[aria-label="Transcribe again"]').click();
    await emit(page, "recording-retranscribed", { recordingId: "r0", outcome: "heardLess" });
    await page.waitForFunction(() => document.querySelector('li[data-row-id="r0"] .row-outcome')?.textContent === "Earlier transcript kept");
    await page.waitForSelector(".toast-message");
    assert.equal(await page.locator(".toast-message").textContent(), "Fewer words were heard this time, so the earlier transcript was kept.");
    assert.equal(await row.locator(".row-text").textContent(), "Recording number 0");
    await context.close();
  });
});

describe("hostile text", () => {
  it("every text a row shows stays text", async () => {
    const H = '<img src=x onerror="window.pwned=1">';
    const extra = `{
      list_providers: { value: [{ id: "evil", label: ${JSON.stringify(H)} }] },
      read_history_entry: { value: ${JSON.stringify(`${H}\n</div><script>window.pwned=2</script>`)} },
    }`;
    const patch = {
      "entries:0": { preview: `${H}\nsecond`, label: H, dictated: true, words: 9 },
      "recordings:0": { preview: H, label: H, source: "evil", language: H, entryId: "e0", hasMore: true },
    };
    const { page, context, errors } = await browser.open({ fakeScript: fakeOf({ entries: 12, recordings: 2, patch }, extra) });
    await openHistory(page);
    const entry = page.locator('li[data-row-id="e0"]');
    await entry.waitFor();
    assert.equal(await entry.locator(".row-text").textContent(), H);
    await page.getByRole("button", { name: "Filter pads" }).click();
    await page.getByRole("textbox", { name: "Filter pads" }).fill("img");
    await page.waitForSelector("li[data-row-id='e0'] mark");
    assert.equal(await entry.locator("mark").first().textContent(), "img");
    await entry.locator('button[aria-label="Full text"]').click();
    await page.waitForFunction(() => document.querySelector("li[data-row-id='e0'] .row-text")?.textContent.includes("script"));
    await dictationsTab(page).click();
    const rec = page.locator('li[data-row-id="r0"]');
    await rec.waitFor();
    assert.equal(await rec.locator(".row-text").textContent(), H);
    assert.ok((await rec.locator(".row-meta").textContent()).includes(H));
    // (The editor draws its own empty images around its placeholder.)
    assert.equal(await page.locator("img:not(.cm-widgetBuffer)").count(), 0);
    assert.equal(await page.locator(".history-screen script").count(), 0);
    assert.equal(await page.evaluate(() => window.pwned), undefined);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("a row opening and closing", () => {
  // Where the engine cannot animate a height to auto (the program's web view), the row sets the heights in steps.
  for (const [how, toAuto] of [["animated to its height", true], ["set in steps", false]]) {
  it(`grows from one line to its full height while the label gives way; closing shrinks it back and the actions fade in (${how})`, async () => {
    const text = "Groceries for the week\nmilk\neggs\nbread\napples\ncoffee";
    const patch = { "entries:0": { preview: text, text, label: "Groceries", words: 9 } };
    const { page, context, errors } = await browser.open({
      fakeScript: fakeOf({ entries: 3, recordings: 0, patch }),
      beforeLoad: (auto) => {
        if (auto) return;
        const supports = CSS.supports.bind(CSS);
        CSS.supports = (...args) => (args[0] === "interpolate-size" ? false : supports(...args));
      },
      beforeLoadArg: toAuto,
    });
    await openHistory(page);
    const entry = page.locator('li[data-row-id="e0"]');
    await entry.waitFor();
    const shot = (name) => page.screenshot({ path: `${process.env.MURRELET_ARTEFACTS ?? "/tmp"}/history-row-${name}-${toAuto ? "auto" : "steps"}.png` });
    // Watched from inside the page, one look per frame: a busy machine can finish the motion before a look from outside.
    const watch = () =>
      page.evaluate(
        () =>
          new Promise((done) => {
            const box = document.querySelector('li[data-row-id="e0"] .row-text');
            const seen = { heights: [], ghost: [], closing: false, returned: false };
            const started = performance.now();
            const look = () => {
              seen.heights.push(Math.round(box.getBoundingClientRect().height));
              const ghost = document.querySelector('li[data-row-id="e0"] .row-label-ghost');
              if (ghost && !seen.ghost.includes(ghost.dataset.fading)) seen.ghost.push(ghost.dataset.fading);
              if (box.dataset.closing !== undefined) seen.closing = true;
              if (document.querySelector('li[data-row-id="e0"] .row-actions[data-returned]')) seen.returned = true;
              if (performance.now() - started > 1500) done(seen);
              else requestAnimationFrame(look);
            };
            requestAnimationFrame(look);
          }),
      );
    // Slowed down so the motion spans many frames (and a picture of it can be taken).
    await page.addStyleTag({ content: ".row-text { transition-duration: 600ms !important; }" });
    const opening = watch();
    await entry.locator('button[aria-label="Full text"]').click();
    await page.waitForTimeout(150);
    await shot("expanding");
    const opened = await opening;
    const full = opened.heights.at(-1);
    assert.ok(full >= 16 * 5, `full height ${full}`);
    assert.equal(opened.heights[0], 16);
    assert.ok(opened.heights.some((h) => h > 16 && h < full), `no height between: ${opened.heights.join(",")}`);
    assert.deepEqual(opened.ghost, ["out"]);
    await shot("expanded");

    const closing = watch();
    await entry.locator('button[aria-label="Full text"]').click();
    const closed = await closing;
    assert.equal(closed.heights.at(-1), 16);
    assert.ok(closed.heights.some((h) => h > 16 && h < full), `no height between: ${closed.heights.join(",")}`);
    assert.ok(closed.closing);
    assert.deepEqual(closed.ghost, ["in"]);
    assert.ok(closed.returned);
    assert.equal(await entry.locator(".row-text").textContent(), "Groceries");
    assert.deepEqual(errors, []);
    await context.close();
  });
  }
});

describe("keyboard and scope", () => {
  it("deleting from the keyboard moves focus to the next row, then to the tab; an entry's Dictated link scopes the Dictations tab", async () => {
    const patch = { "entries:1": { dictated: true }, "recordings:1": { entryId: "e1" } };
    const { page, context } = await browser.open({ fakeScript: fakeOf({ entries: 2, recordings: 3, patch }) });
    await openHistory(page);
    await page.waitForSelector('li[data-row-id="e1"]');
    await page.locator('li[data-row-id="e0"] button[aria-label="Delete"]').focus();
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.activeElement?.closest("li")?.dataset.rowId === "e1");
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), 'Restore "Entry number 1" to the pad');
    await page.keyboard.press("Tab");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "Delete");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.activeElement?.getAttribute("role") === "tab");

    await page.getByRole("button", { name: "Undo" }).click();
    await page.locator('li[data-row-id="e1"] button[aria-label^="Dictated"]').click();
    await page.waitForSelector(".history-scope");
    // The tab's rows swap in after the scope line; wait for the swap, then check it held only the one.
    await page.waitForFunction(() => !document.querySelector('li[data-row-id="e1"]'));
    assert.deepEqual(await rowIds(page), ["r1"]);
    assert.equal(await page.evaluate(() => document.activeElement.textContent.startsWith("Dictations")), true);
    await page.getByRole("button", { name: "Show all" }).click();
    await page.waitForFunction(() => document.querySelectorAll("li[data-row]:not([data-leaving])").length === 3);
    await context.close();
  });
});

describe("row tooltips and the full-text hint", () => {
  // A row's tooltips mount when the pointer or focus first reaches their button:
  // the button must stay the same element, and open its tooltip as any other.
  const tooltip = (page) => page.locator('[role="tooltip"]');
  const describedText = (page) =>
    page.evaluate(() => {
      const id = document.activeElement?.getAttribute("aria-describedby");
      return id ? document.getElementById(id)?.textContent ?? null : null;
    });

  it("a row button's tooltip shows on keyboard focus at once and on hover after the delay; focus stays on the button", async () => {
    const { page, context, errors } = await browser.open({ fakeScript: fakeOf({ entries: 3, recordings: 0 }) });
    await openHistory(page);
    await page.waitForSelector('li[data-row-id="e0"]');
    // Keyboard: from the tab to the first row's first button.
    await page.getByRole("tab", { name: /Pads/ }).focus();
    await page.evaluate(() => (window.__tabbedFrom = document.activeElement));
    await page.keyboard.press("Tab");
    const restore = page.locator('li[data-row-id="e0"] button[aria-label^="Restore"]');
    await page.evaluate(() => (window.__firstFocus = document.activeElement));
    assert.equal(await restore.evaluate((b) => b === document.activeElement && b === window.__firstFocus), true);
    await tooltip(page).waitFor({ timeout: 300 });
    assert.equal(await tooltip(page).textContent(), "Restore to the pad");
    assert.equal(await describedText(page), "Restore to the pad");
    assert.equal(await restore.evaluate((b) => b.matches(":focus-visible") && b.dataset.state !== "closed"), true);
    // The next button: the first one's tooltip closes, the next one's opens.
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "Copy");
    await page.waitForFunction(() => document.querySelectorAll('[role="tooltip"]').length === 1 && document.querySelector('[role="tooltip"]').textContent === "Copy");
    assert.equal(await restore.getAttribute("aria-describedby"), null);

    // Pointer: nothing before the delay, the tooltip after it, and gone when the pointer leaves.
    await page.getByRole("tab", { name: /Pads/ }).click();
    await page.waitForFunction(() => !document.querySelector('[role="tooltip"]'));
    const pin = page.locator('li[data-row-id="e1"] button[aria-label="Pin"]');
    const before = await pin.elementHandle();
    await pin.hover();
    await page.waitForTimeout(200);
    assert.equal(await tooltip(page).count(), 0);
    await tooltip(page).waitFor({ timeout: 1000 });
    assert.equal(await tooltip(page).textContent(), "Pin");
    assert.equal(await pin.evaluate((b, old) => b === old, before), true);
    // Away from the button and its tooltip (the tooltip follows a pointer on its way to it for one move).
    await page.locator('li[data-row-id="e0"] .row-text').hover({ position: { x: 10, y: 8 } });
    await page.locator('li[data-row-id="e0"] .row-text').hover({ position: { x: 30, y: 8 } });
    await page.waitForFunction(() => !document.querySelector('[role="tooltip"]'));
    // A press shows no tooltip on the focus it gives, and still presses.
    await page.locator('li[data-row-id="e2"] button[aria-label="Pin"]').click();
    await page.waitForSelector('li[data-row-id="e2"] button[aria-label="Unpin"]');
    await page.waitForTimeout(100);
    assert.equal(await tooltip(page).count(), 0);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("a one-line title offers its full text only when it is cut off, measured once the row is on screen", async () => {
    const patch = {
      // One word, under 80 characters, yet wider than the row.
      "entries:0": { preview: "W".repeat(70), words: 1, chars: 70 },
      "entries:1": { preview: "Short", words: 1, chars: 5 },
      "entries:2": { preview: "Two\nlines", words: 2, chars: 9 },
    };
    const { page, context } = await browser.open({ fakeScript: fakeOf({ entries: 3, recordings: 0, patch }) });
    await openHistory(page);
    const caret = (id) => page.locator(`li[data-row-id="${id}"] button[aria-label="Full text"]`);
    await page.waitForSelector('li[data-row-id="e2"]');
    await page.waitForFunction(() => !document.querySelector('li[data-row-id="e1"] button[aria-label="Full text"]'));
    assert.equal(await caret("e0").count(), 1);
    assert.equal(await caret("e1").count(), 0);
    assert.equal(await caret("e2").count(), 1);
    // A wider window fits the title: the hint goes.
    await page.setViewportSize({ width: 1400, height: 560 });
    await page.waitForFunction(() => !document.querySelector('li[data-row-id="e0"] button[aria-label="Full text"]'));
    assert.equal(await caret("e2").count(), 1);
    await context.close();
  });
});
