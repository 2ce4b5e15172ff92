// Key combinations as the page stores, matches and shows them.

export type Modifier = "Mod" | "Shift" | "Alt" | "Meta";
const MODIFIER_ORDER: Modifier[] = ["Mod", "Shift", "Alt", "Meta"];

const MODIFIER_WORDS: Record<string, Modifier> = {
  mod: "Mod",
  ctrl: "Mod",
  control: "Mod",
  commandorcontrol: "Mod",
  cmd: "Mod",
  command: "Mod",
  shift: "Shift",
  alt: "Alt",
  option: "Alt",
  meta: "Meta",
  super: "Meta",
  win: "Meta",
};

const KEY_NAMES: Record<string, string> = {
  " ": "Space",
  space: "Space",
  spacebar: "Space",
  esc: "Escape",
  escape: "Escape",
  return: "Enter",
  enter: "Enter",
  tab: "Tab",
  del: "Delete",
  delete: "Delete",
  backspace: "Backspace",
  arrowup: "ArrowUp",
  arrowdown: "ArrowDown",
  arrowleft: "ArrowLeft",
  arrowright: "ArrowRight",
};

export function normaliseKey(key: string): string {
  const named = KEY_NAMES[key.toLowerCase()];
  if (named) return named;
  if ([...key].length === 1) return key.toUpperCase();
  return key.charAt(0).toUpperCase() + key.slice(1).toLowerCase();
}

interface Parsed {
  modifiers: Set<Modifier>;
  key: string;
}

function parse(accelerator: string): Parsed {
  const modifiers = new Set<Modifier>();
  let key = "";
  // "+" as the key itself: "Mod++" or "+" alone.
  const raw = accelerator ?? "";
  const parts = raw.endsWith("++") ? [...raw.slice(0, -2).split("+"), "+"] : raw === "+" ? ["+"] : raw.split("+");
  for (const part of parts) {
    if (part === "") continue;
    const modifier = MODIFIER_WORDS[part.toLowerCase()];
    if (modifier) modifiers.add(modifier);
    else key = normaliseKey(part);
  }
  return { modifiers, key };
}

function join(modifiers: Set<Modifier>, key: string): string {
  if (!key) return "";
  return [...MODIFIER_ORDER.filter((m) => modifiers.has(m)), key].join("+");
}

export function normaliseAccelerator(accelerator: string): string {
  const { modifiers, key } = parse(accelerator);
  return join(modifiers, key);
}

export type KeyboardKind = "mac" | "other";

export interface KeyboardFacts {
  kind: KeyboardKind;
  superKey: "Super" | "Win";
}

export function detectKeyboard(platform: string, userAgent: string): KeyboardFacts {
  const text = `${platform} ${userAgent}`.toLowerCase();
  const kind: KeyboardKind = /mac|iphone|ipad/.test(text) ? "mac" : "other";
  const unixLike = /linux|x11|cros|bsd/.test(text) && !/windows/.test(text);
  return { kind, superKey: unixLike ? "Super" : "Win" };
}

let keyboard: KeyboardFacts | null = null;
export function currentKeyboard(): KeyboardFacts {
  if (!keyboard) {
    const nav = (globalThis as { navigator?: Navigator }).navigator;
    keyboard = detectKeyboard(nav?.platform ?? "", nav?.userAgent ?? "");
  }
  return keyboard;
}

export interface KeyEventLike {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

export function eventCombination(event: KeyEventLike, facts: KeyboardFacts = currentKeyboard()): string | null {
  if (facts.kind === "mac" && event.ctrlKey) return null;
  const modifiers = new Set<Modifier>();
  if (facts.kind === "mac" ? event.metaKey : event.ctrlKey) modifiers.add("Mod");
  if (event.shiftKey) modifiers.add("Shift");
  if (event.altKey) modifiers.add("Alt");
  if (facts.kind === "other" && event.metaKey) modifiers.add("Meta");
  return join(modifiers, normaliseKey(event.key));
}

export function matchesAccelerator(event: KeyEventLike, accelerator: string, facts: KeyboardFacts = currentKeyboard()): boolean {
  const wanted = normaliseAccelerator(accelerator);
  if (!wanted) return false;
  return eventCombination(event, facts) === wanted;
}

/** A map of accelerators read once: each action with its combination, in order; those without a key are left out. */
export function prepareShortcuts<A extends string>(shortcuts: Partial<Record<A, string | undefined>>): [A, string][] {
  const prepared: [A, string][] = [];
  for (const [action, accelerator] of Object.entries(shortcuts) as [A, string | undefined][]) {
    const wanted = accelerator ? normaliseAccelerator(accelerator) : "";
    if (wanted) prepared.push([action, wanted]);
  }
  return prepared;
}

/**
 * The first action, in the map's order, that `handles` and whose combination
 * the event makes, or null. The event's combination is worked out once, not
 * once per action: this runs on every key typed into the pad.
 */
export function shortcutFor<A extends string>(prepared: readonly [A, string][], event: KeyEventLike, handles: (action: A) => boolean, facts: KeyboardFacts = currentKeyboard()): A | null {
  let combination: string | null | undefined;
  for (const [action, wanted] of prepared) {
    if (!handles(action)) continue;
    if (combination === undefined) combination = eventCombination(event, facts);
    if (combination === null) return null;
    if (combination === wanted) return action;
  }
  return null;
}

const ARROWS: Record<string, string> = { ArrowUp: "↑", ArrowDown: "↓", ArrowLeft: "←", ArrowRight: "→" };

export function acceleratorKeys(accelerator: string, facts: KeyboardFacts = currentKeyboard()): string[] {
  const { modifiers, key } = parse(accelerator);
  if (!key) return [];
  const labels: string[] = [];
  const add = (label: string) => {
    if (!labels.includes(label)) labels.push(label);
  };
  if (facts.kind === "other") {
    if (modifiers.has("Meta")) add(facts.superKey);
    if (modifiers.has("Mod")) add("Ctrl");
    if (modifiers.has("Alt")) add("Alt");
    if (modifiers.has("Shift")) add("Shift");
    const named: Record<string, string> = { Escape: "Esc", Delete: "Del", ...ARROWS };
    labels.push(named[key] ?? key);
  } else {
    if (modifiers.has("Alt")) add("⌥");
    if (modifiers.has("Shift")) add("⇧");
    if (modifiers.has("Mod")) add("⌘");
    if (modifiers.has("Meta")) add("⌘");
    const named: Record<string, string> = {
      Escape: "esc",
      Enter: "↩",
      Backspace: "⌫",
      Delete: "⌦",
      Tab: "⇥",
      ...ARROWS,
    };
    labels.push(named[key] ?? key);
  }
  return labels;
}

export function acceleratorText(accelerator: string, facts: KeyboardFacts = currentKeyboard()): string {
  const keys = acceleratorKeys(accelerator, facts);
  if (keys.length === 0) return accelerator;
  return keys.join(facts.kind === "mac" ? "" : "+");
}

const NON_TYPING_KEYS = ["pause", "scrolllock", "insert", "printscreen", "contextmenu"];
const NON_TYPING_PREFIXES = ["media", "audio", "launch", "browser"];

export type Translate = (key: string, options?: Record<string, unknown>) => string;

/** A refusal text for combinations meant for typing, or null. */
export function typingRefusal(accelerator: string, t: Translate, facts: KeyboardFacts = currentKeyboard()): string | null {
  const { modifiers, key } = parse(accelerator);
  if (!key) return null;
  const onlyShift = [...modifiers].every((m) => m === "Shift");
  if (!onlyShift) return null;
  const lower = key.toLowerCase();
  if (/^f([1-9]|1\d|2[0-4])$/.test(lower)) return null;
  if (NON_TYPING_KEYS.includes(lower)) return null;
  if (NON_TYPING_PREFIXES.some((prefix) => lower.startsWith(prefix))) return null;
  const keys = acceleratorText(accelerator, facts);
  return facts.kind === "mac"
    ? t("shortcuts:refusal.mac", { keys })
    : t("shortcuts:refusal.other", { keys, superKey: facts.superKey });
}

let captureCount = 0;

/** Silences the in-page shortcuts while a recorder captures keys. */
export function beginShortcutCapture(): () => void {
  captureCount += 1;
  let released = false;
  return () => {
    if (released) return;
    released = true;
    captureCount -= 1;
  };
}

export function isCapturing(): boolean {
  return captureCount > 0;
}
