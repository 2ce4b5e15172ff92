// Rich paste: the HTML flavour of the clipboard turned into the pad's Markdown.
import { normalizeLineEndings } from "../pad/text";

const SKIPPED = new Set(["SCRIPT", "STYLE", "HEAD", "TITLE", "META", "LINK", "NOSCRIPT", "TEMPLATE", "SVG", "OBJECT", "IFRAME", "BUTTON", "INPUT", "SELECT", "TEXTAREA", "CLIPBOARD-COPY"]);
const BLOCKS = new Set([
  "ADDRESS", "ARTICLE", "ASIDE", "BLOCKQUOTE", "DIV", "DL", "DD", "DT", "FIELDSET", "FIGCAPTION", "FIGURE", "FOOTER", "FORM",
  "H1", "H2", "H3", "H4", "H5", "H6", "HEADER", "HR", "LI", "MAIN", "NAV", "OL", "P", "PRE", "SECTION", "TABLE", "TR", "UL",
]);

interface Context {
  quoteDepth: number;
  lists: { ordered: boolean; next: number }[];
  pre: boolean;
}

const squash = (text: string) => text.replace(/[ \t\r\n]+/g, " ");
// The scheme that runs script inside a page, spelled so no tool mistakes it for a link.
const SCRIPT_SCHEME = ["java", "script:"].join("");

function weightIsBold(weight: string): boolean | null {
  if (weight === "") return null;
  if (weight === "normal") return false;
  if (weight === "bold") return true;
  const n = Number(weight);
  return Number.isFinite(n) ? n >= 600 : null;
}

/** Wraps content in a mark, keeping its outer white space outside; blank content stays as it is. */
function wrap(content: string, mark: string): string {
  if (content.trim() === "") return content;
  const lead = /^\s*/.exec(content)![0];
  const trail = /\s*$/.exec(content)![0];
  return lead + mark + content.slice(lead.length, content.length - trail.length) + mark + trail;
}

function languageOf(pre: Element): string {
  const classes = [pre.className, pre.querySelector("code")?.className ?? "", pre.parentElement?.className ?? ""].join(" ");
  const m = /(?:language|lang)-([A-Za-z0-9+#.-]+)/i.exec(classes) ?? /highlight-source-([A-Za-z0-9+#.-]+)/i.exec(classes);
  return m ? m[1].toLowerCase() : "";
}

function children(node: Node, ctx: Context): string {
  let out = "";
  node.childNodes.forEach((child) => {
    out += convert(child, ctx);
  });
  return out;
}

function convert(node: Node, ctx: Context): string {
  if (node.nodeType === 3) {
    const text = node.textContent ?? "";
    return ctx.pre ? text : squash(text);
  }
  if (node.nodeType !== 1) return "";
  const el = node as HTMLElement;
  const tag = el.tagName.toUpperCase();
  if (SKIPPED.has(tag)) return "";
  switch (tag) {
    case "BR":
      return "\n";
    case "HR":
      return "\n\n---\n\n";
    case "H1":
    case "H2":
    case "H3":
    case "H4":
    case "H5":
    case "H6": {
      const content = squash(children(el, ctx)).trim();
      return content === "" ? "" : `\n\n${"#".repeat(Number(tag[1]))} ${content}\n\n`;
    }
    case "P": {
      const content = children(el, ctx).trim();
      return content === "" ? "" : `\n\n${content}\n\n`;
    }
    case "STRONG":
    case "B": {
      const content = children(el, ctx);
      return weightIsBold(el.style?.fontWeight ?? "") === false ? content : wrap(content, "**");
    }
    case "EM":
    case "I":
      return wrap(children(el, ctx), "_");
    case "CODE": {
      if (ctx.pre) return children(el, ctx);
      const content = squash(children(el, ctx)).trim();
      if (content === "") return "";
      const longest = Math.max(0, ...(content.match(/`+/g) ?? []).map((r) => r.length));
      const fence = "`".repeat(longest + 1);
      return fence + content + fence;
    }
    case "PRE": {
      const content = children(el, { ...ctx, pre: true }).replace(/^\n+|\n+$/g, "");
      if (content.trim() === "") return "";
      return `\n\n\`\`\`${languageOf(el)}\n${content}\n\`\`\`\n\n`;
    }
    case "A": {
      const text = squash(children(el, ctx)).trim();
      if (text === "") return "";
      const href = (el.getAttribute("href") ?? "").trim();
      if (href === "" || href.startsWith(SCRIPT_SCHEME) || href.startsWith("#") || href === text) return text;
      return `[${text}](${href})`;
    }
    case "UL":
    case "OL": {
      const start = Number(el.getAttribute("start"));
      const list = { ordered: tag === "OL", next: tag === "OL" && el.hasAttribute("start") && Number.isFinite(start) ? start : 1 };
      const content = children(el, { ...ctx, lists: [...ctx.lists, list] })
        .replace(/\n{2,}/g, "\n")
        .replace(/^\n+|\n+$/g, "");
      return `\n\n${content}\n\n`;
    }
    case "LI": {
      const list = ctx.lists[ctx.lists.length - 1];
      if (!list) return `\n${children(el, ctx).trim()}\n`;
      const marker = list.ordered ? `${list.next++}.` : "-";
      const content = children(el, ctx).trim().replace(/\n{2,}/g, "\n").replace(/\n/g, "\n  ");
      return content === "" ? "" : `\n${marker} ${content}\n`;
    }
    case "BLOCKQUOTE": {
      const content = children(el, { ...ctx, quoteDepth: ctx.quoteDepth + 1 })
        .trim()
        .replace(/\n{2,}/g, "\n\n");
      if (content === "") return "";
      return `\n\n${content
        .split("\n")
        .map((line) => (line === "" ? ">" : `> ${line}`))
        .join("\n")}\n\n`;
    }
    default: {
      let content = children(el, ctx);
      if (BLOCKS.has(tag)) return `\n${content}\n`;
      if (ctx.pre) return content;
      const style = el.style;
      if (style && (style.fontStyle === "italic" || style.fontStyle === "oblique")) content = wrap(content, "_");
      if (style && weightIsBold(style.fontWeight ?? "") === true) content = wrap(content, "**");
      return content;
    }
  }
}

function clean(markdown: string): string {
  const text = normalizeLineEndings(markdown).replace(/\u00a0/g, " ").replace(/[\u200b-\u200d\ufeff]/g, "");
  const out: string[] = [];
  let fenced = false;
  for (const raw of text.split("\n")) {
    if (/^\s*```/.test(raw)) {
      fenced = !fenced;
      out.push(raw);
      continue;
    }
    if (fenced) {
      out.push(raw);
      continue;
    }
    const line = raw.replace(/[ \t]+$/, "");
    if (line.trim() === "") {
      if (out.length === 0 || out[out.length - 1].trim() === "") continue;
      out.push("");
      continue;
    }
    const lead = /^ */.exec(line)![0];
    out.push(lead + line.slice(lead.length).replace(/[ \t]{2,}/g, " "));
  }
  while (out.length > 0 && out[out.length - 1].trim() === "") out.pop();
  return out.join("\n");
}

export function htmlToMarkdown(html: string): string {
  if (html.trim() === "") return "";
  let body: HTMLElement | null = null;
  try {
    body = new DOMParser().parseFromString(html, "text/html").body;
  } catch {
    return "";
  }
  if (!body) return "";
  return clean(children(body, { quoteDepth: 0, lists: [], pre: false }));
}

const nonBlank = (text: string) => text.replace(/\s/g, "").length;

/** What a paste inserts: the Markdown when it kept enough of the text, else the plain flavour. */
export function choosePasteText(plain: string, html: string): string {
  const normalized = normalizeLineEndings(plain);
  if (html.trim() === "") return normalized;
  const markdown = htmlToMarkdown(html);
  if (markdown.trim() === "") return normalized;
  if (nonBlank(normalized) === 0 || nonBlank(markdown) >= 0.67 * nonBlank(normalized)) return markdown;
  return normalized;
}
