// Pictures of the window for a report, rendered from the page itself: the
// screenshot library draws a clone of the page in which every piece of the
// user's own text is replaced by neutral bars and every form field is empty.
// The live page is never changed.
import { domToCanvas } from "modern-screenshot";
import type { EncodeReply, EncodeRequest } from "./webpWorker";

/** Where the user's own text appears: marked elements and every line of the pad. */
export const PRIVATE_SELECTOR = "[data-private], .cm-line";
export const EXCLUDE_ATTRIBUTE = "data-capture-exclude";
export const QUALITY = 0.85;

export interface TextLine {
  width: number;
  height: number;
}

interface Scrolled {
  position: number;
  top: number;
  left: number;
}

export const isMarkedExcluded = (el: Element) => el.hasAttribute(EXCLUDE_ATTRIBUTE);

/** Whether `el` or an ancestor up to `root` is excluded. */
export function insideExcluded(el: Element, root: Element, excluded: (el: Element) => boolean): boolean {
  for (let node: Element | null = el; node; node = node.parentElement) {
    if (excluded(node)) return true;
    if (node === root) break;
  }
  return false;
}

/** Each visual line of the element's text: width and height in whole pixels. */
export function measureTextLines(el: Element): TextLine[] {
  const range = el.ownerDocument.createRange();
  range.selectNodeContents(el);
  const rects = [...range.getClientRects()].filter((r) => r.width > 0);
  const lines: { top: number; left: number; right: number; height: number }[] = [];
  for (const r of rects) {
    const line = lines.find((l) => Math.abs(l.top - r.top) < r.height / 2);
    if (line) {
      line.left = Math.min(line.left, r.left);
      line.right = Math.max(line.right, r.right);
      line.height = Math.max(line.height, r.height);
    } else {
      lines.push({ top: r.top, left: r.left, right: r.right, height: r.height });
    }
  }
  lines.sort((a, b) => a.top - b.top);
  const computed = Number.parseFloat(el.ownerDocument.defaultView?.getComputedStyle(el).lineHeight ?? "");
  return lines.map((line, i) => {
    let height: number;
    if (i + 1 < lines.length) height = lines[i + 1].top - line.top;
    else if (Number.isFinite(computed)) height = computed;
    else if (i > 0) height = line.top - lines[i - 1].top;
    else height = line.height;
    return { width: Math.round(line.right - line.left), height: Math.round(height) };
  });
}

function bar(doc: Document, width: number): HTMLElement {
  const b = doc.createElement("span");
  b.style.cssText = `display:inline-block;width:${width}px;height:0.7em;vertical-align:middle;border-radius:3px;background:currentColor;opacity:0.18`;
  return b;
}

/** What the live page tells the clone: the private elements' lines and the scroll offsets. */
export interface LiveFacts {
  lines: TextLine[][];
  scrolled: Scrolled[];
}

export function liveFacts(root: Element, excluded: (el: Element) => boolean, measure = measureTextLines): LiveFacts {
  const kept = (el: Element) => !insideExcluded(el, root, excluded);
  const lines = [...root.querySelectorAll(PRIVATE_SELECTOR)].filter(kept).map((el) => measure(el));
  const scrolled: Scrolled[] = [];
  [...root.querySelectorAll("*")].filter(kept).forEach((el, position) => {
    if (el.scrollTop > 0 || el.scrollLeft > 0) scrolled.push({ position, top: el.scrollTop, left: el.scrollLeft });
  });
  return { lines, scrolled };
}

/** Makes the clone safe to draw: scroll positions kept, private text barred, fields empty. */
export function prepareClone(clone: Element, facts: LiveFacts): void {
  const doc = clone.ownerDocument;
  const all = [...clone.querySelectorAll("*")];
  for (const s of facts.scrolled) {
    const el = all[s.position] as HTMLElement | undefined;
    if (!el) continue;
    el.style.overflow = "hidden";
    for (const child of [...el.children] as HTMLElement[]) child.style.translate = `${-s.left}px ${-s.top}px`;
  }
  // Every private element is emptied, whether or not its live twin could be measured.
  [...clone.querySelectorAll(PRIVATE_SELECTOR)].forEach((el, i) => {
    const lines = facts.lines[i] ?? [];
    el.replaceChildren();
    if (lines.length === 1) el.append(bar(doc, lines[0].width));
    else
      for (const line of lines) {
        const block = doc.createElement("div");
        block.style.cssText = `height:${line.height}px;line-height:${line.height}px`;
        block.append(bar(doc, line.width));
        el.append(block);
      }
  });
  for (const input of clone.querySelectorAll("input")) {
    input.value = "";
    input.setAttribute("value", "");
    input.removeAttribute("placeholder");
  }
  for (const area of clone.querySelectorAll("textarea")) {
    area.value = "";
    area.textContent = "";
    area.removeAttribute("placeholder");
  }
  // A choice list shows the chosen entry's text (a microphone's name, say).
  for (const option of clone.querySelectorAll("option")) option.textContent = "";
  // Names for assistive technology and tooltips are never drawn, but they can
  // repeat the pad's words (the pill's label does): none stays in the clone.
  for (const el of [clone, ...clone.querySelectorAll("*")])
    for (const name of ["aria-label", "aria-description", "aria-valuetext", "title", "alt"]) el.removeAttribute(name);
}

/** Encodes RGBA pixels as WebP at a quality from 0 to 100. */
export type WebpEncoder = (image: ImageData, options: { quality: number }) => Promise<ArrayBuffer>;

/**
 * libwebp built to WebAssembly, in a thread of its own (webpWorker.ts). The
 * engine's own canvas encoder is not used: WebKitGTK's makes no WebP (it
 * answers PNG).
 */
export const encodeInWorker: WebpEncoder = (image, options) =>
  new Promise((resolve, reject) => {
    const worker = new Worker(new URL("./webpWorker.ts", import.meta.url), { type: "module" });
    worker.onmessage = (e: MessageEvent<EncodeReply>) => {
      worker.terminate();
      if ("bytes" in e.data) resolve(e.data.bytes);
      else reject(new Error(e.data.error));
    };
    worker.onerror = (e) => {
      worker.terminate();
      reject(new Error(`the WebP encoder's thread failed: ${e.message}`));
    };
    worker.postMessage({ image, quality: options.quality } satisfies EncodeRequest, [image.data.buffer]);
  });

function dataUrl(bytes: ArrayBuffer): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(new Blob([bytes], { type: "image/webp" }));
  });
}

/** The canvas as a lossy WebP data URL at the capture quality. */
export async function encodeCanvas(canvas: HTMLCanvasElement, encode: WebpEncoder = encodeInWorker): Promise<string> {
  const context = canvas.getContext("2d");
  if (!context) throw new Error("the canvas cannot be read");
  const pixels = context.getImageData(0, 0, canvas.width, canvas.height);
  return dataUrl(await encode(pixels, { quality: Math.round(QUALITY * 100) }));
}

/** Browser tests (with the fake bridge) read the prepared clones; the program's page has no fake. */
function browserTestObserver(): ((clone: Element) => void) | null {
  const w = window as unknown as { __murreletFake?: unknown; __murreletCaptureClones?: string[] };
  if (!w.__murreletFake) return null;
  return (clone) => (w.__murreletCaptureClones ??= []).push(clone.outerHTML);
}

export interface CaptureOptions {
  render?: typeof domToCanvas;
  encoder?: WebpEncoder;
  /** Sees the prepared clone (tests). */
  onPrepared?: (clone: Element) => void;
}

/** A picture of `root` without excluded elements and without the user's words; null after a failure. */
export async function captureWindow(root: HTMLElement, excluded: (el: Element) => boolean = isMarkedExcluded, options: CaptureOptions = {}): Promise<string | null> {
  try {
    const facts = liveFacts(root, excluded);
    const ratio = window.devicePixelRatio || 1;
    const canvas = await (options.render ?? domToCanvas)(root, {
      scale: Math.min(2, ratio),
      quality: QUALITY,
      type: "image/webp",
      filter: (node) => !(node instanceof Element) || !excluded(node),
      onCloneNode: (clone) => {
        if (!(clone instanceof Element)) return;
        prepareClone(clone, facts);
        (options.onPrepared ?? browserTestObserver())?.(clone);
      },
    });
    return await encodeCanvas(canvas, options.encoder);
  } catch (error) {
    console.warn("could not capture the screenshot", error);
    return null;
  }
}
