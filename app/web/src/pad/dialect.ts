// The pad's Markdown: CommonMark plus strikethrough, task items and bare
// addresses, without indented code or underlined headings, so indented lines
// stay ordinary text. The editor and the plain-text helpers parse alike.
import { Autolink, parser as commonmark, Strikethrough, TaskList, type MarkdownConfig } from "@lezer/markdown";

export const PAD_EXTENSIONS: MarkdownConfig[] = [Strikethrough, TaskList, Autolink, { remove: ["IndentedCode", "SetextHeading"] }];

export const padParser = commonmark.configure(PAD_EXTENSIONS);
