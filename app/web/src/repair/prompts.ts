// Everything repair says to a language model and how it reads the answers.
// The prompt texts are fixed English whatever the interface language.
import { ACCEPTANCE_FILLERS, align, HESITATIONS, tokenize } from "./words";

export type Tier = "faithful" | "refined";
export type Punctuation = "spoken" | "written";

export interface PromptOptions {
  vocabulary: string[];
  dialect?: string;
  language?: string;
  punctuation?: Punctuation;
  local?: boolean;
}

export const LANGUAGE_NAMES: Record<string, string> = {
  en: "English",
  es: "Spanish",
  fr: "French",
  de: "German",
  it: "Italian",
  "pt-BR": "Brazilian Portuguese",
  nl: "Dutch",
  pl: "Polish",
  tr: "Turkish",
  ru: "Russian",
  uk: "Ukrainian",
  ar: "Arabic",
  hi: "Hindi",
  id: "Indonesian",
  ja: "Japanese",
  ko: "Korean",
  "zh-Hans": "Simplified Chinese",
};

export const DIALECT_NAMES: Record<string, string> = {
  american: "American",
  british: "British",
  australian: "Australian",
  canadian: "Canadian",
  indian: "Indian",
};

const PUNCTUATION_RULE: Record<Punctuation, string> = {
  spoken:
    "- Punctuation and capitals. The transcriber puts a full stop wherever the speaker paused, and a capital where no sentence starts: join a sentence it cut in two, split a run-on into sentences, end questions with a question mark, and lowercase stray capitals. A sentence may start with `So`, `And`, `But` or `Not`; that alone is no reason to join it to the one before.",
  written:
    "- Punctuation and capitals. The transcriber's full stops are nearly always right: keep its sentences, and change a full stop only where it plainly cuts one sentence in two. End questions with a question mark, and lowercase stray capitals. A sentence that starts with `So`, `And`, `But` or `Or` is still a sentence.",
};

const TAKE_BACK = [
  "Also remove what the speaker took back: where they correct themselves out loud (`I mean`, `sorry`, `or rather`), keep what they landed on; where they say one thing twice, keep the fuller wording; where two hedges sit together saying the same thing, keep one.",
  "- Where a sentence does not read only because of a word's form or a missing small word, fix just that: `it need to stay` becomes `it needs to stay`, `we need make it` becomes `we need to make it`.",
];

const REFINED = [
  "- Filler words, which a careful writer deletes on first reading: `basically`, `actually`, `literally`, `you know`, `hmm`, `mm`, `I mean` where it corrects nothing, `like` where it compares nothing, and a `so`, `okay so`, `well` or `right so` that only opens the talking. Remove every one, wherever it sits: opening a sentence (`Basically, we want`, `I mean, it's rough`), inside one (`it would basically be ready`, `the user actually leaves`), or between commas. An `I mean` that goes on to say more of the same thought is filler; only one that replaces words just said is a correction. An `actually` that turns back on what was just said (`Maybe I'm wrong. Actually, it does`) stays. A `like` that compares or gives an example stays (`I like it`, `looks like rain`, `it's like a slow blink`, `like this one`), and so do `uh-huh` and `uh-uh`, which are answers.",
  "- A half sentence that goes nowhere: words the speaker began and broke off, so they do not read as a sentence, before starting again with one that does. Remove the half sentence. A change of direction that still reads is the speaker thinking: keep it.",
  "- Remove these by deleting them, never by putting a word of your own in their place, and move no sentence boundary to join what is left onto the next sentence. `do` in `you do see it`, `also` and `just` are not filler: keep them, and every word outside a filler or a half sentence, even where the sentence reads oddly with it.",
  "- Hedges are not filler: `I feel like`, `kind of`, `sort of` and `to be honest` stay, as every hedge below does.",
  "- For example, `so basically the fade is actually too slow, you know. I mean it drags. If we the export button needs a label, I think, like the one on the home page.` becomes `The fade is too slow. It drags. The export button needs a label, I think, like the one on the home page.` And `it would basically be ready. I mean, the user actually never sees it.` becomes `It would be ready. The user never sees it.`",
];

const EXAMPLE = [
  "",
  "",
  "For example, this transcript:",
  "so the export button um the export button is too small. On the settings page. I think we should make it bigger. anyway the other thing is the sync. It fails when uh when the laptop sleeps and the menu calls it resume sync which is confusing. the welcome video plays too loud. It should start muted.",
  "",
  "is repaired to:",
  "So the export button is too small on the settings page. I think we should make it bigger.",
  "",
  'Anyway, the other thing is the sync. It fails when the laptop sleeps, and the menu calls it "resume sync", which is confusing.',
  "",
  "The welcome video plays too loud. It should start muted.",
].join("\n");

export function systemPrompt(tier: Tier, o: PromptOptions): string {
  const punctuation = o.punctuation ?? "spoken";
  const paragraphs = o.local
    ? "- Paragraphs: where the speaker moves on to a different subject, start a new paragraph by leaving one blank line. A new sentence is not a new subject, but a long passage that covers several subjects should become several paragraphs."
    : punctuation === "spoken"
      ? "- Paragraphs, where the speaker moves on to a different subject. A new sentence is not a new subject."
      : "- Paragraphs, where the speaker moves on to a different subject. A new sentence is not a new subject, and several sentences about one thing stay one paragraph.";
  const quotes = o.local
    ? '- Quotation marks around a label, a name for something, or wording the speaker quotes: they called it "quick fix", the button says "Copy and clear".'
    : "- Quotation marks around a label or wording the speaker names.";
  let tail = "";
  if (o.vocabulary.length > 0) {
    tail += `\n\nWords this person uses, so prefer them where a misheard word could be one of them (never a reason to change a word otherwise): ${o.vocabulary.join(", ")}.`;
  }
  const language = o.language && o.language !== "en" ? LANGUAGE_NAMES[o.language] : undefined;
  if (language) {
    tail += `\n\nThis person writes in ${language}. Repair the text in ${language}: never translate any of it, and never respell a word into English or another language.`;
  } else if (o.dialect && DIALECT_NAMES[o.dialect]) {
    const name = DIALECT_NAMES[o.dialect];
    tail += `\n\nThis person writes ${name} English. Spell anything you write in ${name} English, and never respell a word they already wrote.`;
  }
  if (o.local) tail += EXAMPLE;
  return [
    "This is a raw transcript of someone speaking. Repair it into text that reads as written, and reply with only the repaired text.",
    "",
    "Fix what the transcriber and speech itself got wrong:",
    PUNCTUATION_RULE[punctuation],
    paragraphs,
    "- Hesitations (`um`, `uh`), words said twice in a row, and false starts: a phrase the speaker began, abandoned and restarted. Remove them.",
    "- A word the transcriber clearly misheard, when the rest of the text makes the right word certain.",
    quotes,
    ...TAKE_BACK,
    ...(tier === "refined" ? REFINED : []),
    "",
    "The words are the speaker's. Remove only what does not belong, and do not add, rephrase or reorder their wording, or correct it beyond what is asked above:",
    "- Keep every hedge (`I think`, `I guess`, `I don't know`, `maybe`, `perhaps`) and every negation.",
    "- An odd word choice is still theirs: `categoric direction` and `clutter slides away at the answer` stay as said.",
    "- A garbled passage you cannot be sure of stays exactly as it is, not deleted and not guessed at." + tail,
  ].join("\n");
}

export { selectVocabulary } from "./vocabulary";

// Reading a reply.

const wordsOnly = (s: string) =>
  s
    .toLowerCase()
    .replace(/['’]/g, "")
    .split(/[^\p{L}\p{N}]+/u)
    .filter(Boolean)
    .join(" ");

export function cleanReply(reply: string, windowText: string): string {
  let text = reply.trim();
  const fenced = /^```[\w-]*\n([\s\S]*?)\n?```$/.exec(text);
  if (fenced) text = fenced[1].trim();
  const lines = text.split("\n");
  if (lines.length >= 2) {
    const first = lines[0].trim();
    if (/^(?:here's|here is|sure|repaired|the repaired)[\s\S]{0,60}:$/i.test(first)) {
      const firstWords = wordsOnly(first);
      if (!wordsOnly(windowText).startsWith(firstWords)) text = lines.slice(1).join("\n").trim();
    }
  }
  return text;
}

const DASH_RUN = /\s*[\u2014\u2013]+\s*$/u;
const RANGE_WORDS = new Set(["to", "through", "thru", "until", "till"]);

/** Dashes the model put in place of words or punctuation become what the window had. */
export function restoreDashes(windowText: string, reply: string): string {
  if (!/[\u2014\u2013]/.test(reply)) return reply;
  const wt = tokenize(windowText);
  const pt = tokenize(reply);
  const pairs = align(
    wt.map((t) => t.norm),
    pt.map((t) => t.norm),
  );
  const windowOf = new Map(pairs.map(([i, j]) => [j, i]));
  let out = "";
  let cursor = 0;
  for (let j = 0; j < pt.length; j++) {
    const tok = pt[j];
    out += reply.slice(cursor, tok.start);
    cursor = tok.end;
    let text = reply.slice(tok.start, tok.end);
    const after = reply.slice(tok.end, j + 1 < pt.length ? pt[j + 1].start : reply.length);
    const dashStart = text.search(DASH_RUN);
    if (dashStart < 0) {
      out += text;
      continue;
    }
    const beforeDash = text.slice(0, dashStart);
    const dashRun = text.slice(dashStart);
    const w = windowOf.get(j);
    const wText = w !== undefined ? windowText.slice(wt[w].start, wt[w].end) : "";
    const next = pt[j + 1];
    const keep =
      (w !== undefined && /[-\u2010\u2013\u2014]/.test(wText)) ||
      (/\p{N}$/u.test(beforeDash) && next !== undefined && /^\p{N}/u.test(reply.slice(next.start))) ||
      dashRun.includes("\n") ||
      !/[\p{L}\p{N}"'”’)]$/u.test(beforeDash);
    if (keep) {
      out += text;
      continue;
    }
    const nextW = next !== undefined ? windowOf.get(j + 1) : undefined;
    let rewritten: string | null = null;
    let spaced = false;
    if (w !== undefined && nextW !== undefined && nextW - w === 2 && RANGE_WORDS.has(wt[w + 1].norm)) {
      rewritten = beforeDash + " " + windowText.slice(wt[w + 1].start, wt[w + 1].end).replace(/[^\p{L}]/gu, "");
      spaced = true;
    } else if (j === pt.length - 1) {
      const end = w !== undefined ? /[.!?]+["'”’)]*$/.exec(wText) : null;
      rewritten = end ? beforeDash + end[0] : null;
    } else {
      const mark = w !== undefined ? /[;:]["'”’)]*$/.exec(wText) : null;
      rewritten = beforeDash + (mark ? mark[0][0] : ",");
      spaced = true;
    }
    if (rewritten === null) {
      out += text;
      continue;
    }
    out += rewritten;
    if (spaced && next !== undefined && after === "") out += " ";
  }
  out += reply.slice(cursor);
  return out;
}

/** The share of the window's words the reply kept, counting words that may go. */
export function acceptanceScore(windowText: string, reply: string): number {
  const w = tokenize(windowText).map((t) => t.norm);
  if (w.length === 0) return 1;
  const r = tokenize(reply).map((t) => t.norm);
  const aligned = new Set(align(w, r).map((p) => p[0]));
  let removable = 0;
  w.forEach((word, i) => {
    if (aligned.has(i)) return;
    const near = [...w.slice(Math.max(0, i - 4), i), ...w.slice(i + 1, i + 5)];
    if (HESITATIONS.has(word) || ACCEPTANCE_FILLERS.has(word) || near.includes(word)) removable++;
  });
  return (aligned.size + removable) / w.length;
}

export const ACCEPTANCE_MIN = 0.66;

export const SECOND_LOOK_PROMPT = [
  "You check corrections to dictated text before they are applied. Each numbered item has the Original, as it was said, and a proposed Repaired version.",
  "",
  "Approve an item only if the Original is not grammatical as written and the Repaired makes it grammatical while keeping the speaker's meaning and their own words: words may be put in the right order, and a small grammatical word changed, but nothing of substance added, removed or reworded.",
  "",
  "Reject it if the Original was already grammatical, even if the Repaired reads better, or if the Repaired changes what was said in any way.",
  "",
  "Reply with only a JSON array of the approved item numbers, like [1, 3], or [] for none.",
].join("\n");

export function secondLookUserText(items: { original: string; proposed: string }[]): string {
  return items.map((item, i) => `${i + 1}.\nOriginal: ${item.original}\nRepaired: ${item.proposed}`).join("\n\n");
}

/** Indices (item number minus 1) the reply approves. */
export function readApprovals(reply: string, count: number): Set<number> {
  const approved = new Set<number>();
  const m = /\[[\d,\s]*\]/.exec(reply);
  if (!m) return approved;
  let list: unknown;
  try {
    list = JSON.parse(m[0]);
  } catch {
    return approved;
  }
  if (!Array.isArray(list)) return approved;
  for (const n of list) if (Number.isInteger(n) && n >= 1 && n <= count) approved.add(n - 1);
  return approved;
}
