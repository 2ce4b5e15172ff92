// The row under the pad: the counter and the pad's own buttons.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { translate } from "../i18n/current";
import { formatCompact } from "../i18n/format";
import { Button } from "../kit/Button";
import { Tooltip } from "../kit/Tooltip";
import { usePadText, type PadSource } from "../pad/usePad";
import type { ShortcutMap } from "../shortcuts/actions";

export type CopySource = "copy" | "copyRecent" | "copyAndClear";
export type CopyState = "idle" | "copied" | "failed";

const LEAD_KEY = "murrelet.countLead";
export const COUNT_DELAY_MS = 120;

export function readLead(): "words" | "chars" {
  try {
    return localStorage.getItem(LEAD_KEY) === "chars" ? "chars" : "words";
  } catch {
    return "words";
  }
}

function storeLead(lead: "words" | "chars"): void {
  try {
    localStorage.setItem(LEAD_KEY, lead);
  } catch {
    // not remembered, nothing more
  }
}

function hideWidthFor(length: number): number {
  if (length <= 20) return 120;
  if (length <= 24) return 144;
  if (length <= 28) return 168;
  return 192;
}

/** The counts follow the pad after a pause restarted by each change: a burst of keys renders the counter once. */
function Counter({ pad }: { pad: PadSource }) {
  const text = usePadText(pad, COUNT_DELAY_MS);
  const [lead, setLead] = useState(readLead);
  const [width, setWidth] = useState(1000);
  const ref = useRef<HTMLButtonElement | null>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setWidth(el.getBoundingClientRect().width));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  const { words, chars } = text.counts();
  const wordsText = translate("common:counts.words", { count: words });
  const charsText = translate("common:counts.chars", { count: chars });
  const leadNumber = lead === "words" ? words : chars;
  let leadText = lead === "words" ? wordsText : charsText;
  if (leadNumber >= 10_000 && width <= 84) {
    leadText = translate(lead === "words" ? "app:actionBar.counts.compactWords" : "app:actionBar.counts.compactChars", { count: leadNumber, short: formatCompact(leadNumber) });
  }
  const otherText = lead === "words" ? charsText : wordsText;
  const hideOther = width <= hideWidthFor(translate("common:counts.wordsAndChars").length);
  const aria = translate(lead === "words" ? "app:actionBar.counts.ariaShowChars" : "app:actionBar.counts.ariaShowWords", { words: wordsText, chars: charsText });
  return (
    <button
      ref={ref}
      type="button"
      className="pad-counter"
      aria-label={aria}
      onClick={() => {
        const next = lead === "words" ? "chars" : "words";
        setLead(next);
        storeLead(next);
      }}
    >
      <span className="pad-counter-lead">{leadText}</span>
      {!hideOther && (
        <span className="pad-counter-other">
          <span className="pad-counter-sep">{translate("app:actionBar.counts.separator")}</span>
          <span>{otherText}</span>
        </span>
      )}
    </button>
  );
}

export interface ActionBarProps {
  /** The pad whose counts the bar shows (kept by the editor's document as it changes). */
  pad: PadSource;
  empty: boolean;
  copyState: CopyState;
  copySource: CopySource | null;
  hasRecentDictation: boolean;
  show?: { copy: boolean; newPad: boolean; recentDictation: boolean };
  shortcuts: ShortcutMap;
  onNewPad: () => void;
  onCopy: () => void;
  onCopyRecent: () => void;
  onCopyAndClear: () => void;
  /** The grammar checker's suggestion button and the repair control, after the counter. */
  grammar?: ReactNode;
  repair?: ReactNode;
}

// Outline glyphs of the pad's buttons, drawn like the kit's icons.
const GLYPHS = {
  newPad: <path d="M4 2.5h5.5L12 5v8.5H4zM8 7v4M6 9h4" />,
  copy: <path d="M5.5 5.5h7v8h-7zM3.5 10.5v-8h6" />,
  recent: <path d="M8 2.5a2 2 0 0 1 2 2v3a2 2 0 0 1-4 0v-3a2 2 0 0 1 2-2zM4.5 7.5a3.5 3.5 0 0 0 7 0M8 11v2.5" />,
  check: <path d="m3.5 8.5 3 3 6-7" />,
};

function Glyph({ name }: { name: keyof typeof GLYPHS }) {
  return (
    <svg className={name === "check" ? "pad-glyph pad-glyph-check" : "pad-glyph"} viewBox="0 0 16 16" width={16} height={16} fill="none" stroke="currentColor" strokeWidth={1.6} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      {GLYPHS[name]}
    </svg>
  );
}

function BarButton(props: { label: string; tip: string; shortcut?: string; enabled: boolean; copied: boolean; onClick: () => void; glyph: keyof typeof GLYPHS; testId: string }) {
  return (
    <Tooltip content={props.tip} shortcut={props.shortcut}>
      <Button
        variant="icon"
        className="pad-action"
        data-testid={props.testId}
        aria-label={props.copied ? translate("app:actionBar.copied") : props.label}
        aria-disabled={!props.enabled || undefined}
        data-copied={props.copied || undefined}
        onClick={() => props.enabled && props.onClick()}
      >
        <Glyph name={props.copied ? "check" : props.glyph} />
      </Button>
    </Tooltip>
  );
}

export function ActionBar(props: ActionBarProps) {
  const show = props.show ?? { copy: true, newPad: true, recentDictation: true };
  const copied = (source: CopySource) => props.copyState === "copied" && props.copySource === source;
  const bound = (s: string | undefined) => (s ? s : undefined);
  const clearCopied = copied("copyAndClear");
  return (
    <div className="action-bar">
      <Counter pad={props.pad} />
      {props.grammar}
      {props.repair}
      {show.newPad && (
        <BarButton
          label={translate("app:actionBar.newPad")}
          tip={translate(props.empty ? "app:actionBar.nothingToKeep" : "app:actionBar.newPadTip")}
          shortcut={props.empty ? undefined : bound(props.shortcuts.clearPad)}
          enabled={!props.empty}
          copied={false}
          onClick={props.onNewPad}
          glyph="newPad"
          testId="pad-new"
        />
      )}
      {show.copy && (
        <BarButton
          label={translate("app:actionBar.copy")}
          tip={translate(props.empty ? "app:actionBar.nothingToCopy" : "app:actionBar.copyTip")}
          shortcut={props.empty ? undefined : bound(props.shortcuts.copyAll)}
          enabled={!props.empty}
          copied={copied("copy")}
          onClick={props.onCopy}
          glyph="copy"
          testId="pad-copy"
        />
      )}
      {show.recentDictation && (
        <BarButton
          label={translate("app:actionBar.copyRecent")}
          tip={translate(props.hasRecentDictation ? "app:actionBar.copyRecent" : "app:actionBar.nothingDictated")}
          shortcut={props.hasRecentDictation ? bound(props.shortcuts.copyRecentDictation) : undefined}
          enabled={props.hasRecentDictation}
          copied={copied("copyRecent")}
          onClick={props.onCopyRecent}
          glyph="recent"
          testId="pad-copy-recent"
        />
      )}
      <Tooltip
        content={translate(props.empty ? "app:actionBar.nothingToCopy" : "app:actionBar.copyAndClear")}
        shortcut={props.empty ? undefined : bound(props.shortcuts.copyAndClear)}
        open={!props.empty && !props.shortcuts.copyAndClear ? false : undefined}
      >
        <Button
          variant="primary"
          className="pad-copy-clear"
          data-testid="pad-copy-clear"
          aria-label={clearCopied ? translate("app:actionBar.copied") : translate("app:actionBar.copyAndClearAria")}
          aria-disabled={props.empty || undefined}
          data-copied={clearCopied || undefined}
          onClick={() => !props.empty && props.onCopyAndClear()}
        >
          {clearCopied ? (
            <>
              <Glyph name="check" />
              {translate("app:actionBar.copied")}
            </>
          ) : (
            translate("app:actionBar.copyAndClear")
          )}
        </Button>
      </Tooltip>
    </div>
  );
}
