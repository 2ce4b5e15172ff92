// The pill as the window first shows it. Its element is in index.html; this
// small script gives it its text and its pointer handling before React, the
// editor and the screens have loaded, so the pill is live within a few
// milliseconds of the window's start. The program serves the document with
// the pad's text in it when it can, so the pill needs no answer to show it.
// It reads the notes folder's status and the pad once all the same (the pad
// only for a ready folder); the page's own pill reuses those answers and, once it shows
// the same text, takes over: this element leaves the document in the same
// frame, and a click or hover dwell it took is carried out then.
import { host, type MurreletHost } from "../bridge/host";
import { isolate, textDirectionOf } from "../i18n/bidi";
import { effectiveLanguage, languageDirection, readStoredLocale, type LanguageCode } from "../i18n/languages";
import { pill as englishPill } from "../i18n/locales/en/pill";
import { countWords, cutPoints, firstWordedLine, isBlank, linesOf, mayHoldMarkdown, normalizeLineEndings, plainStart } from "../pad/plain";
import { trimForLabel } from "../window/pillLabel";
import { MoveFilter, MOVE_THRESHOLD, pillTransition, type PillEvent, type PillState } from "../window/pillPointer";
import { afterNextFrame } from "../kit/afterFrame";
import { readPillLook } from "./look";

export type ExpandOptions = { activate?: boolean };
type PillTexts = typeof englishPill & Record<string, unknown>;

/** The data block in which the program serves the pad's text with the document. */
const START_STATE_ID = "start-state";
/** The first time a live pill, with its text, is in the document. */
export const LIVE_PILL_MARK = "live-pill";
/** Set on the start pill once its text has been drawn: index.html's rules then give it its shadow. */
const LIFTED_ATTRIBUTE = "data-lifted";
const PREVIEW_LIMIT = 80;
/** Once the page's pad is ready, its pill takes over at the latest after this, whatever the start pill shows. */
const HANDOVER_DEADLINE_MS = 400;

type Phase = "off" | "reading" | "shown" | "gone";

let phase: Phase = "off";
let element: HTMLElement | null = null;
let shownText: { kind: string; text: string } | null = null;
let pendingExpand: ExpandOptions | null = null;
let notesRead: Promise<unknown> | null = null;
let padRead: Promise<unknown> | null = null;
let deadline: ReturnType<typeof setTimeout> | null = null;
let releasePointer: (() => void) | null = null;
/** A press on the start pill that has not yet ended: released (anywhere), dragged or cancelled. */
let pressHeld = false;
/** A handover asked for while the pill was pressed: it waits for the press to end. */
let heldHandover: ((options: ExpandOptions) => void) | null = null;

/**
 * What the start pill needs of the rest of the page: another language's texts
 * and the Markdown preview. Its own script leaves them out to stay small, and
 * the page's entry script provides them.
 */
export interface StartPillLoaders {
  /** The pill's texts of a language's table, or nothing where it has none. */
  pillTexts(language: LanguageCode): Promise<Partial<PillTexts> | undefined>;
  previewText(text: string, limit: number): Promise<string>;
}

let provideLoaders: (loaders: StartPillLoaders) => void = () => {};
const loaders = new Promise<StartPillLoaders>((resolve) => (provideLoaders = resolve));

/** Called once by the page's entry script. */
export function provideStartPillLoaders(given: StartPillLoaders): void {
  provideLoaders(given);
}

async function pillTexts(language: LanguageCode): Promise<PillTexts> {
  // The English texts are the start script's own.
  if (language === "en") return englishPill;
  try {
    return { ...englishPill, ...((await (await loaders).pillTexts(language)) ?? {}) } as PillTexts;
  } catch {
    return englishPill;
  }
}

function fill(template: string, values: Record<string, string>): string {
  return template.replace(/\{\{\s*(\w+)(?:\s*,\s*number)?\s*\}\}/g, (whole, name: string) => values[name] ?? whole);
}

/** The pill's spoken label, as the page's own pill words it. */
function labelOf(texts: PillTexts, language: LanguageCode, preview: string, count: number): string {
  const direction = languageDirection(language);
  const form = `label_${new Intl.PluralRules(language).select(count)}`;
  const template = (typeof texts[form] === "string" ? texts[form] : texts.label_other) as string;
  return fill(template, {
    preview: isolate(preview ? trimForLabel(preview) : texts.empty, direction),
    count: isolate(new Intl.NumberFormat(language).format(count), direction),
  });
}

/** How much of the first line the start pill looks through for Markdown marks. */
const HEAD_CHARS = 1 << 16;

/** The pad's preview without the Markdown parser where its first line needs none. */
export async function startPreview(text: string): Promise<string> {
  const line = firstWordedLine(linesOf(text));
  if (line === null) return "";
  // The marks of a megabyte line would show in its first characters only if they started there.
  if (!mayHoldMarkdown(line.length > HEAD_CHARS ? line.slice(0, HEAD_CHARS) : line)) return cutPoints(plainStart(line, PREVIEW_LIMIT, (part) => part), PREVIEW_LIMIT);
  return (await loaders).previewText(text, PREVIEW_LIMIT);
}

/**
 * The pad's text the program carried in the document, taken once (the block
 * leaves the document); null when there is none: the folder was not ready, the
 * pad was large or unreadable, or no program serves the page.
 */
function takeCarriedPad(): string | null {
  const block = document.getElementById(START_STATE_ID);
  if (!block) return null;
  block.remove();
  try {
    const state = JSON.parse(block.textContent ?? "") as { pad?: unknown } | null;
    return typeof state?.pad === "string" ? state.pad : null;
  } catch {
    return null;
  }
}

async function display(raw: string, textsLoading: Promise<PillTexts>, language: LanguageCode): Promise<void> {
  const normalized = normalizeLineEndings(raw);
  const text = isBlank(normalized) ? "" : normalized;
  const [texts, preview] = await Promise.all([textsLoading, startPreview(text)]);
  if (phase !== "reading" || !element) return;
  const pill = element.querySelector<HTMLElement>(".idle-pill");
  const textSpan = element.querySelector<HTMLElement>(".pill-text");
  if (!pill || !textSpan) return;
  const count = countWords(text);
  const kind = preview ? "preview" : "empty";
  textSpan.textContent = preview || texts.empty;
  textSpan.dataset.kind = kind;
  if (preview) {
    textSpan.dataset.private = "";
    textSpan.dir = textDirectionOf(preview) ?? "auto";
    const counter = document.createElement("span");
    counter.className = "pill-count";
    counter.setAttribute("aria-hidden", "true");
    counter.textContent = new Intl.NumberFormat(language).format(count);
    pill.append(counter);
  }
  pill.setAttribute("aria-label", labelOf(texts, language, preview, count));
  shownText = { kind, text: textSpan.textContent };
  phase = "shown";
  performance.mark?.(LIVE_PILL_MARK);
  liftAfterNextFrame();
}

/** The pill's shadow comes a frame after its text: painting it would hold that frame back. */
function liftAfterNextFrame(): void {
  afterNextFrame(() => element?.setAttribute(LIFTED_ATTRIBUTE, ""));
}

async function show(bridge: MurreletHost, language: LanguageCode): Promise<void> {
  const textsLoading = pillTexts(language);
  // With the pad carried in the document the pill shows it at once; the calls
  // below still read the status and the pad, for the page to take over.
  const carried = takeCarriedPad();
  const shownCarried = carried === null ? null : display(carried, textsLoading, language);
  const status = (await notesRead) as { state?: unknown } | null;
  // Without a ready folder the notes gate shows instead of the pill; it reads the pad itself later.
  if (status?.state !== "ready") throw new Error("the notes folder is not ready");
  padRead = bridge.invoke("read_pad", {});
  if (shownCarried) return shownCarried;
  const answer = (await padRead) as { text?: unknown } | null;
  await display(typeof answer?.text === "string" ? answer.text : "", textsLoading, language);
}

/** The pill's pointer: hover dwell, press, drag and click, as the page's pill handles them. */
function answerPointer(bridge: MurreletHost, pill: HTMLElement, hoverToExpand: boolean, dwellMs: number): () => void {
  let state: PillState = "idle";
  let timer: ReturnType<typeof setTimeout> | null = null;
  const moves = new MoveFilter();
  let press: { x: number; y: number } | null = null;
  let dragged = false;
  let swallowClick = false;
  let dwell: HTMLElement | null = null;

  const send = (event: PillEvent) => {
    const [next, effects] = pillTransition(state, event, hoverToExpand);
    if (effects.cancelTimer && timer) {
      clearTimeout(timer);
      timer = null;
    }
    if (effects.startTimer) {
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        send("timerElapsed");
      }, dwellMs);
    }
    if (next === "cooldown" && state !== "cooldown") moves.reset();
    state = next;
    pill.dataset.pointer = next;
    if (next === "armed" && !dwell) {
      dwell = document.createElement("span");
      dwell.className = "pill-dwell";
      dwell.style.animationDuration = `${dwellMs}ms`;
      dwell.setAttribute("aria-hidden", "true");
      pill.append(dwell);
    } else if (next !== "armed" && dwell) {
      dwell.remove();
      dwell = null;
    }
    if (effects.expand) requestExpand({ activate: false });
  };

  const handlers: [string, (e: Event) => void][] = [
    ["pointerenter", () => send("enter")],
    ["pointerleave", () => send("leave")],
    [
      "pointerdown",
      (e) => {
        const p = e as PointerEvent;
        if (p.button !== 0) return;
        press = { x: p.screenX, y: p.screenY };
        dragged = false;
        pressHeld = true;
        dropQueuedDwell();
        send("down");
      },
    ],
    [
      "pointermove",
      (e) => {
        const p = e as PointerEvent;
        if (press && !dragged && (Math.abs(p.screenX - press.x) >= MOVE_THRESHOLD || Math.abs(p.screenY - press.y) >= MOVE_THRESHOLD)) {
          dragged = true;
          send("thresholdCrossed");
          bridge.invoke("plugin:window|start_dragging", {}).then(
            () => {
              send("dragHandedOff");
              endPress();
            },
            () => {
              dragged = false;
              send("dragHandedOff");
              endPress();
            },
          );
        }
        if (moves.counts(state, p.screenX, p.screenY)) send("move");
      },
    ],
    [
      "pointerup",
      () => {
        // The click event that follows a drag is not a click.
        swallowClick = press !== null && dragged;
        press = null;
        dragged = false;
        send("up");
      },
    ],
    [
      "pointercancel",
      () => {
        press = null;
        dragged = false;
        swallowClick = false;
        send("cancel");
      },
    ],
    [
      "click",
      () => {
        if (swallowClick) swallowClick = false;
        else requestExpand({});
      },
    ],
    [
      "keydown",
      (e) => {
        const key = (e as KeyboardEvent).key;
        if (key !== "Enter" && key !== " ") return;
        e.preventDefault();
        requestExpand({});
      },
    ],
  ];
  for (const [name, handler] of handlers) pill.addEventListener(name, handler);
  // A press ends wherever its release lands, or when the window loses the
  // pointer: a handover never waits on a release the pill does not see. The
  // click a release makes is dispatched right after it, so the end waits a task.
  // Only the window's own blur counts: the page's pill taking the keyboard from
  // this one leaves the press held.
  const pressEnded = (e: Event) => {
    if (e.type === "blur" && e.target !== window) return;
    if (pressHeld) setTimeout(endPress, 0);
  };
  const pressEnds = ["pointerup", "pointercancel", "blur"];
  for (const name of pressEnds) window.addEventListener(name, pressEnded, true);
  // A pill that appears under a resting pointer waits for it to move.
  send("suppress");
  return () => {
    if (timer) clearTimeout(timer);
    for (const [name, handler] of handlers) pill.removeEventListener(name, handler);
    for (const name of pressEnds) window.removeEventListener(name, pressEnded, true);
  };
}

/** The press has ended: a handover that waited for it happens now. */
function endPress(): void {
  pressHeld = false;
  const expand = heldHandover;
  heldHandover = null;
  if (expand) handOver(expand);
}

/** A click or dwell before the page's pill is there: kept, carried out at the handover. */
function requestExpand(options: ExpandOptions): void {
  // A click asks for the focus; a dwell after it does not take that back.
  pendingExpand = pendingExpand && pendingExpand.activate !== false ? pendingExpand : options;
  element?.setAttribute("data-expand-pending", "");
}

/**
 * A press on the pill takes back a dwell kept for the handover: the press is
 * what the user means now (a click asks for itself; a drag must not end in a
 * window that expands under it).
 */
function dropQueuedDwell(): void {
  if (pendingExpand?.activate !== false) return;
  pendingExpand = null;
  element?.removeAttribute("data-expand-pending");
}

/** Runs first, from the page's entry script. Without the program there is nothing to show. */
export function startPill(): void {
  if (phase !== "off") return;
  const found = document.getElementById("pill-start");
  const pill = found?.querySelector<HTMLElement>(".idle-pill");
  let bridge: MurreletHost;
  try {
    bridge = host();
  } catch {
    found?.remove();
    return;
  }
  if (!found || !pill) return;
  element = found;
  phase = "reading";
  const look = readPillLook();
  if (look.theme !== "system") document.documentElement.setAttribute("data-theme", look.theme);
  if (look.pillColor !== "default") found.dataset.pillColor = look.pillColor;
  const language = readStoredLocale() ?? effectiveLanguage("system");
  document.documentElement.lang = language;
  document.documentElement.dir = languageDirection(language);
  releasePointer = answerPointer(bridge, pill, look.hoverToExpand, look.hoverDwellMs);
  notesRead = bridge.invoke("notes_status", {});
  show(bridge, language).catch(() => {
    // Nothing to show: the page's own pill (or the notes gate) takes over as soon as it renders.
    if (phase === "reading") phase = "shown";
    liftAfterNextFrame();
  });
}

/** The start pill covers the window: the page's frame need not fade in under it. */
export function startPillShown(): boolean {
  return phase === "reading" || phase === "shown";
}

/** The notes status read at start, once; null when there is none to take. */
export function takeStartNotesStatus(): Promise<unknown> | null {
  const taken = notesRead;
  notesRead = null;
  return taken;
}

/** The pad read at start, once; null when there is none to take. */
export function takeStartPadRead(): Promise<unknown> | null {
  const taken = padRead;
  padRead = null;
  return taken;
}

function handOver(expand: (options: ExpandOptions) => void): void {
  if (phase === "gone" || phase === "off") return;
  // Removing the pill under a press would lose its click: the release would
  // land on another element, and a click needs both on one.
  if (pressHeld) {
    heldHandover = expand;
    return;
  }
  phase = "gone";
  if (deadline) clearTimeout(deadline);
  deadline = null;
  releasePointer?.();
  releasePointer = null;
  const hadFocus = element?.contains(document.activeElement) === true;
  element?.remove();
  element = null;
  if (hadFocus) document.querySelector<HTMLElement>(".frame .idle-pill")?.focus();
  const pending = pendingExpand;
  pendingExpand = null;
  if (pending) expand(pending);
}

/**
 * The page's pill, after each render: it takes over once it shows what the
 * start pill shows (its text read out of the document), or at once when the
 * start pill never got a text.
 */
export function offerStartPillHandover(pagePill: HTMLElement | null, expand: (options: ExpandOptions) => void): void {
  if (phase === "gone" || phase === "off" || phase === "reading" || !pagePill) return;
  const span = pagePill.querySelector<HTMLElement>(".pill-text");
  if (shownText && (span?.dataset.kind !== shownText.kind || span?.textContent !== shownText.text)) return;
  handOver(expand);
}

/**
 * The page's pill area: with a dictation showing it takes over at once; once
 * the pad is ready, at the latest after a short while (a text typed or
 * dictated since the start is the page's to show).
 */
export function settleStartPill(state: { dictating: boolean; padReady: boolean }, expand: (options: ExpandOptions) => void): void {
  if (phase === "gone" || phase === "off") return;
  if (state.dictating) return handOver(expand);
  if (state.padReady && !deadline) deadline = setTimeout(() => handOver(expand), HANDOVER_DEADLINE_MS);
}
