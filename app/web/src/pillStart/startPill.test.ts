import { describe, expect, it } from "vitest";
import { previewText } from "../pad/text";
import { startPillLoaders } from "./loaders";
import { provideStartPillLoaders, startPreview } from "./startPill";

provideStartPillLoaders(startPillLoaders);

describe("the start pill's preview", () => {
  // The start script skips the Markdown parser where the first line needs none; either way it reads as the page's pill does.
  it.each([
    ["plain first line", "milk and bread\nmore"],
    ["heading marker only", "# Groceries\n\nmilk"],
    ["marks inside the line", "**Bold** and `code` here"],
    ["a line that marks alone leave empty", "**\n\nsecond line"],
    ["blank lines first", "\n\n   \n- [ ] task one"],
    ["numbered line", "1) first\n2) second"],
    ["quote", "> quoted words"],
    ["long line", "word ".repeat(40)],
    ["a line of megabytes, read from its start", "word ".repeat(300_000)],
    ["a long word with no white space", `${"x".repeat(9000)} tail`],
    ["white space longer than the first read", `${" ".repeat(5000)}late words`],
    ["marks far into a long line", `${"plain ".repeat(1000)}**bold** end`],
    ["no words", "  \n\t\n"],
    ["carriage returns", "\r\nline one\r\nline two"],
  ])("%s", async (_, text) => {
    expect(await startPreview(text)).toBe(previewText(text, 80));
  });
});
