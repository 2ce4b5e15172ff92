// The suggestions button of the action bar and the list it opens: every
// issue of the pad with its fix, Add or Ignore, and "Apply safe fixes".
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { translate } from "../i18n/current";
import { formatNumber } from "../i18n/format";
import { Button } from "../kit/Button";
import { AcceleratorKeys } from "../kit/Kbd";
import { registerLayer } from "../kit/layers";
import { Rich } from "../kit/Rich";
import { Switch } from "../kit/Switch";
import { Tooltip } from "../kit/Tooltip";
import { isSpellingWord } from "./checker";
import { isSafeFix } from "./adapter";
import type { PlacedIssue } from "./issueLayer";
import { labelIsText, suggestionLabel, visibleWhitespace } from "./labels";
import { IssueMessage } from "./Message";

export interface IssueListProps {
  issues: PlacedIssue[];
  disabled: boolean;
  fixAllShortcut?: string;
  onTurnOn: () => void;
  onTurnOff: () => void;
  onApply: (placed: PlacedIssue) => void;
  onApplySafe: () => void;
  onAddWord: (placed: PlacedIssue) => void;
  onIgnore: (placed: PlacedIssue) => void;
  reveal: (placed: PlacedIssue | null, bottomLimit: number | null) => void;
  endReveal: () => void;
}

const GLYPH = <path d="M3 12.5c1.2-1 2.4-1 3.6 0s2.4 1 3.6 0 2.4-1 3.3 0M4 9l2.5-6 2.5 6M4.8 7h3.4" />;

function Glyph() {
  return (
    <svg className="pad-glyph" viewBox="0 0 16 16" width={16} height={16} fill="none" stroke="currentColor" strokeWidth={1.5} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      {GLYPH}
    </svg>
  );
}

const WIDTH = 320;
const EDGE = 8;

export function IssueList(props: IssueListProps) {
  const { issues } = props;
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState<string | null>(null);
  const button = useRef<HTMLButtonElement | null>(null);
  const panel = useRef<HTMLDivElement | null>(null);
  const list = useRef<HTMLDivElement | null>(null);
  const [place, setPlace] = useState<{ left: number; bottom: number } | null>(null);
  const count = issues.length;

  const close = () => {
    setOpen(false);
    setActive(null);
    props.endReveal();
  };
  const closeRef = useRef(close);
  closeRef.current = close;

  useEffect(() => {
    if (!open) return;
    return registerLayer(() => closeRef.current());
  }, [open]);
  useEffect(() => {
    if (open && count === 0) closeRef.current();
  }, [open, count]);
  useLayoutEffect(() => {
    if (!open || !button.current) return;
    const r = button.current.getBoundingClientRect();
    setPlace({ left: Math.max(EDGE, Math.min(r.left, window.innerWidth - WIDTH - EDGE)), bottom: window.innerHeight - r.top + 6 });
  }, [open]);
  useEffect(() => {
    if (open && place) (list.current?.querySelector("[data-row]") as HTMLElement | null)?.focus();
    // Only when the list has just been placed.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, place !== null]);

  // The active issue is revealed in the pad above the list.
  useEffect(() => {
    if (!open) return;
    const placed = issues.find((p) => p.issue.id === active) ?? null;
    props.reveal(placed, panel.current?.getBoundingClientRect().top ?? null);
    if (placed) list.current?.querySelector(`[data-row="${CSS.escape(placed.issue.id)}"]`)?.scrollIntoView({ block: "nearest" });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [active, open]);

  const rows = () => [...(list.current?.querySelectorAll<HTMLElement>("[data-row]") ?? [])];
  const focusRow = (index: number) => {
    const all = rows();
    const target = all[Math.max(0, Math.min(index, all.length - 1))];
    if (!target) return;
    target.focus();
    setActive(target.dataset.row ?? null);
  };
  /** After a row leaves, the row now at its place (or the last) takes the focus. */
  const afterRemoval = (index: number) => {
    setActive(null);
    requestAnimationFrame(() => {
      const all = rows();
      all[Math.min(index, all.length - 1)]?.focus();
    });
  };

  if (props.disabled) {
    return (
      <Tooltip content={translate("editor:issueList.offTip")}>
        <Button variant="icon" className="pad-action issue-button" data-tone="muted" data-testid="issue-button" aria-label={translate("editor:issueList.off")} onClick={props.onTurnOn}>
          <Glyph />
        </Button>
      </Tooltip>
    );
  }
  if (count === 0) {
    return (
      <Tooltip content={translate("editor:issueList.none")}>
        <span className="pad-action issue-button" data-tone="faint" data-testid="issue-button" role="img" aria-label={translate("editor:issueList.none")}>
          <Glyph />
        </span>
      </Tooltip>
    );
  }
  const anySafe = issues.some((p) => isSafeFix(p.issue));
  return (
    <>
      <Tooltip content={translate("editor:issueList.count", { count })}>
        <Button
          ref={button}
          variant="icon"
          className="pad-action issue-button"
          data-tone="warn"
          data-testid="issue-button"
          aria-label={translate("editor:issueList.show", { count })}
          aria-expanded={open}
          onClick={() => (open ? close() : setOpen(true))}
        >
          <Glyph />
          <span className="issue-count">{formatNumber(count)}</span>
        </Button>
      </Tooltip>
      {open && (
        <div
          ref={panel}
          className="issue-list kit-pop"
          role="dialog"
          aria-label={translate("editor:issueList.list")}
          data-testid="issue-list"
          style={{ left: place?.left ?? EDGE, bottom: place?.bottom ?? 48, width: WIDTH, visibility: place ? undefined : "hidden" }}
        >
          <div className="issue-list-header">
            <h2 className="issue-list-heading">
              <Rich k="editor:issueList.heading" components={{ count: () => <span className="issue-list-count">{formatNumber(count)}</span> }} />
            </h2>
            <label className="issue-list-switch">
              <span>{translate("editor:issueList.check")}</span>
              <Switch checked aria-label={translate("editor:issueList.checkAria")} onCheckedChange={(on) => !on && props.onTurnOff()} />
            </label>
          </div>
          <div
            ref={list}
            className="issue-list-rows"
            role="list"
            aria-label={translate("editor:issueList.list")}
            onKeyDown={(e) => {
              const all = rows();
              const index = all.indexOf(document.activeElement as HTMLElement);
              if (e.key === "ArrowDown") focusRow(index < 0 ? 0 : index + 1);
              else if (e.key === "ArrowUp") focusRow(index < 0 ? 0 : index - 1);
              else if (e.key === "Home") focusRow(0);
              else if (e.key === "End") focusRow(all.length - 1);
              else if (e.key === "Enter" && index >= 0) {
                const placed = issues[index];
                if (placed && placed.issue.suggestions.length > 0) {
                  props.onApply(placed);
                  afterRemoval(index);
                }
              } else return;
              e.preventDefault();
            }}
          >
            {issues.map((placed, index) => {
              const issue = placed.issue;
              const isActive = issue.id === active;
              const label = suggestionLabel(issue.replacement, issue.text);
              const spelling = isSpellingWord(issue);
              const hasSuggestions = issue.suggestions.length > 0;
              const ws = /^\s|\s$/.test(issue.text);
              return (
                <div key={issue.id} role="listitem" className="issue-row" data-active={isActive || undefined} aria-current={isActive ? "true" : undefined}>
                  <button
                    type="button"
                    className="issue-row-main"
                    data-row={issue.id}
                    aria-label={
                      hasSuggestions
                        ? translate("editor:issueList.rowWithSuggestion", { text: issue.text, label })
                        : translate("editor:issueList.rowWithout", { text: issue.text, message: issue.message })
                    }
                    onClick={() => setActive(issue.id)}
                    onFocus={() => setActive(issue.id)}
                  >
                    <span className="issue-row-line">
                      <span className="issue-row-text" data-private="" data-mono={ws || undefined}>
                        {visibleWhitespace(issue.text)}
                      </span>
                    </span>
                    <span className="issue-row-message" data-full={isActive || undefined}>
                      {spelling && hasSuggestions ? translate("editor:issueList.spelling") : <IssueMessage text={issue.message} />}
                    </span>
                  </button>
                  {hasSuggestions && (
                    <>
                      <span className="issue-row-arrow" aria-hidden="true">
                        →
                      </span>
                      <button
                        type="button"
                        className="issue-chip"
                        data-mono={labelIsText(issue.replacement) && /^\s|\s$/.test(issue.replacement) ? "" : undefined}
                        aria-label={issue.replacement === "" ? translate("editor:issueList.remove", { text: issue.text }) : translate("editor:issueList.change", { text: issue.text, replacement: issue.replacement })}
                        onClick={() => {
                          props.onApply(placed);
                          afterRemoval(index);
                        }}
                      >
                        {labelIsText(issue.replacement) ? visibleWhitespace(label) : label}
                      </button>
                    </>
                  )}
                  <Tooltip content={translate(spelling ? "editor:issueList.addTip" : "editor:issueList.ignoreTip")}>
                    <button
                      type="button"
                      className="issue-row-secondary"
                      aria-label={translate(spelling ? "editor:issueList.addAria" : "editor:issueList.ignoreAria", { text: issue.text })}
                      onClick={() => {
                        if (spelling) props.onAddWord(placed);
                        else props.onIgnore(placed);
                        afterRemoval(index);
                      }}
                    >
                      {translate(spelling ? "editor:issueList.add" : "editor:issueList.ignore")}
                    </button>
                  </Tooltip>
                </div>
              );
            })}
          </div>
          <div className="issue-list-footer">
            <Tooltip content={translate("editor:issueList.applySafeTip")}>
              <Button variant="text" aria-disabled={!anySafe || undefined} data-testid="apply-safe-fixes" onClick={() => anySafe && props.onApplySafe()}>
                {translate("editor:issueList.applySafe")}
              </Button>
            </Tooltip>
            {props.fixAllShortcut && <AcceleratorKeys accelerator={props.fixAllShortcut} />}
          </div>
        </div>
      )}
    </>
  );
}
