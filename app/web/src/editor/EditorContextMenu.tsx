// The pad's right-click menu: edit actions, Markdown formatting, Find and
// Replace, and the dictionary item for the word under the caret.
import * as RadixMenu from "@radix-ui/react-dropdown-menu";
import { useRef, useState, type MutableRefObject, type ReactNode } from "react";
import { invokeCommand } from "../bridge/bridge";
import { translate } from "../i18n/current";
import { ContextMenu, ContextMenuContent, MenuItem, MenuRadioGroup, MenuRadioItem, MenuSeparator, MenuSub, MenuSubContent, MenuSubTrigger } from "../kit/Menu";
import { INLINE_MARKS, LINE_STYLES, type InlineMark, type MarkdownState } from "./formatting";
import type { PadEditorHandle } from "./PadEditor";
import { isSpellingWord } from "../grammar/checker";
import type { PlacedIssue } from "../grammar/issueLayer";
import { suggestionLabel } from "../grammar/labels";

/** The user dictionary as the menu needs it (the writing-help side provides it). */
export interface MenuDictionary {
  has: (word: string) => boolean;
  add: (word: string) => void;
  remove: (word: string) => void;
}

interface Sample {
  hasSelection: boolean;
  canUndo: boolean;
  empty: boolean;
  word: string | null;
  issue: PlacedIssue | null;
  markdown: MarkdownState | null;
}

// The translation keys are the mark and style names themselves.
const label = (key: string) => translate(`editor:contextMenu.${key}`);

function sampleOf(editor: PadEditorHandle | null): Sample {
  return {
    hasSelection: editor?.hasSelection() ?? false,
    canUndo: editor?.canUndo() ?? false,
    empty: editor?.isEmpty() ?? true,
    word: editor?.wordAtSelection() ?? null,
    issue: editor?.issueAtSelection() ?? null,
    markdown: editor?.markdownState() ?? null,
  };
}

export function EditorContextMenu({
  editorRef,
  dictionary,
  onIgnoreIssue,
  spellingLanguage = null,
  children,
}: {
  editorRef: MutableRefObject<PadEditorHandle | null>;
  dictionary?: MenuDictionary;
  onIgnoreIssue?: (placed: PlacedIssue) => void;
  /** The writing language the system spell checker underlines in, if any: its corrections are offered too. */
  spellingLanguage?: string | null;
  children: ReactNode;
}) {
  const [open, setOpen] = useState(false);
  const [sample, setSample] = useState<Sample>(() => sampleOf(null));
  const [guesses, setGuesses] = useState<string[]>([]);
  const [clipboardHasText, setClipboardHasText] = useState(false);
  const opening = useRef(0);
  // Find and Replace hand the focus to the search panel; nothing takes it back.
  const focusStays = useRef(false);

  const onOpenChange = (next: boolean) => {
    if (next) {
      const sampled = sampleOf(editorRef.current);
      setSample(sampled);
      setClipboardHasText(false);
      setGuesses([]);
      const ticket = ++opening.current;
      // The checker knows no word of this language: the system dictionary that underlined it corrects it.
      if (spellingLanguage && sampled.word !== null && sampled.issue === null && !dictionary?.has(sampled.word)) {
        invokeCommand<unknown>("spelling_guesses", { word: sampled.word, language: spellingLanguage }).then(
          (found) => {
            if (ticket === opening.current && Array.isArray(found)) setGuesses(found.filter((g): g is string => typeof g === "string").slice(0, 5));
          },
          () => {},
        );
      }
      invokeCommand<unknown>("plugin:clipboard-manager|read_text").then(
        (text) => {
          if (ticket === opening.current) setClipboardHasText(typeof text === "string" && text !== "");
        },
        () => {
          if (ticket === opening.current) setClipboardHasText(false);
        },
      );
    }
    setOpen(next);
  };

  const run = (action: (editor: PadEditorHandle) => void) => () => {
    const editor = editorRef.current;
    if (editor) action(editor);
  };

  const md = sample.markdown;
  const activeLine = md ? (LINE_STYLES.find((style) => md.line[style]) ?? "") : "";
  const dictionaryItem =
    dictionary && sample.word !== null ? (
      dictionary.has(sample.word) ? (
        <MenuItem onSelect={() => dictionary.remove(sample.word!)}>
          {label("removeFromDictionary")}
        </MenuItem>
      ) : (
        <MenuItem onSelect={() => dictionary.add(sample.word!)}>
          {label("addToDictionary")}
        </MenuItem>
      )
    ) : null;
  // The checker's suggestions for the issue at the caret, while the text can be edited.
  const issue = md ? sample.issue : null;
  const suggestionItems = issue
    ? issue.issue.suggestions.slice(0, 5).map((replacement, i) => (
        <MenuItem key={`s${i}`} className="menu-suggestion" onSelect={run((e) => void e.applyIssue(issue, { replacement }))}>
          {suggestionLabel(replacement, issue.issue.text)}
        </MenuItem>
      ))
    : [];
  const ignoreItem =
    issue && onIgnoreIssue && !isSpellingWord(issue.issue) ? (
      <MenuItem key="ignore" onSelect={() => onIgnoreIssue(issue)}>
        {label("ignore")}
      </MenuItem>
    ) : null;
  const word = sample.word;
  const guessItems =
    md && !issue && word !== null
      ? guesses.map((replacement, i) => (
          <MenuItem key={`g${i}`} className="menu-suggestion" onSelect={run((e) => void e.replaceWordAtSelection(word, replacement))}>
            {replacement}
          </MenuItem>
        ))
      : [];
  const section = [...suggestionItems, ...guessItems, ignoreItem, dictionaryItem].filter(Boolean);

  const content = (
    <ContextMenuContent
      className="editor-context-menu"
      // The editor keeps the focus after the menu, not the menu's hidden anchor.
      onCloseAutoFocus={(e) => {
        e.preventDefault();
        if (!focusStays.current) editorRef.current?.focus();
        focusStays.current = false;
      }}
    >
      {section.length > 0 && (
        <>
          {section}
          <MenuSeparator />
        </>
      )}
      <MenuItem disabled={!sample.canUndo} onSelect={run((e) => e.undo())}>
        {label("undo")}
      </MenuItem>
      <MenuSeparator />
      <MenuItem disabled={!sample.hasSelection} onSelect={run((e) => e.cut())}>
        {label("cut")}
      </MenuItem>
      <MenuItem disabled={!sample.hasSelection} onSelect={run((e) => void e.copy())}>
        {label("copy")}
      </MenuItem>
      <MenuItem disabled={!clipboardHasText} onSelect={run((e) => void e.paste())}>
        {label("paste")}
      </MenuItem>
      <MenuItem disabled={!clipboardHasText} onSelect={run((e) => void e.pasteAsPlainText())}>
        {label("pasteAsPlainText")}
      </MenuItem>
      <MenuSeparator />
      <MenuItem
        disabled={sample.empty}
        onSelect={run((e) => {
          e.focus();
          e.selectAll();
        })}
      >
        {label("selectAll")}
      </MenuItem>
      {md && (
        <>
          <MenuSeparator />
          <MenuSub>
            <MenuSubTrigger>{label("format")}</MenuSubTrigger>
            <MenuSubContent>
              {(Object.keys(INLINE_MARKS) as InlineMark[]).map((mark) => (
                <RadixMenu.CheckboxItem
                  key={mark}
                  className="kit-menu-item"
                  checked={md.inline[mark]}
                  onSelect={run((e) => e.applyMarkdown({ kind: "inline", mark }))}
                >
                  <span className="kit-menu-item-text">{label(mark)}</span>
                  <RadixMenu.ItemIndicator className="kit-menu-check">✓</RadixMenu.ItemIndicator>
                </RadixMenu.CheckboxItem>
              ))}
              <MenuSeparator />
              <MenuItem disabled={!md.canClear} onSelect={run((e) => e.applyMarkdown({ kind: "clear" }))}>
                {label("clearFormatting")}
              </MenuItem>
            </MenuSubContent>
          </MenuSub>
          <MenuSub>
            <MenuSubTrigger>{label("paragraph")}</MenuSubTrigger>
            <MenuSubContent>
              <MenuRadioGroup value={activeLine}>
                {LINE_STYLES.map((style) => (
                  <MenuRadioItem key={style} value={style} disabled={!md.lineEnabled[style]} onSelect={run((e) => e.applyMarkdown({ kind: "line", line: style }))}>
                    {label(style)}
                  </MenuRadioItem>
                ))}
              </MenuRadioGroup>
            </MenuSubContent>
          </MenuSub>
          <MenuSub>
            <MenuSubTrigger>{label("insert")}</MenuSubTrigger>
            <MenuSubContent>
              <MenuItem onSelect={run((e) => e.applyMarkdown({ kind: "link" }))}>{label("link")}</MenuItem>
              <MenuItem onSelect={run((e) => e.applyMarkdown({ kind: "codeBlock" }))}>{label("codeBlock")}</MenuItem>
              <MenuItem onSelect={run((e) => e.applyMarkdown({ kind: "rule" }))}>{label("rule")}</MenuItem>
            </MenuSubContent>
          </MenuSub>
        </>
      )}
      {sample.hasSelection && (
        <>
          <MenuSeparator />
          <MenuItem
            onSelect={run((e) => {
              focusStays.current = true;
              e.openSearchWithSelection();
            })}
          >{label("find")}</MenuItem>
          <MenuItem
            onSelect={run((e) => {
              focusStays.current = true;
              e.openReplaceWithSelection();
            })}
          >{label("replace")}</MenuItem>
        </>
      )}
    </ContextMenuContent>
  );

  return (
    <ContextMenu open={open} onOpenChange={onOpenChange} content={content}>
      <div
        className="editor-context-area"
        // Runs before the menu opens: the caret goes where the user clicked,
        // unless the click lies inside the selection it should act on.
        onContextMenuCapture={(e) => editorRef.current?.placeCaretAtPoint(e.clientX, e.clientY)}
      >
        {children}
      </div>
    </ContextMenu>
  );
}
