import { describe, expect, it } from "vitest";
import { lineDirections } from "./lineDirection";

describe("lineDirections", () => {
  it.each([
    ["a done task in Arabic is right to left", ["- [x] مرحبا بكم"], ["rtl"]],
    ["a task in English is left to right", ["* [ ] call Sam"], ["ltr"]],
    ["a task without letters is left to the browser", ["- [ ] 42"], ["auto"]],
    ["a line with letters is left to the browser", ["שלום world"], ["auto"]],
    ["digits take the direction of the Hebrew line after them", ["2024", "שלום עולם"], ["rtl", "auto"]],
    ["a blank line looks at most three lines ahead", ["", "1", "2", "3", "שלום"], ["auto", "rtl", "rtl", "rtl", "auto"]],
    ["a task line ahead lends its text's direction", ["---", "- [ ] مرحبا"], ["rtl", "rtl"]],
  ])("%s", (_name, lines, expected) => {
    expect(lineDirections(lines)).toEqual(expected);
  });
});
