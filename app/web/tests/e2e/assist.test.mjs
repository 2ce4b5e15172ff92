// Grammar checking with the real checker (its worker and WebAssembly under the
// page's security policy), the dictionary, and repair through a fake provider.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { callsOf, pointInPadText, useBrowser, waitForCall } from "./harness.mjs";

const browser = useBrowser({ before, after });

/** The checker compiles a large module; on a busy machine that takes a while. */
const CHECKER_MS = 90_000;

async function openPad(text, answers = {}, settings = {}) {
  const opened = await browser.open({
    beforeLoad: (arg) => {
      localStorage.setItem("murrelet.seen", JSON.stringify({ "pad.paste": "1" }));
      window.__assist = arg;
    },
    beforeLoadArg: { text, answers, settings },
    fakeScript: () => {
      const a = window.__assist;
      const listed = [{ id: "anthropic", label: "Anthropic", model: "claude-x", models: [{ id: "claude-x", label: "X" }], canTranscribe: false }];
      return {
        answers: {
          get_window_state: { value: { mode: "expanded", corner: "bottomRight" } },
          read_pad: { value: { text: a.text, setAside: null } },
          load_settings_retrying: { value: { readFailed: false, readRetryable: false, theme: "system", grammarEnabled: true, ...a.settings } },
          list_providers: { value: listed },
          has_provider_key: { value: true },
          ...Object.fromEntries(Object.entries(a.answers).map(([k, v]) => [k, v])),
        },
      };
    },
  });
  await opened.page.waitForFunction((t) => window.__murreletPad?.()?.text() === t, text);
  return opened;
}

const docText = (page) => page.evaluate(() => window.__murreletPad().text());
const status = (page) => page.evaluate(() => document.querySelector('[role="status"]')?.textContent ?? "");

describe("grammar checking", () => {
  it("underlines findings of the real checker, fixes one from its card and the safe ones with the shortcut", async () => {
    const text = "This is teh test.  It has a apple there there.";
    const { page, context, errors } = await openPad(text, { read_dictionary: { value: [] } });
    await page.waitForSelector(".cm-grammar-issue", { timeout: CHECKER_MS });
    const issues = await page.evaluate(() => window.__murreletPad().issues().map((p) => p.issue.text));
    assert.ok(issues.includes("teh"), `issues: ${issues}`);
    assert.match((await page.getByTestId("issue-button").getAttribute("aria-label")) ?? "", /^\d+ suggestions\. Show them$/);

    // A click in the misspelt word opens its card; the suggestion replaces it.
    await page.locator(".cm-grammar-issue", { hasText: "teh" }).click();
    const card = page.getByTestId("suggestion-popover");
    await card.waitFor();
    await card.getByRole("button", { name: /^Replace "teh" with "the"/ }).click();
    assert.equal(await docText(page), "This is the test.  It has a apple there there.");
    assert.equal(await card.count(), 0);

    // Typing elsewhere rechecks after the pause; the safe fixes go in one step.
    await page.waitForFunction(() => window.__murreletPad().issues().some((p) => p.issue.text === "there there"), null, { timeout: CHECKER_MS });
    await page.keyboard.press("Control+.");
    await page.waitForFunction(() => !window.__murreletPad().text().includes("there there"));
    const fixed = await docText(page);
    assert.ok(!fixed.includes("  "), fixed);
    assert.ok(fixed.includes("a apple"), "an uncertain fix is left to the user");
    assert.match(await status(page), /fix(es)? applied/);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("an issue fixed after the text before it changed is fixed where it now is", async () => {
    const { page, context, errors } = await openPad("This is teh test.", { read_dictionary: { value: [] } });
    await page.waitForSelector(".cm-grammar-issue", { timeout: CHECKER_MS });
    // The issue is taken as a list shows it, then text arrives before it, then it is fixed.
    const fixed = await page.evaluate(() => {
      const pad = window.__murreletPad();
      const taken = pad.issues().find((p) => p.issue.text === "teh");
      pad.applyRepair([{ from: 0, to: 0, replacement: "Well, " }]);
      pad.applyIssue(taken, { replacement: "the" });
      return pad.text();
    });
    assert.equal(fixed, "Well, This is the test.");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("with checking off the pad has no underlines and the button offers to turn it on", async () => {
    const { page, context } = await openPad("This is teh test.", {}, { grammarEnabled: false });
    const button = page.getByTestId("issue-button");
    assert.equal(await button.getAttribute("aria-label"), "Suggestions are off for this pad. Turn them back on");
    await button.click();
    await waitForCall(page, "save_settings");
    const saved = await callsOf(page, "save_settings");
    assert.equal(saved.at(-1).settings.grammarEnabled, true);
    await page.waitForSelector(".cm-grammar-issue", { timeout: CHECKER_MS });
    await context.close();
  });
});

describe("the dictionary in the right-click menu", () => {
  it("announces an added word only when the program stored it", async () => {
    const { page, context } = await openPad("Kubernetes runs here", {
      read_dictionary: { value: ["Zed"] },
      add_word: { error: "cannot create dictionary.txt: No space left on device" },
    });
    await page.evaluate(() => {
      const pad = window.__murreletPad();
      pad.focus();
      pad.replaceAll(pad.text(), { anchor: 3, head: 3 });
    });
    const box = await page.locator(".cm-line").first().boundingBox();
    // A right click while the last menu is still leaving would only close it.
    const openMenu = async () => {
      await page.getByRole("menu").waitFor({ state: "detached" });
      await page.mouse.click(box.x + 20, box.y + 8, { button: "right" });
    };
    await openMenu();
    await page.getByRole("menuitem", { name: "Add to dictionary" }).click();
    await waitForCall(page, "add_word");
    assert.deepEqual((await callsOf(page, "add_word"))[0], { word: "Kubernetes" });
    await page.waitForTimeout(200);
    assert.ok(!(await status(page)).includes("Added to dictionary"));

    await page.evaluate(() => window.__murreletFake.answer("add_word", { value: ["Kubernetes", "Zed"] }));
    await openMenu();
    await page.getByRole("menuitem", { name: "Add to dictionary" }).click();
    await page.waitForFunction(() => document.querySelector('[role="status"]')?.textContent?.includes("Added to dictionary"));
    await openMenu();
    await page.getByRole("menuitem", { name: "Remove from dictionary" }).waitFor();
    await context.close();
  });
});

describe("the system spell checker's corrections in the right-click menu", () => {
  it("offers them for a word the checker cannot read, and one replaces the word", async () => {
    const { page, context } = await openPad(
      "Un mot mal écrti ici",
      { spelling_guesses: { value: ["écrit", "écrire"] }, read_dictionary: { value: [] } },
      { writingLanguage: "fr" },
    );
    // A right click on the word itself, as the user would.
    const at = await pointInPadText(page, "écrti", 2);
    await page.mouse.click(at.x, at.y, { button: "right" });
    await page.getByRole("menuitem", { name: "écrit", exact: true }).click();
    assert.deepEqual((await callsOf(page, "spelling_guesses"))[0], { word: "écrti", language: "fr" });
    await page.waitForFunction(() => window.__murreletPad().text() === "Un mot mal écrit ici");
    await page.getByRole("menu").waitFor({ state: "detached" });
    await context.close();
  });
});

describe("repair", () => {
  const repairOn = { repairEnabled: true, repairDefaultApplied: true, repairProvider: "anthropic", grammarEnabled: false };

  it("repairs the pad through the provider, releases the pass once, and undoes", async () => {
    const raw = "we should um we should do it";
    const { page, context, errors } = await openPad(raw, { provider_complete: { value: "We should do it.", delayMs: 300 } }, repairOn);
    const toggle = page.getByTestId("repair-toggle");
    await page.waitForFunction(() => document.querySelector('[data-testid="repair-toggle"]')?.getAttribute("data-status") === "idle");
    assert.equal(await toggle.getAttribute("aria-label"), "Repair");
    // Every status the button shows, in order: a pass just applied never shows as not applied, even for a frame.
    await page.evaluate(() => {
      const button = document.querySelector('[data-testid="repair-toggle"]');
      window.__toggleShown = [];
      new MutationObserver(() => window.__toggleShown.push(button.getAttribute("data-status"))).observe(button, { attributeFilter: ["data-status"] });
      // The words the repair changed, as they are washed.
      window.__washed = [];
      new MutationObserver(() => {
        for (const w of document.querySelectorAll(".cm-repair-wash")) if (!window.__washed.includes(w.textContent)) window.__washed.push(w.textContent);
      }).observe(document.querySelector(".cm-content"), { subtree: true, childList: true, characterData: true, attributes: true });
    });
    await toggle.click();
    await page.waitForFunction(() => document.querySelector('[data-testid="repair-toggle"]')?.getAttribute("data-status") === "running");
    await page.waitForFunction(() => window.__murreletPad().text() === "We should do it.");
    const [call] = await callsOf(page, "provider_complete");
    assert.equal(call.provider, "anthropic");
    assert.equal(call.user, raw);
    assert.ok(!("model" in call));
    await waitForCall(page, "provider_release");
    assert.deepEqual(await callsOf(page, "provider_release"), [{ pass: call.pass }]);
    assert.equal(await toggle.getAttribute("aria-label"), "Undo repair");
    // What a press does next is what the button reads, and what was said.
    assert.equal(await toggle.locator(".repair-toggle-label").textContent(), "Undo repair");
    assert.equal(await status(page), "Repaired. Undo repair takes it back.");
    assert.deepEqual(await page.evaluate(() => window.__toggleShown), ["running", "applied"]);
    assert.ok((await page.evaluate(() => window.__washed)).length > 0, "the changed words were shown");
    await toggle.click();
    assert.equal(await docText(page), raw);
    assert.equal(await toggle.locator(".repair-toggle-label").textContent(), "Repair");
    // The same text again comes from the cache: no second request.
    await toggle.click();
    await page.waitForFunction(() => window.__murreletPad().text() === "We should do it.");
    assert.equal((await callsOf(page, "provider_complete")).length, 1);
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("stopping a running pass cancels it and keeps the raw text; a failed pass keeps it too", async () => {
    const raw = "so the the plan is fine";
    const { page, context } = await openPad(raw, { provider_complete: { hang: true } }, repairOn);
    const toggle = page.getByTestId("repair-toggle");
    await page.waitForFunction(() => document.querySelector('[data-testid="repair-toggle"]')?.getAttribute("data-status") === "idle");
    await toggle.click();
    await waitForCall(page, "provider_complete");
    assert.equal(await toggle.getAttribute("aria-label"), "Stop repairing");
    // The pad is held while the pass runs.
    await page.locator(".cm-content").press("x");
    assert.equal(await docText(page), raw);
    await toggle.click();
    await waitForCall(page, "provider_cancel");
    const [{ pass }] = await callsOf(page, "provider_complete");
    assert.deepEqual(await callsOf(page, "provider_cancel"), [{ pass }]);
    assert.equal(await docText(page), raw);

    await page.evaluate(() => window.__murreletFake.answer("provider_complete", { error: { kind: "rateLimited" } }));
    await toggle.click();
    await page.locator(".toast-message", { hasText: "Your provider is rate limiting. Try again shortly." }).waitFor();
    assert.equal(await docText(page), raw);
    await context.close();
  });

  it("a running pass shows how far it is; each failure says what happened, replacing the last, and a success clears it", async () => {
    const raw = "so the the plan is fine";
    const { page, context } = await openPad(raw, { provider_complete: { hang: true } }, repairOn);
    const toggle = page.getByTestId("repair-toggle");
    const label = () => toggle.locator(".repair-toggle-label").textContent();
    const idle = () => page.waitForFunction(() => document.querySelector('[data-testid="repair-toggle"]')?.getAttribute("data-status") === "idle");
    const alert = () => page.evaluate(() => document.querySelector('[role="alert"]')?.textContent ?? "");
    const toast = (text) => page.locator(".toast-message", { hasText: text });
    await idle();

    // One window: the time it has taken.
    await toggle.click();
    await waitForCall(page, "provider_complete");
    assert.equal(await label(), "Repairing");
    await page.waitForFunction(() => /^Repairing, [2-9] s$/.test(document.querySelector(".repair-toggle-label")?.textContent ?? ""), null, { timeout: 8000 });
    assert.equal(await toggle.getAttribute("aria-label"), "Stop repairing");
    assert.equal(await toggle.getAttribute("aria-describedby"), await toggle.locator(".repair-toggle-label").getAttribute("id"));
    await toggle.click();
    await idle();

    const failures = [
      [{ kind: "rateLimited" }, "Your provider is rate limiting. Try again shortly."],
      [{ kind: "refused", status: 500, detail: "oops" }, "Your provider had a problem (error 500). Nothing changed. Try again in a while."],
      [{ kind: "unreachable", detail: "no response within 30000 ms" }, "Your provider did not answer in time. Nothing changed. Try again."],
    ];
    let before = null;
    for (const [error, text] of failures) {
      await page.evaluate((e) => window.__murreletFake.answer("provider_complete", { error: e }), error);
      await toggle.click();
      await toast(text).waitFor();
      await idle();
      if (before) assert.equal(await toast(before).count(), 0, `"${before}" stayed after "${text}"`);
      assert.equal(await alert(), text);
      assert.equal(await docText(page), raw);
      before = text;
    }
    await page.evaluate(() => window.__murreletFake.answer("provider_complete", { value: "So the plan is fine." }));
    await toggle.click();
    await page.waitForFunction(() => window.__murreletPad().text() === "So the plan is fine.");
    await toast(before).waitFor({ state: "detached" });

    // Many windows: how many have answered.
    const long = Array.from({ length: 600 }, (_, i) => `word${i}`).join(" ");
    await page.evaluate((t) => window.__murreletPad().replaceAll(t), long);
    await page.evaluate(() => window.__murreletFake.answer("provider_complete", { hang: true }));
    await toggle.click();
    await waitForCall(page, "provider_complete");
    assert.match(await label(), /^Repairing 0 of [3-9]$/);
    await toggle.click();
    await context.close();
  });

  it("keys typed while a pass runs meet the lock notice wherever the focus is, and the view stays on the caret", async () => {
    const raw = Array.from({ length: 120 }, (_, i) => `line ${i} of a pad taller than its window`).join("\n");
    const { page, context } = await openPad(raw, { provider_complete: { hang: true } }, repairOn);
    const toggle = page.getByTestId("repair-toggle");
    await page.waitForFunction(() => document.querySelector('[data-testid="repair-toggle"]')?.getAttribute("data-status") === "idle");
    const caret = raw.indexOf("line 60 ") + 4;
    await page.evaluate((at) => {
      const pad = window.__murreletPad();
      pad.focus();
      pad.replaceAll(pad.text(), { anchor: at, head: at });
    }, caret);
    const scrollTop = () => page.evaluate(() => document.querySelector(".cm-scroller").scrollTop);
    const notice = page.locator(".notice-line");
    const lockText = "Editing is paused while repair runs. Stop to edit.";
    // The editor scrolls to the caret when it next measures: read the view once it has.
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    const shown = await scrollTop();
    assert.ok(shown > 0);

    await toggle.click();
    await waitForCall(page, "provider_complete");
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains("cm-content")), true);
    assert.equal(await scrollTop(), shown);
    await page.keyboard.type("abc");
    await notice.waitFor();
    assert.equal(await notice.textContent(), lockText);
    assert.equal(await docText(page), raw);

    // With the focus on the button, a typed letter is refused just as visibly.
    await notice.waitFor({ state: "detached" });
    await toggle.focus();
    await page.keyboard.press("q");
    await notice.waitFor();
    assert.equal(await notice.textContent(), lockText);
    assert.equal(await docText(page), raw);

    // Stopping hands the pad back at the caret, where the next key lands.
    await page.evaluate(() => window.__murreletPad().focus());
    await toggle.click();
    await page.waitForFunction(() => document.querySelector('[data-testid="repair-toggle"]')?.getAttribute("data-status") === "idle");
    assert.equal(await scrollTop(), shown);
    await page.keyboard.type("!");
    assert.equal(await docText(page), raw.slice(0, caret) + "!" + raw.slice(caret));
    assert.equal(await scrollTop(), shown);
    await context.close();
  });

  it("turns repair on and grammar off once, when the chosen provider has a saved key", async () => {
    const { page, context } = await openPad("hello", {}, { repairDefaultApplied: false, repairProvider: "anthropic", repairEnabled: false });
    await waitForCall(page, "update_settings");
    const patches = (await callsOf(page, "update_settings")).map((c) => c.patch);
    assert.deepEqual(patches, [{ repairEnabled: true, grammarEnabled: false, repairDefaultApplied: true }]);
    await page.getByTestId("repair-toggle").waitFor();
    await context.close();
  });
});
