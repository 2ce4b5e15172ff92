// @vitest-environment happy-dom
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it, vi } from "vitest";
import { encodeCanvas, insideExcluded, isMarkedExcluded, liveFacts, prepareClone, PRIVATE_SELECTOR } from "./capture";
import { extendStroke, strokePath } from "./CaptureMode";

const SENTINEL = "Zebrafinch";

/** Every place the user's own words appear in the window, each holding the sentinel. */
function windowWithUserText(): HTMLElement {
  const root = document.createElement("div");
  root.innerHTML = `
    <div class="title-text" data-private="">${SENTINEL} in the title</div>
    <div class="pad-editor" data-private=""><div class="cm-content"><div class="cm-line">${SENTINEL} one</div><div class="cm-line">${SENTINEL} two</div></div></div>
    <div class="pill-lines" role="button" aria-label="murrelet. ${SENTINEL}. Expand" title="${SENTINEL}"><span data-private="">${SENTINEL} pill</span></div>
    <ul class="history"><li><p data-private="">${SENTINEL} history row</p></li></ul>
    <select class="mic"><option value="x" selected>${SENTINEL} USB microphone</option></select>
    <ul class="dictionary"><li data-private="">${SENTINEL}</li></ul>
    <input class="rename" value="${SENTINEL}" placeholder="${SENTINEL}" />
    <div class="search-panel"><input class="find" value="${SENTINEL}" /><input class="replace" placeholder="${SENTINEL}" /></div>
    <div class="grammar-card" data-private="">${SENTINEL}s are here</div>
    <textarea class="report-description">${SENTINEL} report</textarea>
    <div class="capture-toolbar" data-capture-exclude=""><span class="count">1 of 3</span></div>
    <p class="ui">Settings</p>`;
  document.body.append(root);
  return root;
}

describe("screenshot clone", () => {
  it("leaves no user text in any place it appears, while the live page keeps it", () => {
    const root = windowWithUserText();
    const measure = vi.fn(() => [{ width: 120, height: 20 }]);
    const facts = liveFacts(root, isMarkedExcluded, measure);
    expect(facts.lines).toHaveLength(root.querySelectorAll(PRIVATE_SELECTOR).length);

    const clone = root.cloneNode(true) as HTMLElement;
    (clone.querySelector("textarea") as HTMLTextAreaElement).value = `${SENTINEL} typed`;
    prepareClone(clone, facts);
    expect(clone.outerHTML).not.toContain(SENTINEL);
    for (const field of clone.querySelectorAll("input, textarea")) expect((field as HTMLInputElement).value).toBe("");
    expect(clone.querySelector(".ui")?.textContent).toBe("Settings");
    // Each private element holds a bar as wide as its measured line.
    const bar = clone.querySelector(".grammar-card span") as HTMLElement;
    expect(bar.style.width).toBe("120px");

    expect(root.outerHTML).toContain(SENTINEL);
    expect((root.querySelector(".rename") as HTMLInputElement).value).toBe(SENTINEL);
    root.remove();
  });

  it("draws one block per visual line and keeps scroll positions", () => {
    const root = document.createElement("div");
    root.innerHTML = `<div class="list"><p data-private="">a long wrapped paragraph</p></div>`;
    document.body.append(root);
    const list = root.querySelector(".list") as HTMLElement;
    Object.defineProperty(list, "scrollTop", { value: 40 });
    const facts = liveFacts(root, isMarkedExcluded, () => [
      { width: 200, height: 18 },
      { width: 150, height: 18 },
    ]);
    expect(facts.scrolled).toEqual([{ position: 0, top: 40, left: 0 }]);
    const clone = root.cloneNode(true) as HTMLElement;
    prepareClone(clone, facts);
    const blocks = clone.querySelectorAll("p > div");
    expect([...blocks].map((b) => (b.firstChild as HTMLElement).style.width)).toEqual(["200px", "150px"]);
    const scrolled = clone.querySelector(".list") as HTMLElement;
    expect(scrolled.style.overflow).toBe("hidden");
    expect((scrolled.firstElementChild as HTMLElement).style.translate).toBe("0px -40px");
    root.remove();
  });

  it("leaves out excluded elements and what lies inside them", () => {
    const root = windowWithUserText();
    const inside = root.querySelector(".capture-toolbar .count")!;
    expect(insideExcluded(inside, root, isMarkedExcluded)).toBe(true);
    expect(insideExcluded(root.querySelector(".ui")!, root, isMarkedExcluded)).toBe(false);
    root.remove();
  });

  it("encodes the canvas with libwebp as a lossy WebP data URL at quality 85", async () => {
    const { init, default: encode } = await import("@jsquash/webp/encode.js");
    const wasm = readFileSync(fileURLToPath(import.meta.resolve("@jsquash/webp/codec/enc/webp_enc_simd.wasm")));
    await init(await WebAssembly.compile(wasm));
    const asked: number[] = [];
    const encoder = (image: ImageData, options: { quality: number }) => (asked.push(options.quality), encode(image, options));
    const [width, height] = [5, 3];
    const pixels = new Uint8ClampedArray(width * height * 4).map((_, i) => (i * 37) % 256);
    const canvas = {
      width,
      height,
      getContext: () => ({ getImageData: () => new ImageData(pixels, width, height) }),
    } as unknown as HTMLCanvasElement;
    const url = await encodeCanvas(canvas, encoder);
    expect(asked).toEqual([85]);
    expect(url).toMatch(/^data:image\/webp;base64,/);
    const bytes = Buffer.from(url.slice(url.indexOf(",") + 1), "base64");
    expect(bytes.subarray(0, 4).toString("latin1")).toBe("RIFF");
    // The window is see-through, so the extended form: its canvas size, then
    // the alpha and a lossy picture (VP8, never the lossless VP8L).
    expect(bytes.subarray(8, 16).toString("latin1")).toBe("WEBPVP8X");
    expect(bytes.readUIntLE(24, 3) + 1).toBe(width);
    expect(bytes.readUIntLE(27, 3) + 1).toBe(height);
    const text = bytes.toString("latin1");
    expect(text).toContain("ALPH");
    expect(text).toContain("VP8 ");
    expect(text).not.toContain("VP8L");
  });

  it("a canvas that cannot be read fails the capture instead of sending another format", async () => {
    const canvas = { width: 1, height: 1, getContext: () => null } as unknown as HTMLCanvasElement;
    await expect(encodeCanvas(canvas, async () => new ArrayBuffer(0))).rejects.toThrow();
  });
});

describe("marks", () => {
  it("draws strokes as paths and drops points closer than 2 pixels", () => {
    expect(strokePath([[3, 4]])).toBe("M3 4 l0 0");
    expect(strokePath([[3, 4], [10, 4], [10, 9]])).toBe("M3 4 L10 4 L10 9");
    let stroke = extendStroke([], [0, 0]);
    stroke = extendStroke(stroke, [1, 1]);
    expect(stroke).toEqual([[0, 0]]);
    stroke = extendStroke(stroke, [2, 0]);
    expect(stroke).toEqual([[0, 0], [2, 0]]);
  });
});
