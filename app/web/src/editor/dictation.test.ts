// @vitest-environment happy-dom
import { EditorSelection, EditorState } from "@codemirror/state";
import { history, undo, undoDepth } from "@codemirror/commands";
import { EditorView } from "@codemirror/view";
import { afterEach, describe, expect, it } from "vitest";
import { appendAsParagraph, DictationDriver, dictationExtensions } from "./dictation";

describe("appendAsParagraph", () => {
  it.each([
    ["an empty pad takes the piece as it is", "", "hi", "hi"],
    ["after a blank line", "a\n\n", "hi", "hi"],
    ["after one line feed, one more", "a\n", "hi", "\nhi"],
    ["after a last line of white space, one line feed", "a\n  ", "hi", "\nhi"],
    ["after text, a blank line", "a", "hi", "\n\nhi"],
  ])("%s", (_name, text, piece, inserted) => {
    expect(appendAsParagraph(text, piece)).toEqual({ position: text.length, inserted });
  });
});

const views: EditorView[] = [];
afterEach(() => {
  for (const v of views.splice(0)) v.destroy();
});

/** A pad holding `doc` (a caret written as |, a selection as [ and ]) with a dictation driver. */
function pad(marked: string, env: { active?: boolean; onScreen?: boolean } = {}) {
  let anchor = marked.indexOf("[");
  let head: number;
  let doc: string;
  if (anchor >= 0) {
    doc = marked.replace("[", "").replace("]", "");
    head = marked.indexOf("]") - 1;
  } else {
    anchor = head = marked.indexOf("|");
    doc = marked.replace("|", "");
  }
  const view = new EditorView({
    state: EditorState.create({ doc, selection: EditorSelection.single(anchor, head), extensions: [history(), dictationExtensions()] }),
    parent: document.body,
  });
  views.push(view);
  const driver = new DictationDriver(() => view, {
    padOnScreen: () => env.onScreen ?? true,
    windowFocused: () => true,
    sessionActive: () => env.active ?? true,
  });
  return { view, driver, text: () => view.state.doc.toString() };
}

describe("dictation insertion", () => {
  it("a caret-mode session over a selected word replaces it; removing brings the word back as its own undo step", () => {
    const { view, driver, text } = pad("keep [this] word");
    driver.begin("caret");
    driver.insert("that");
    expect(text()).toBe("keep that word");
    expect(driver.range()).toEqual({ from: 5, to: 9 });
    const depth = undoDepth(view.state);
    expect(driver.remove()).toEqual({ from: 5, text: "that", restored: "this" });
    expect(text()).toBe("keep this word");
    expect(undoDepth(view.state)).toBe(depth + 1);
    undo(view);
    expect(text()).toBe("keep that word");
  });

  it("pieces after a word are each preceded by one space", () => {
    const { driver, text } = pad("word|");
    driver.begin("caret");
    driver.insert("one");
    driver.insert("two");
    expect(text()).toBe("word one two");
    expect(driver.range()).toEqual({ from: 5, to: 12 });
  });

  it.each([
    ["at the start of the text", "|budget approved.", ["hello world"], "hello world budget approved."],
    ["before a word, after a space", "Meeting notes: |budget approved.", ["hello world"], "Meeting notes: hello world budget approved."],
    ["in the middle of a word", "hello |world one", ["two"], "hello two world one"],
    ["inside a word", "bud|get", ["one", "two"], "bud one two get"],
    ["before punctuation", "budget approved|.", ["today"], "budget approved today."],
    ["a piece that starts with punctuation", "approved|", [", today"], "approved, today"],
    ["after a line feed", "notes\n|next line", ["hello"], "notes\nhello next line"],
    ["after an opening bracket", "see (|later)", ["page two"], "see (page two later)"],
    ["into an empty pad", "|", ["hello"], "hello"],
  ])("dictating %s spaces the words at both ends; removing restores the text", (_name, start, pieces, expected) => {
    const { driver, text } = pad(start);
    const before = text();
    driver.begin("caret");
    for (const piece of pieces) driver.insert(piece);
    expect(text()).toBe(expected);
    expect(driver.range() && text().slice(driver.range()!.from, driver.range()!.to)).toBe(pieces.join(" ").replace(" ,", ","));
    driver.remove();
    expect(text()).toBe(before);
  });

  it.each([
    ["a text ending with a line feed", "para\n|", "para\n\nspoken"],
    ["a text without a final line feed", "para|", "para\n\nspoken"],
  ])("an end-mode session after %s starts a paragraph", (_name, start, expected) => {
    const { driver, text } = pad(start);
    driver.begin("end");
    driver.insert("spoken");
    expect(text()).toBe(expected);
  });

  it("removing an unedited dictation that replaced nothing leaves no undo step and takes its separator", () => {
    const { view, driver, text } = pad("end|");
    driver.begin("caret");
    driver.insert("said");
    expect(text()).toBe("end said");
    expect(driver.remove()).toEqual({ from: 3, text: "said", restored: "" });
    expect(text()).toBe("end");
    // As if it had never been said: nothing is left to undo.
    expect(undoDepth(view.state)).toBe(0);
  });

  it("outside a session, or detached, a piece is appended as a paragraph and the range stays", () => {
    const { driver, text } = pad("first|", { active: false });
    driver.insert("later");
    expect(text()).toBe("first\n\nlater");
    expect(driver.range()).toBeNull();
  });

  it("text that arrives while the pad is not on screen gets the unseen divider, never on the first line", () => {
    const first = pad("|", { active: false, onScreen: false });
    first.driver.insert("alone");
    expect(first.driver.revealDivider()).toBe(false);
    const later = pad("first paragraph|", { active: false, onScreen: false });
    later.driver.insert("dictated words");
    expect(later.text()).toBe("first paragraph\n\ndictated words");
    const divider = later.view.dom.querySelector(".cm-unseen-divider");
    expect(divider?.textContent).toBe("");
    expect(divider?.getAttribute("aria-hidden")).toBe("true");
    later.driver.clearDivider();
    expect(later.view.dom.querySelector(".cm-unseen-divider")).toBeNull();
  });
});
