// The Dictations tab: the list of recordings, one recording's row and its player.
import { useEffect, useMemo, useRef, useState, type CSSProperties } from "react";
import { formatRelativeTime } from "../i18n/format";
import { currentDirection, currentLanguage, translate } from "../i18n/current";
import { ExplainButton } from "../kit/Popover";
import { Popover, PopoverContent, PopoverTrigger } from "../kit/Popover";
import { LazyTooltip } from "../kit/Tooltip";
import { formatDuration, textDirection } from "../pad/text";
import { ExpandedText } from "./EntryList";
import { RowIcon } from "./icons";
import { GuidanceText, ListSkeleton, NothingMatches, useDeferredRows, useFocusAfterDelete, useListPresence, WindowedList, type PresenceRow } from "./listKit";
import type { Recording } from "./records";
import type { RetranscribeOutcome } from "./recordingsStore";
import { DisclosureCaret, LabelGhost, MatchHighlight, RenameField, RowActionButton, RowMoreMenu, useCutOff, useRowExpansion } from "./rowKit";
import { fadeWidths, languageLabel, recordingShows, recordingText } from "./rowText";
import { Scrubber } from "./Scrubber";

export interface RecordingActions {
  play(recording: Recording): void;
  seek(recording: Recording, ms: number): void;
  retranscribe(recording: Recording): void;
  copy(recording: Recording): void;
  togglePinned(recording: Recording): void;
  rename(recording: Recording, label: string | null): void;
  exportAudio(recording: Recording): void;
  reveal(recording: Recording): void;
  remove(recording: Recording): void;
  needTranscript(recording: Recording): void;
}

export interface RecordingListProps {
  recordings: Recording[];
  loaded: boolean;
  recordingsOff: boolean;
  focusEntryId: string | null;
  query: string;
  pinnedOnly: boolean;
  matches: ReadonlySet<string> | null;
  transcriptOf: (id: string) => string | null;
  playingId: string | null;
  positions: Readonly<Record<string, number>>;
  readPosition: () => number;
  retranscribing: ReadonlySet<string>;
  retranscribed: Readonly<Record<string, RetranscribeOutcome>>;
  exporting: ReadonlySet<string>;
  providerName: (id: string) => string;
  revealText: string;
  actions: RecordingActions;
  onListEmptied: () => void;
}

const keyOf = (r: Recording) => r.id;

export function RecordingList(props: RecordingListProps) {
  const { recordings, loaded, focusEntryId, query, pinnedOnly, matches, transcriptOf, actions } = props;
  const { rows: deferred, pending } = useDeferredRows(recordings);
  const presence = useListPresence(deferred, keyOf);
  const scoped = useMemo(() => presence.filter((r) => focusEntryId === null || r.item.entryId === focusEntryId), [presence, focusEntryId]);
  const filtered = useMemo(
    () => scoped.filter((r) => r.leaving || recordingShows(r.item, transcriptOf(r.key), { query, pinnedOnly, matches })),
    [scoped, query, pinnedOnly, matches, transcriptOf],
  );
  const [expanded, setExpanded] = useState<string | null>(null);
  const listRef = useRef<HTMLUListElement | null>(null);
  const visibleIds = useMemo(() => filtered.filter((r) => !r.leaving).map((r) => r.key), [filtered]);
  const noteDelete = useFocusAfterDelete(listRef, visibleIds, props.onListEmptied);

  if (scoped.length === 0) {
    if (!loaded || pending) return <ListSkeleton dictations />;
    const key = focusEntryId !== null ? "history:empty.scoped" : props.recordingsOff ? "history:empty.recordingsOff" : "history:empty.dictations";
    return <GuidanceText icon="mic" text={translate(key)} />;
  }
  if (filtered.length === 0) return <NothingMatches />;

  const toggle = (recording: Recording) => {
    if (expanded === recording.id) {
      const list = listRef.current;
      const row = list?.querySelector<HTMLElement>(`[data-row-id="${CSS.escape(recording.id)}"]`);
      if (list && row) {
        const above = list.getBoundingClientRect().top - row.getBoundingClientRect().top;
        if (above > 0) list.scrollTop -= above;
      }
      setExpanded(null);
      return;
    }
    setExpanded(recording.id);
    if (transcriptOf(recording.id) === null) actions.needTranscript(recording);
  };

  return (
    <WindowedList
      rows={filtered}
      // A collapsed row's height (history.css: padding, text, player and meta lines, gaps, border):
      // the first measure of the rows in view then changes nothing.
      estimate={81}
      label={translate("history:tabs.dictations")}
      listRef={listRef}
      renderRow={(row, index, measure) => (
        <RecordingRow
          key={row.key}
          row={row}
          index={index}
          measure={measure}
          query={query}
          transcript={transcriptOf(row.key)}
          expanded={expanded === row.key}
          onToggle={() => toggle(row.item)}
          playing={props.playingId === row.key}
          position={props.positions[row.key] ?? 0}
          readPosition={props.readPosition}
          retranscribing={props.retranscribing.has(row.key)}
          outcome={props.retranscribed[row.key] ?? null}
          exporting={props.exporting.has(row.key)}
          providerName={props.providerName}
          revealText={props.revealText}
          actions={actions}
          beforeDelete={() => noteDelete(row.key)}
        />
      )}
    />
  );
}

interface RecordingRowProps {
  row: PresenceRow<Recording>;
  index: number;
  measure: (el: Element | null) => void;
  query: string;
  transcript: string | null;
  expanded: boolean;
  onToggle: () => void;
  playing: boolean;
  position: number;
  readPosition: () => number;
  retranscribing: boolean;
  outcome: RetranscribeOutcome | null;
  exporting: boolean;
  providerName: (id: string) => string;
  revealText: string;
  actions: RecordingActions;
  beforeDelete: () => void;
}

const OUTCOME_KEYS: Record<RetranscribeOutcome, string> = {
  transcribed: "history:recording.transcribedAgain",
  unchanged: "history:recording.noChange",
  nothingHeard: "history:recording.nothingHeard",
  heardLess: "history:recording.heardLess",
};

function RecordingRow(p: RecordingRowProps) {
  const { row, index, query, expanded, actions } = p;
  const recording = row.item;
  const [renaming, setRenaming] = useState(false);
  const titleRef = useRef<HTMLDivElement>(null);
  const t = recordingText(recording, query, {
    notTranscribed: translate("history:recording.notTranscribed"),
    nothingCameBack: translate("history:recording.nothingCameBack"),
  });
  const cutOff = useCutOff(titleRef, !expanded && t.previewPresent && !t.titleIsLabel && !recording.hasMore, [t.title]);
  const motion = useRowExpansion(expanded, titleRef);
  const disclosable = expanded || (t.previewPresent && (t.titleIsLabel || recording.hasMore || cutOff !== false));
  const inkNormal = expanded ? t.previewPresent : recording.label !== null && recording.label !== "" ? true : t.previewPresent;
  const textId = `recording-text-${index}-${recording.id.replace(/[^A-Za-z0-9_-]/g, "")}`;
  const widths = fadeWidths(disclosable);
  const style = { "--fade-rest": `${widths.rest}px`, "--fade-full": `${widths.full}px` } as CSSProperties;
  const source = recording.source === null ? translate("history:recording.onDevice") : p.providerName(recording.source);
  const language = languageLabel(recording.language, currentLanguage());
  const shown = motion.open ? (p.transcript ?? t.title) : t.title;
  const label = recording.label ?? "";
  const nameOpen = label !== "" && (expanded || t.labelHidden);
  const direction = textDirection(t.title);
  const retranscribeTip = p.retranscribing
    ? translate("history:recording.transcribingAgain")
    : recording.source === null
      ? translate("history:recording.transcribeAgainDevice")
      : translate("history:recording.transcribeAgainWith", { provider: source });

  const actionButtons = (
    <div className="row-actions" data-expanded={expanded || undefined} data-returned={motion.returned || undefined}>
      <RowActionButton
        icon="again"
        label={translate("history:recording.transcribeAgain")}
        tip={retranscribeTip}
        disabled={p.retranscribing}
        onPress={() => actions.retranscribe(recording)}
      />
      <RowActionButton
        icon="copy"
        label={translate("history:row.copy")}
        tip={translate(t.previewPresent ? "history:row.copy" : "history:recording.nothingToCopy")}
        disabled={!t.previewPresent}
        onPress={() => actions.copy(recording)}
      />
      <RowActionButton
        icon="pin"
        label={translate(recording.pinned ? "history:row.unpin" : "history:row.pin")}
        pressed={recording.pinned}
        onPress={() => actions.togglePinned(recording)}
      />
      <RowActionButton
        icon="delete"
        label={translate("history:row.delete")}
        tone="warn"
        onPress={() => {
          p.beforeDelete();
          actions.remove(recording);
        }}
      />
      <RowMoreMenu
        label={translate("history:recording.more")}
        items={[
          { key: "rename", label: translate(label !== "" ? "history:row.rename" : "history:recording.nameThis"), run: () => setRenaming(true) },
          { key: "export", label: translate("history:recording.exportAudio"), disabled: recording.bytes === 0 || p.exporting, run: () => actions.exportAudio(recording) },
          { key: "reveal", label: p.revealText, disabled: recording.bytes === 0, run: () => actions.reveal(recording) },
        ]}
      />
    </div>
  );
  const caret = disclosable ? (
    <DisclosureCaret
      expanded={expanded}
      label={translate("history:recording.fullTranscript")}
      tipShow={translate("history:recording.showFull")}
      tipHide={translate("history:recording.hideFull")}
      controls={textId}
      onToggle={p.onToggle}
    />
  ) : null;

  return (
    <li
      ref={p.measure}
      className="history-row recording-row"
      data-index={index}
      data-row=""
      data-row-id={recording.id}
      data-leaving={row.leaving || undefined}
      data-arrived={row.arrived || undefined}
      data-expanded={expanded || undefined}
      data-playing={p.playing || undefined}
      inert={row.leaving || undefined}
      style={style}
    >
      <div
        className="row-body"
        data-row-body=""
        onClick={() => {
          if (!disclosable) return;
          const selection = window.getSelection();
          if (selection && !selection.isCollapsed) return;
          p.onToggle();
        }}
      >
        <div className="row-line">
          {renaming && (
            <RenameField
              initial={label}
              placeholder={t.plainTitle}
              label={translate("history:recording.nameThis")}
              onCommit={(value) => {
                setRenaming(false);
                actions.rename(recording, value);
              }}
              onCancel={() => setRenaming(false)}
            />
          )}
          <div
            ref={titleRef}
            id={textId}
            className="row-text"
            data-private=""
            data-expanded={motion.open || undefined}
            data-closing={(motion.moving && !expanded) || undefined}
            data-faint={!inkNormal || undefined}
            data-direction-differs={direction !== currentDirection() || undefined}
            dir={motion.open ? "auto" : direction}
            hidden={renaming && !expanded}
          >
            {motion.open ? <ExpandedText text={shown.trim()} query={query} /> : <MatchHighlight text={shown} query={query} />}
          </div>
          <LabelGhost label={label} motion={motion} expanded={expanded} />
          {!expanded && (
            <div className="row-trailing">
              {actionButtons}
              {caret}
            </div>
          )}
          {expanded && <div className="row-caret-slot">{caret}</div>}
        </div>
        <RecordingPlayer
          recording={recording}
          playing={p.playing}
          position={p.position}
          readPosition={p.readPosition}
          onPlay={() => actions.play(recording)}
          onSeek={(ms) => actions.seek(recording, ms)}
        />
        <div className="row-meta">
          {recording.status === "recording" && (
            <>
              <LazyTooltip content={translate("history:recording.interruptedTip")}>
                <span className="row-interrupted" tabIndex={-1}>
                  {translate("history:recording.interrupted")}
                </span>
              </LazyTooltip>
              <span className="row-dot">{translate("history:row.dot")}</span>
            </>
          )}
          {p.retranscribing ? (
            <>
              <span className="row-progress">
                <RowIcon name="spinner" size={12} />
                {translate("history:recording.transcribingAgain")}
              </span>
              <span className="row-dot">{translate("history:row.dot")}</span>
            </>
          ) : p.outcome ? (
            <>
              <span className="row-outcome" key={p.outcome}>
                {translate(OUTCOME_KEYS[p.outcome])}
              </span>
              <span className="row-dot">{translate("history:row.dot")}</span>
            </>
          ) : null}
          {p.exporting && (
            <>
              <span className="row-progress">
                <RowIcon name="spinner" size={12} />
                {translate("history:recording.exporting")}
              </span>
              <span className="row-dot">{translate("history:row.dot")}</span>
            </>
          )}
          {recording.pinned && !expanded && (
            <span className="row-badge" role="img" aria-label={translate("history:row.pinned")}>
              <RowIcon name="pin" size={12} />
            </span>
          )}
          {label !== "" && !t.previewPresent && (
            <>
              <span className="row-absence">{t.absence}</span>
              <span className="row-dot">{translate("history:row.dot")}</span>
            </>
          )}
          {label !== "" && (
            <span className="row-name" data-open={nameOpen || undefined} aria-hidden={!nameOpen || undefined} data-private="">
              {translate("history:row.nameSeparator", { label })}
            </span>
          )}
          <span className="row-time">{formatRelativeTime(recording.startedAtMs)}</span>
          <span className="row-dot">{translate("history:row.dot")}</span>
          <SourceButton recording={recording} name={source} />
          {language && (
            <>
              <span className="row-dot">{translate("history:row.dot")}</span>
              <span className="row-language">{language}</span>
            </>
          )}
          {expanded && (
            <span className="row-explain" onClick={(e) => e.stopPropagation()}>
              <ExplainButton label={translate("history:recording.explain")}>{translate("history:recording.explainText")}</ExplainButton>
            </span>
          )}
          {expanded && actionButtons}
        </div>
      </div>
    </li>
  );
}

function SourceButton({ recording, name }: { recording: Recording; name: string }) {
  const tip = recording.source === null ? translate("history:recording.onDeviceTip") : translate("history:recording.byProvider", { provider: name });
  return (
    <Popover>
      <PopoverTrigger asChild>
        <button
          type="button"
          className="row-source"
          onPointerDown={(e) => {
            e.stopPropagation();
            e.preventDefault();
          }}
          onClick={(e) => e.stopPropagation()}
        >
          <RowIcon name={recording.source === null ? "device" : "cloud"} size={12} />
          {name}
        </button>
      </PopoverTrigger>
      <PopoverContent className="row-source-tip" side="top" onClick={(e) => e.stopPropagation()}>
        {tip}
      </PopoverContent>
    </Popover>
  );
}

export interface RecordingPlayerProps {
  recording: Recording;
  playing: boolean;
  position: number;
  readPosition: () => number;
  onPlay: () => void;
  onSeek: (ms: number) => void;
}

export function RecordingPlayer({ recording, playing, position, readPosition, onPlay, onSeek }: RecordingPlayerProps) {
  const duration = recording.durationMs;
  const [live, setLive] = useState(position);
  const [dragged, setDragged] = useState<number | null>(null);
  useEffect(() => {
    if (!playing) {
      setLive(position);
      return;
    }
    setLive(position);
    let frame = requestAnimationFrame(function tick() {
      setLive(readPosition());
      frame = requestAnimationFrame(tick);
    });
    return () => cancelAnimationFrame(frame);
  }, [playing, position, readPosition]);
  const shownMs = Math.min(dragged !== null ? dragged * 1000 : live, duration);
  const total = formatDuration(duration);
  return (
    <div className="row-player" data-player="" onClick={(e) => e.stopPropagation()}>
      <LazyTooltip content={translate(playing ? "history:recording.pause" : "history:recording.play")}>
        <button
          type="button"
          className="row-action player-button"
          data-row-action=""
          data-always=""
          aria-label={translate(playing ? "history:recording.pause" : "history:recording.play")}
          onClick={(e) => {
            e.stopPropagation();
            onPlay();
          }}
        >
          <RowIcon name={playing ? "pause" : "play"} />
        </button>
      </LazyTooltip>
      <Scrubber
        label={translate("history:recording.position")}
        value={shownMs / 1000}
        max={duration / 1000}
        step={5}
        bigStep={15}
        valueText={(s) => translate("history:recording.positionOf", { position: formatDuration(s * 1000), total })}
        onDrag={setDragged}
        onSeek={(s) => onSeek(Math.round(s * 1000))}
      />
      <span className="player-time">
        {translate("history:recording.time", { position: formatDuration(shownMs), total })}
      </span>
    </div>
  );
}
