// The card over a clicked issue: its message, up to five suggestions, and
// "Add to dictionary" or "Ignore". It never takes the focus from the editor.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { translate } from "../i18n/current";
import { registerLayer } from "../kit/layers";
import { isSpellingWord } from "./checker";
import type { PlacedIssue } from "./issueLayer";
import { suggestionAria, suggestionLabel } from "./labels";
import { IssueMessage } from "./Message";

export interface OpenSuggestion {
  placed: PlacedIssue;
  rect: { left: number; top: number; bottom: number };
}

const WIDTH = 260;
const EDGE = 8;
const GAP = 6;

export function SuggestionPopover(props: {
  open: OpenSuggestion;
  locked: boolean;
  onApply: (replacement: string) => void;
  onAddWord: () => void;
  onIgnore: () => void;
  onClose: () => void;
}) {
  const { placed, rect } = props.open;
  const issue = placed.issue;
  const ref = useRef<HTMLDivElement | null>(null);
  const [height, setHeight] = useState(0);
  const close = useRef(props.onClose);
  close.current = props.onClose;
  useEffect(() => registerLayer(() => close.current()), []);
  useLayoutEffect(() => setHeight(ref.current?.offsetHeight ?? 0), [issue.id, props.locked]);

  const left = Math.max(EDGE, Math.min(rect.left, window.innerWidth - WIDTH - EDGE));
  const above = rect.top - GAP - height;
  const top = above >= EDGE ? above : Math.min(rect.bottom + GAP, window.innerHeight - height - EDGE);
  const keep = (e: React.MouseEvent) => e.preventDefault();
  const spelling = isSpellingWord(issue);
  return (
    <div ref={ref} className="suggestion-popover kit-pop" role="dialog" aria-label={issue.rule} style={{ left, top, width: WIDTH }} onMouseDown={keep} data-testid="suggestion-popover">
      <p className="suggestion-message">
        <IssueMessage text={issue.message || issue.rule} />
      </p>
      {props.locked && issue.suggestions.length > 0 ? (
        <p className="suggestion-wait">{translate("editor:suggestion.waitForDictation")}</p>
      ) : (
        issue.suggestions.length > 0 && (
          <div className="suggestion-choices">
            {issue.suggestions.slice(0, 5).map((s, i) => (
              <button key={i} type="button" tabIndex={-1} className="suggestion-choice" aria-label={suggestionAria(s, issue.text, issue.rule)} onMouseDown={keep} onClick={() => props.onApply(s)}>
                {suggestionLabel(s, issue.text)}
              </button>
            ))}
          </div>
        )
      )}
      <button type="button" tabIndex={-1} className="kit-button suggestion-secondary" data-variant="text" onMouseDown={keep} onClick={spelling ? props.onAddWord : props.onIgnore}>
        {translate(spelling ? "editor:suggestion.addToDictionary" : "editor:suggestion.ignore")}
      </button>
    </div>
  );
}
