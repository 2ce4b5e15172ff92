import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { callsOf, emit, pointInPadText, useBrowser, waitForCall } from "./harness.mjs";

const browser = useBrowser({ before, after });

/** An expanded window whose pad starts with the given text (seen hints set so no hint covers it). */
async function openPad(text = "", extra = {}) {
  const opened = await browser.open({
    beforeLoad: (arg) => {
      localStorage.setItem("murrelet.seen", JSON.stringify({ "pad.paste": "1" }));
      window.__padScript = arg;
    },
    beforeLoadArg: { text, mode: extra.mode ?? "expanded" },
    fakeScript: () => ({
      answers: {
        get_window_state: { value: { mode: window.__padScript.mode, corner: "bottomRight" } },
        read_pad: { value: { text: window.__padScript.text, setAside: null } },
      },
    }),
    ...extra.open,
  });
  await opened.page.waitForSelector(".cm-content", { state: "attached" });
  await opened.page.waitForFunction((t) => window.__murreletPad?.()?.text() === t, text);
  return opened;
}

const docText = (page) => page.evaluate(() => window.__murreletPad().text());
const setCaret = (page, anchor, head = anchor) =>
  page.evaluate(([a, h]) => {
    const pad = window.__murreletPad();
    pad.focus();
    pad.replaceAll(pad.text(), { anchor: a, head: h });
  }, [anchor, head]);

describe("lists", () => {
  it("Enter continues and renumbers a numbered list; on a bare marker it ends the list", async () => {
    const { page, context, errors } = await openPad("1. one\n2. two\n3. three\n4. four");
    await setCaret(page, "1. one\n2. two\n3. three".length);
    await page.keyboard.press("Enter");
    assert.equal(await docText(page), "1. one\n2. two\n3. three\n4. \n5. four");
    await page.evaluate(() => window.__murreletPad().replaceAll("- [x] done"));
    await page.keyboard.press("Enter");
    assert.equal(await docText(page), "- [x] done\n- [ ] ");
    await page.evaluate(() => window.__murreletPad().replaceAll("text\n\n  - "));
    await page.keyboard.press("Enter");
    assert.equal(await docText(page), "text\n\n");
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("Markdown display", () => {
  it("hides marks away from the selection, draws bullets, checkboxes and code", async () => {
    const text = "# Title\n\n- item\n- [ ] task\n1. [x] numbered\n\nsome `code` and **bold**\n\n> quote **kept**";
    const { page, context } = await openPad(text);
    await setCaret(page, text.indexOf("some"));
    const title = page.locator(".cm-line").first();
    assert.equal(await title.textContent(), "Title");
    assert.equal(await page.locator(".cm-md-bullet").count(), 1);
    assert.equal(await page.locator('.cm-md-checkbox[aria-checked="false"][aria-label="To do"]').count(), 1);
    assert.equal(await page.locator(".cm-md-inline-code").count(), 1);
    assert.equal(await page.locator(".cm-md-task-done").count(), 1);
    assert.ok((await page.locator(".cm-line", { hasText: "numbered" }).textContent()).startsWith("1. [x]"));
    assert.ok((await page.locator(".cm-line.cm-md-quote").textContent()).includes("**kept**"));
    await setCaret(page, 2);
    assert.equal(await title.textContent(), "# Title");
    await context.close();
  });

  it("a plain click in a bold word shows its stars only 400 ms later", async () => {
    const { page, context } = await openPad("start\n\nsome **bold** word");
    await setCaret(page, 0);
    const line = page.locator(".cm-line").last();
    assert.equal(await line.textContent(), "some bold word");
    const at = await page.evaluate(() => {
      const walker = document.createTreeWalker(document.querySelector(".cm-content"), NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const i = node.textContent.indexOf("old");
        if (i < 0) continue;
        const range = document.createRange();
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        const r = range.getBoundingClientRect();
        return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
      }
      throw new Error("no bold word");
    });
    await page.mouse.click(at.x, at.y);
    await page.waitForTimeout(150);
    assert.equal(await line.textContent(), "some bold word");
    await page.waitForTimeout(400);
    assert.equal(await line.textContent(), "some **bold** word");
    await context.close();
  });

  it("a click on a checkbox ticks the task as one undoable change", async () => {
    const { page, context } = await openPad("- [ ] task\n\nend");
    await setCaret(page, 13);
    await page.locator(".cm-md-checkbox").click();
    assert.equal(await docText(page), "- [x] task\n\nend");
    await page.evaluate(() => window.__murreletPad().undo());
    assert.equal(await docText(page), "- [ ] task\n\nend");
    await context.close();
  });
});

describe("whole-text changes and links", () => {
  it("select all and typing sends the old text to History; a blank text does not", async () => {
    const { page, context } = await openPad("old draft");
    await page.evaluate(() => window.__murreletPad().focus());
    await page.keyboard.press("Control+a");
    await page.keyboard.type("n");
    await waitForCall(page, "commit_text_now");
    assert.deepEqual(await callsOf(page, "commit_text_now"), [{ text: "old draft" }]);
    await page.evaluate(() => window.__murreletPad().replaceAll("   "));
    await page.keyboard.press("Control+a");
    await page.keyboard.type("m");
    await page.waitForTimeout(100);
    assert.equal((await callsOf(page, "commit_text_now")).length, 1);
    await context.close();
  });

  it("Ctrl-click opens web addresses only", async () => {
    const { page, context } = await openPad("see www.example.org now\n\n[files](ftp://host/x) end");
    await setCaret(page, 0);
    const click = async (needle) => {
      const at = await pointInPadText(page, needle);
      await page.keyboard.down("Control");
      await page.mouse.click(at.x, at.y);
      await page.keyboard.up("Control");
    };
    await click("example");
    await waitForCall(page, "plugin:opener|open_url");
    assert.deepEqual(await callsOf(page, "plugin:opener|open_url"), [{ url: "https://www.example.org" }]);
    await click("files");
    await page.waitForTimeout(100);
    assert.equal((await callsOf(page, "plugin:opener|open_url")).length, 1);
    await context.close();
  });
});

describe("restore from History", () => {
  it("replaces the pad, offers undo, and undo forgets the restored entry", async () => {
    const { page, context } = await openPad("leaving text", {
      open: {
        fakeScript: () => ({
          answers: {
            get_window_state: { value: { mode: "expanded", corner: "bottomRight" } },
            read_pad: { value: { text: "leaving text", setAside: null } },
            read_history_entry: { value: "entry text" },
            restore_history_entry: { value: "entry\r\ntext" },
          },
        }),
      },
    });
    await page.evaluate(() => window.__murreletRestore("e1"));
    await page.waitForFunction(() => window.__murreletPad().text() === "entry\ntext");
    assert.deepEqual(await callsOf(page, "restore_history_entry"), [{ id: "e1", text: "leaving text" }]);
    assert.equal(await page.locator(".toast-message").textContent(), "Restored from history");
    await page.locator(".toast-action").click();
    assert.equal(await docText(page), "leaving text");
    await waitForCall(page, "forget_pad_origin");
    await context.close();
  });
});

describe("locked pad", () => {
  it("refuses typing, paste and checkbox clicks with one announcement per burst", async () => {
    const { page, context } = await openPad("- [ ] task\n\nwords");
    await setCaret(page, 15);
    await page.evaluate(() => window.__murreletHoldPad("listening"));
    await page.waitForSelector('.cm-content[contenteditable="false"]');
    for (const key of ["a", "b", "Enter", "Backspace"]) await page.keyboard.press(key);
    await page.locator(".cm-md-checkbox").dispatchEvent("mousedown");
    const refused = await page.evaluate(() => {
      const content = document.querySelector(".cm-content");
      const data = new DataTransfer();
      data.setData("text/plain", "pasted");
      const paste = new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true });
      content.dispatchEvent(paste);
      const drop = new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true });
      content.dispatchEvent(drop);
      return [paste.defaultPrevented, drop.defaultPrevented];
    });
    assert.deepEqual(refused, [true, true]);
    // Cutting a selection is refused too, before the clipboard keys see it.
    await page.evaluate(() => window.__murreletPad().replaceAll(window.__murreletPad().text(), { anchor: 12, head: 15 }));
    await page.keyboard.press("Control+x");
    assert.deepEqual(await callsOf(page, "plugin:clipboard-manager|write_text"), []);
    await page.evaluate(() => window.__murreletPad().replaceAll(window.__murreletPad().text(), { anchor: 15, head: 15 }));
    assert.equal(await docText(page), "- [ ] task\n\nwords");
    await page.waitForSelector(".notice-line");
    assert.equal(await page.locator(".notice-line").textContent(), "Editing is paused while dictating. Stop to edit.");
    const alerts = await page.evaluate(() => document.querySelector('[role="status"]').textContent);
    assert.equal(alerts, "Editing is paused while dictating. Stop to edit.");
    // Arrow keys still move the caret while locked.
    await page.keyboard.press("ArrowLeft");
    assert.deepEqual(await page.evaluate(() => window.__murreletPad().selection()), { anchor: 14, head: 14 });
    await page.evaluate(() => window.__murreletHoldPad("off"));
    await page.waitForSelector('.cm-content[contenteditable="true"]');
    await page.evaluate(() => window.__murreletPad().focus());
    await page.keyboard.type("!");
    assert.equal(await docText(page), "- [ ] task\n\nwo!rds");
    await context.close();
  });
});

/** The editor marks matches on its next update after the field changes: wait for that many marks. */
async function marksMatches(page, count) {
  await page.waitForFunction((n) => document.querySelectorAll(".cm-searchMatch").length === n, count, { timeout: 10_000 });
}

describe("search and replace", () => {
  it("replace-all changes every match in one step that one undo reverses", async () => {
    const { page, context } = await openPad("cat and cat and cat");
    await page.evaluate(() => window.__murreletPad().openReplace());
    // Opened by Replace, the panel gives the replace field the focus a frame later: a field filled
    // before then would lose its typing to it.
    await page.waitForFunction(() => document.activeElement?.getAttribute("name") === "replace");
    await page.fill('.search-panel input[name="search"]', "cat");
    await page.fill('.search-panel input[name="replace"]', "dog");
    await marksMatches(page, 3);
    await page.getByRole("button", { name: "Replace all matches" }).click();
    assert.equal(await docText(page), "dog and dog and dog");
    await page.waitForFunction(() => [...document.querySelectorAll(".cm-announced")].some((e) => e.textContent === "replaced 3 matches."));
    // The count picks the phrase's form: one match is "match".
    await page.fill('.search-panel input[name="search"]', "dog and dog");
    await page.getByRole("button", { name: "Replace all matches" }).click();
    await page.waitForFunction(() => [...document.querySelectorAll(".cm-announced")].some((e) => e.textContent === "replaced 1 match."));
    await page.evaluate(() => window.__murreletPad().undo());
    await page.evaluate(() => window.__murreletPad().undo());
    assert.equal(await docText(page), "cat and cat and cat");
    await page.keyboard.press("Escape");
    await page.waitForSelector(".search-panel", { state: "detached" });
    assert.equal(await page.locator(".frame").getAttribute("data-state"), "expanded");
    await context.close();
  });
});

describe("search panel", () => {
  it("Replace on an open find panel expands it and focuses the replace field; a broken expression marks nothing", async () => {
    const { page, context } = await openPad("one (two) three");
    await page.evaluate(() => window.__murreletPad().focus());
    await page.keyboard.press("Control+f");
    await page.waitForSelector('.search-panel input[name="search"]');
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("name")), "search");
    assert.equal(await page.locator('.search-panel input[name="replace"]').count(), 0);
    await page.keyboard.press("Control+h");
    await page.waitForFunction(() => document.activeElement?.getAttribute("name") === "replace");
    assert.equal(await page.locator(".search-expand").getAttribute("aria-expanded"), "true");
    await page.fill('.search-panel input[name="search"]', "(two");
    await marksMatches(page, 1);
    await page.getByRole("button", { name: "Use regular expression" }).click();
    assert.equal(await page.getByRole("button", { name: "Use regular expression" }).getAttribute("aria-pressed"), "true");
    await marksMatches(page, 0);
    await page.getByRole("button", { name: "Next match" }).click();
    assert.deepEqual(await page.evaluate(() => window.__murreletPad().selection()), { anchor: 15, head: 15 });
    await context.close();
  });
});

describe("context menu", () => {
  it("formats the selection, seeds Find with it, and offers no formatting while locked", async () => {
    const { page, context, errors } = await openPad("make this bold");
    await setCaret(page, 10, 14);
    const box = await page.locator(".cm-line").first().boundingBox();
    // The middle of the word "bold" on screen, wherever the marks around it are.
    const wordAt = () =>
      page.evaluate(() => {
        const walker = document.createTreeWalker(document.querySelector(".cm-line"), NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          const at = node.textContent.indexOf("old");
          if (at < 0) continue;
          const range = document.createRange();
          range.setStart(node, at);
          range.setEnd(node, at + 1);
          const r = range.getBoundingClientRect();
          return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
        }
        throw new Error("no word on screen");
      });
    // Inside the selection: the caret stays, the menu acts on "bold".
    let word = await wordAt();
    await page.mouse.click(word.x, word.y, { button: "right" });
    const menu = page.locator(".editor-context-menu");
    await menu.waitFor();
    assert.equal(await menu.getByRole("menuitem", { name: "Cut" }).getAttribute("data-disabled"), null);
    // The clipboard holds no text, so there is nothing to paste.
    assert.equal(await menu.getByRole("menuitem", { name: "Paste", exact: true }).getAttribute("data-disabled"), "");
    await menu.getByRole("menuitem", { name: "Format" }).click();
    await page.getByRole("menuitemcheckbox", { name: "Bold" }).click();
    await menu.waitFor({ state: "detached" });
    assert.equal(await docText(page), "make this **bold**");
    assert.deepEqual(await page.evaluate(() => window.__murreletPad().selection()), { anchor: 12, head: 16 });
    assert.equal(await page.evaluate(() => document.activeElement?.classList.contains("cm-content")), true);

    // Paragraph shows the active style; Find opens the panel seeded with the selection.
    word = await wordAt();
    await page.mouse.click(word.x, word.y, { button: "right" });
    await menu.waitFor();
    await menu.getByRole("menuitem", { name: "Paragraph" }).click();
    assert.equal(await page.getByRole("menuitemradio", { name: "Body" }).getAttribute("aria-checked"), "true");
    assert.equal(await page.getByRole("menuitemradio", { name: "Body" }).getAttribute("data-disabled"), "");
    // One Escape closes the menu and its submenu, and only them.
    await page.keyboard.press("Escape");
    await menu.waitFor({ state: "detached" });
    assert.equal(await page.locator(".frame").getAttribute("data-state"), "expanded");
    await page.mouse.click(word.x, word.y, { button: "right" });
    await menu.waitFor();
    await menu.getByRole("menuitem", { name: "Find" }).click();
    await page.waitForSelector(".search-panel");
    assert.equal(await page.inputValue('.search-panel input[name="search"]'), "bold");
    await page.keyboard.press("Escape");
    await page.waitForSelector(".search-panel", { state: "detached" });

    // A right click outside the selection moves the caret there first.
    await page.mouse.click(box.x + 4, box.y + box.height / 2, { button: "right" });
    await menu.waitFor();
    assert.equal(await menu.getByRole("menuitem", { name: "Find" }).count(), 0);
    assert.equal(await page.evaluate(() => window.__murreletPad().hasSelection()), false);
    await page.keyboard.press("Escape");
    await menu.waitFor({ state: "detached" });

    await page.evaluate(() => window.__murreletHoldPad("listening"));
    await page.waitForSelector('.cm-content[contenteditable="false"]');
    await page.mouse.click(box.x + 4, box.y + box.height / 2, { button: "right" });
    await menu.waitFor();
    assert.equal(await menu.getByRole("menuitem", { name: "Format" }).count(), 0);
    assert.equal(await menu.getByRole("menuitem", { name: "Select all" }).count(), 1);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe("paste", () => {
  it("HTML from a web page arrives as Markdown; a poor conversion loses to the plain text", async () => {
    const { page, context } = await openPad("");
    const paste = (plain, html) =>
      page.evaluate(
        ([p, h]) => {
          const data = new DataTransfer();
          data.setData("text/plain", p);
          if (h) data.setData("text/html", h);
          document.querySelector(".cm-content").dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
        },
        [plain, html],
      );
    await page.evaluate(() => window.__murreletPad().focus());
    await paste("Read this at the site.", '<p>Read <b>this</b> at <a href="https://x.org">the site</a>.</p>');
    assert.equal(await docText(page), "Read **this** at [the site](https://x.org).");
    await page.evaluate(() => window.__murreletPad().replaceAll(""));
    await paste("a long plain text\r\nwith many words in it", "<p>a long</p>");
    assert.equal(await docText(page), "a long plain text\nwith many words in it");
    await context.close();
  });
});

describe("dictation insertion", () => {
  it("caret mode replaces the selection; removing the dictation brings the word back", async () => {
    const { page, context } = await openPad("keep this word here");
    await setCaret(page, 10, 14);
    const text = await page.evaluate(() => {
      const pad = window.__murreletPad();
      pad.beginDictationSession("caret");
      pad.insertDictationText("phrase");
      pad.insertDictationText("spoken");
      return pad.text();
    });
    // Outside a running session pieces are appended; the frame marks a session active only while dictating.
    assert.equal(text.startsWith("keep this phrase"), true, text);
    const removed = await page.evaluate(() => window.__murreletPad().removeDictationSession());
    assert.equal(removed.restored, "word");
    assert.ok((await docText(page)).startsWith("keep this word here"));
    await context.close();
  });

  it("text dictated before the editor has loaded waits for it and lands in order", async () => {
    // The editor's script is held back until the pieces have arrived.
    let releaseEditor;
    const editorHeld = new Promise((resolve) => (releaseEditor = resolve));
    const { page, context, errors } = await browser.open({
      beforeLoad: () => localStorage.setItem("murrelet.seen", JSON.stringify({ "pad.paste": "1" })),
      fakeScript: () => ({
        answers: {
          get_window_state: { value: { mode: "pill", corner: "bottomRight" } },
          read_pad: { value: { text: "first paragraph", setAside: null } },
        },
      }),
      route: {
        match: /\/assets\/PadEditor-[^/]*\.js$/,
        handler: async (route) => {
          await editorHeld;
          await route.continue();
        },
      },
    });
    await page.waitForFunction(() => window.__murreletFake?.callsOf("webview_listening").some((c) => c.args.event === "dictation-text"));
    await emit(page, "dictation-text", { text: "one", recordingId: "rec-1", elapsedMs: 10 });
    await emit(page, "dictation-text", { text: "two", recordingId: "rec-1", elapsedMs: 20 });
    assert.equal(await page.evaluate(() => window.__murreletPad?.() ?? null), null);
    releaseEditor();
    await page.waitForFunction(() => window.__murreletPad?.()?.text().includes("two"));
    const text = await docText(page);
    assert.match(text, /^first paragraph\n\none\s+two$/u);
    // The pad store saves what the editor received.
    await page.waitForFunction(() => window.__murreletFake.callsOf("write_pad").some((c) => String(c.args.text).includes("two")));
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("text dictated while the window is collapsed lands as a paragraph under a New divider", async () => {
    const { page, context } = await openPad("first paragraph", { mode: "pill" });
    await waitForCall(page, "webview_listening", 2);
    assert.ok((await callsOf(page, "webview_listening")).some((c) => c.event === "dictation-text"));
    await emit(page, "dictation-text", { text: "dictated words", recordingId: "rec-1", elapsedMs: 10 });
    assert.equal(await docText(page), "first paragraph\n\ndictated words");
    await page.evaluate(() => window.__murreletFake.emit("expand-requested"));
    await page.waitForSelector('.frame[data-state="expanded"]');
    const divider = page.locator(".cm-unseen-divider");
    await divider.waitFor();
    assert.equal(await divider.getAttribute("data-label"), "New");
    await page.keyboard.type("x");
    await divider.waitFor({ state: "detached", timeout: 1000 });
    // The recording, once complete, goes with the text into History.
    await emit(page, "dictation-complete", { recordingId: "rec-1", utteranceCount: 1, cancelled: false, dropped: false });
    await page.getByRole("button", { name: "Copy the pad, then empty it" }).click();
    await waitForCall(page, "commit_text_now");
    assert.deepEqual((await callsOf(page, "commit_text_now"))[0].recordingIds, ["rec-1"]);
    await context.close();
  });
});

describe("saving", () => {
  it("the window losing focus saves at once; New pad commits, empties and offers undo", async () => {
    const { page, context } = await openPad("");
    // The selectors a test of the real program relies on.
    await page.locator('[data-testid="pad-editor"] .cm-content').click();
    await page.keyboard.type("hello");
    await page.evaluate(() => window.dispatchEvent(new Event("blur")));
    await waitForCall(page, "write_pad");
    // On a slow machine the typing's own autosave may have written "h" first; the blur writes all of it.
    const deadline = Date.now() + 10000;
    while ((await callsOf(page, "write_pad")).at(-1)?.text !== "hello" && Date.now() < deadline) await new Promise((done) => setTimeout(done, 50));
    assert.deepEqual((await callsOf(page, "write_pad")).at(-1), { text: "hello" });
    await page.locator('[data-testid="pad-new"]').click();
    await page.waitForFunction(() => window.__murreletPad().text() === "");
    assert.deepEqual(await callsOf(page, "commit_text_now"), [{ text: "hello" }]);
    assert.deepEqual((await callsOf(page, "write_pad")).at(-1), { text: "" });
    await page.locator(".toast-action").click();
    assert.equal(await docText(page), "hello");
    await context.close();
  });

  it("typing shows in the counter and the title; a New pad right after the last key sends every key to History", async () => {
    const { page, context, errors } = await openPad("one two");
    await page.evaluate(() => window.__murreletPad().focusEnd());
    await page.keyboard.type(" three");
    await page.waitForFunction(() => document.querySelector(".pad-counter-lead")?.textContent === "3 words");
    assert.equal(await page.locator(".title-text").textContent(), "one two three");
    await page.keyboard.type(" four");
    await page.keyboard.press("Control+Shift+K");
    await page.waitForFunction(() => window.__murreletPad().text() === "");
    assert.deepEqual(await callsOf(page, "commit_text_now"), [{ text: "one two three four" }]);
    await page.waitForFunction(() => document.querySelector(".pad-counter-lead")?.textContent === "0 words");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("typing without a pause is written while it goes on, and the last key once it stops", async () => {
    const { page, context } = await openPad("");
    await page.evaluate(() => window.__murreletPad().focusEnd());
    // Keys far closer together than the 500 ms pause that saves: only the
    // longest wait for a pause (2 s) writes while they go on.
    let typed = "";
    // Bounded by time, not keys: on a fast machine 200 keys take less than the 2 s.
    const started = Date.now();
    while ((await callsOf(page, "write_pad")).length === 0) {
      assert.ok(Date.now() - started < 6000, "nothing was written during 6 s of typing");
      await page.keyboard.type("x");
      typed += "x";
    }
    const during = (await callsOf(page, "write_pad"))[0].text;
    assert.ok(during.length > 0 && typed.startsWith(during), `wrote ${JSON.stringify(during)} of ${typed.length} keys`);
    await page.keyboard.type("!");
    await page.waitForFunction((t) => window.__murreletFake.callsOf("write_pad").at(-1)?.args.text === t, typed + "!");
    await context.close();
  });

  it("keys pressed before the pad is read are not taken, so nothing typed is lost to the text read", async () => {
    const { page, context } = await browser.open({
      beforeLoad: () => localStorage.setItem("murrelet.seen", JSON.stringify({ "pad.paste": "1" })),
      fakeScript: () => ({
        answers: {
          get_window_state: { value: { mode: "expanded", corner: "bottomRight" } },
          // The pad is read once the test has typed into the editor (which loads after the pill).
          read_pad: () => new Promise((answer) => (window.__readPad = () => answer({ text: "kept", setAside: null }))),
        },
      }),
    });
    await page.waitForSelector('[data-testid="pad-editor"] .cm-content', { state: "attached" });
    assert.equal(await page.locator('[data-testid="pad-editor"] .cm-content').getAttribute("contenteditable"), "false");
    await page.locator('[data-testid="pad-editor"] .cm-content').click({ force: true });
    await page.keyboard.type("early");
    await page.waitForFunction(() => typeof window.__readPad === "function");
    await page.evaluate(() => window.__readPad());
    await page.waitForFunction(() => window.__murreletPad?.()?.text() === "kept");
    await page.locator('[data-testid="pad-editor"] .cm-content').click();
    await page.keyboard.press("End");
    await page.keyboard.type(" later");
    assert.equal(await docText(page), "kept later");
    await context.close();
  });

  it("a pad that could not be read is never written, and the user is told", async () => {
    const { page, context } = await browser.open({
      beforeLoad: () => localStorage.setItem("murrelet.seen", JSON.stringify({ "pad.paste": "1" })),
      fakeScript: () => ({
        answers: {
          get_window_state: { value: { mode: "expanded", corner: "bottomRight" } },
          read_pad: { error: "cannot read the pad (Input/output error), and cannot move it aside: Permission denied" },
        },
      }),
    });
    await page.waitForSelector(".toast-message");
    assert.equal(await page.locator(".toast-message").textContent(), "Your pad could not be read, so what you type here will not be saved until murrelet restarts.");
    await page.locator('[data-testid="pad-editor"] .cm-content').click();
    await page.keyboard.type("typed anyway");
    await page.evaluate(() => window.dispatchEvent(new Event("blur")));
    await page.waitForTimeout(700);
    assert.deepEqual(await callsOf(page, "write_pad"), []);
    await context.close();
  });

  it("text that left the pad but could not reach History is kept, shown with a report action, and sent again", async () => {
    const { page, context } = await openPad("old draft", {
      open: {
        fakeScript: () => ({
          answers: {
            get_window_state: { value: { mode: "expanded", corner: "bottomRight" } },
            read_pad: { value: { text: "old draft", setAside: null } },
            commit_text_now: { error: "cannot commit history.json: No space left on device" },
          },
        }),
      },
    });
    await page.evaluate(() => window.__murreletPad().focus());
    await page.keyboard.press("Control+a");
    await page.keyboard.type("n");
    await page.waitForSelector(".toast-message");
    assert.equal(await page.locator(".toast-message").textContent(), "Text that left the pad could not be saved to History yet. murrelet keeps it and tries again.");
    assert.equal(await page.locator(".toast-action").textContent(), "Report");
    await page.evaluate(() => window.__murreletFake.answer("commit_text_now", { value: "entry-1" }));
    await page.evaluate(() => window.dispatchEvent(new Event("blur")));
    await waitForCall(page, "commit_text_now", 2);
    assert.deepEqual((await callsOf(page, "commit_text_now")).at(-1), { text: "old draft", detached: true });
    await page.waitForSelector(".toast-message", { state: "detached" });
    await context.close();
  });

  it("Ctrl+C copies the selection through the clipboard writer; a failing Copy and clear keeps the pad", async () => {
    const { page, context } = await openPad("copy me please", {
      open: {
        fakeScript: () => ({
          answers: {
            get_window_state: { value: { mode: "expanded", corner: "bottomRight" } },
            read_pad: { value: { text: "copy me please", setAside: null } },
          },
        }),
      },
    });
    await setCaret(page, 5, 7);
    await page.keyboard.press("Control+c");
    await waitForCall(page, "plugin:clipboard-manager|write_text");
    assert.deepEqual(await callsOf(page, "plugin:clipboard-manager|write_text"), [{ text: "me" }]);
    await page.evaluate(() => window.__murreletFake.answer("plugin:clipboard-manager|write_text", { error: "no clipboard" }));
    await page.locator('[data-testid="pad-copy-clear"]').click();
    await page.waitForFunction(() => document.querySelector('[role="alert"]')?.textContent.includes("Could not copy"));
    await page.waitForTimeout(200);
    assert.equal(await docText(page), "copy me please");
    await context.close();
  });

  it("a failed clear keeps the pad and says so, with a report action", async () => {
    const { page, context } = await openPad("draft", {
      open: {
        fakeScript: () => ({ answers: { read_pad: { value: { text: "draft", setAside: null } }, get_window_state: { value: { mode: "expanded", corner: "bottomRight" } }, commit_text_now: { error: "the index is broken" } } }),
      },
    });
    await page.getByRole("button", { name: "New pad", exact: true }).click();
    await page.waitForSelector(".toast-message");
    assert.equal(await page.locator(".toast-message").textContent(), "The pad could not be saved to History, so it was not cleared.");
    assert.equal(await page.locator(".toast-action").textContent(), "Report");
    assert.equal(await docText(page), "draft");
    await context.close();
  });
});

describe("what the empty pad promises and what it asks the system checker for", () => {
  const cases = [
    ["nothing leaves the device", {}, "Paste or type. This stays on your device.", null],
    ["repair on this device", { repairEnabled: true, repairProvider: "local" }, "Paste or type. This stays on your device.", null],
    ["repair with a cloud provider", { repairEnabled: true, repairProvider: "openai" }, "Paste or type.", null],
    ["dictation transcribed in the cloud", { dictationEnabled: true, transcriptionProvider: "openai" }, "Paste or type.", null],
    ["French writing with checking on", { grammarEnabled: true, writingLanguage: "fr" }, "Paste or type. This stays on your device.", "fr"],
    ["French writing with checking off", { grammarEnabled: false, writingLanguage: "fr" }, "Paste or type. This stays on your device.", null],
    ["English writing with checking on", { grammarEnabled: true, writingLanguage: "en" }, "Paste or type. This stays on your device.", null],
  ];
  for (const [name, settings, placeholder, spellLanguage] of cases) {
    it(name, async () => {
      const { page, context, errors } = await openPad("", {
        open: {
          beforeLoad: (arg) => {
            localStorage.setItem("murrelet.seen", JSON.stringify({ "pad.paste": "1" }));
            window.__padScript = arg;
          },
          beforeLoadArg: { text: "", mode: "expanded", settings },
          fakeScript: () => ({
            answers: {
              get_window_state: { value: { mode: "expanded", corner: "bottomRight" } },
              read_pad: { value: { text: "", setAside: null } },
              load_settings_retrying: { value: { readFailed: false, readRetryable: false, grammarEnabled: true, ...window.__padScript.settings } },
            },
          }),
        },
      });
      await page.waitForFunction((p) => document.querySelector(".cm-placeholder")?.textContent === p, placeholder);
      const content = page.locator(".cm-content");
      if (spellLanguage) {
        await page.waitForFunction((l) => document.querySelector(".cm-content")?.getAttribute("lang") === l, spellLanguage);
        assert.equal(await content.getAttribute("spellcheck"), "true");
      } else {
        assert.equal(await content.getAttribute("lang"), null);
        assert.notEqual(await content.getAttribute("spellcheck"), "true");
      }
      assert.deepEqual(errors, []);
      await context.close();
    });
  }
});

describe("the counter", () => {
  it("follows keys inside a pad written as one long line, word by word", async () => {
    const text = "word ".repeat(40_000).trimEnd();
    const { page, context, errors } = await openPad(text);
    const counts = () => page.evaluate(() => document.querySelector(".pad-counter")?.textContent ?? "");
    const waitFor = (words, chars) =>
      page.waitForFunction(([w, c]) => {
        const shown = document.querySelector(".pad-counter")?.textContent ?? "";
        return shown.includes(w) && shown.includes(c);
      }, [words, chars], { timeout: 60_000 });
    await waitFor("40,000 words", "199,999");
    // Into the middle of a word: a space splits it, Backspace joins it again, a letter keeps one word.
    await setCaret(page, 100_002);
    await page.keyboard.press("Space");
    await waitFor("40,001 words", "200,000");
    await page.keyboard.press("Backspace");
    await waitFor("40,000 words", "199,999");
    await page.keyboard.type("s");
    await waitFor("40,000 words", "200,000");
    assert.equal(await page.evaluate(() => window.__murreletPad().text().length), 200_000, await counts());
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("stands its separator apart from both counts", async () => {
    const { page, context } = await openPad("one two three");
    const gaps = await page.evaluate(() => {
      const lead = document.querySelector(".pad-counter-lead").getBoundingClientRect();
      const sep = document.querySelector(".pad-counter-sep");
      const range = document.createRange();
      const text = sep.firstChild;
      const dot = text.textContent.indexOf("·");
      range.setStart(text, dot);
      range.setEnd(text, dot + 1);
      const mark = range.getBoundingClientRect();
      const other = sep.nextElementSibling.getBoundingClientRect();
      return { before: Math.round(mark.left - lead.right), after: Math.round(other.left - mark.right) };
    });
    assert.ok(gaps.before >= 2 && gaps.after >= 2, JSON.stringify(gaps));
    assert.ok(Math.abs(gaps.before - gaps.after) <= 1, JSON.stringify(gaps));
    await context.close();
  });
});

