import { useEffect, useId, useMemo, useRef, useState } from "react";
import { invokeCommand } from "../bridge/bridge";
import { translate } from "../i18n/current";
import { formatNumber } from "../i18n/format";
import { Button } from "../kit/Button";
import type { SettingsRecord } from "../settings/defaults";
import {
  buildReportBody,
  canSend,
  DESCRIPTION_COUNTER_FROM,
  DESCRIPTION_MAX,
  EMAIL_MAX,
  FALLBACK_CONTEXT,
  readContext,
  SCREENSHOTS_MAX,
  settleSend,
  withInstalledModel,
  type DialogState,
  type ReportBody,
  type ReportContext,
  type ReportDraft,
  type ReportOrigin,
} from "./body";

export interface ReportDialogProps {
  origin: ReportOrigin;
  draft: ReportDraft;
  setDraft: (draft: ReportDraft) => void;
  settings: SettingsRecord;
  canDictate: boolean;
  startScreenshotCapture: () => void;
  reportDone: () => void;
  /** Whether the on-device dictation model is installed; null while unknown. */
  localModelReady?: boolean | null;
  loadContext?: () => Promise<unknown>;
  send?: (body: ReportBody) => Promise<unknown>;
}

const defaultLoad = () => invokeCommand<unknown>("report_context");
const defaultSend = (body: ReportBody) => invokeCommand<unknown>("report_send", { report: body });

/** The screen "report": what happened, screenshots, an address for a reply, and Send. */
export function ReportDialog({
  origin,
  draft,
  setDraft,
  settings,
  canDictate,
  startScreenshotCapture,
  reportDone,
  localModelReady = null,
  loadContext = defaultLoad,
  send = defaultSend,
}: ReportDialogProps) {
  const [loadedContext, setContext] = useState<ReportContext | null>(null);
  const context = useMemo(() => (loadedContext ? withInstalledModel(loadedContext, localModelReady) : null), [loadedContext, localModelReady]);
  const [state, setState] = useState<DialogState>({ state: "writing" });
  const [preview, setPreview] = useState<number | null>(null);
  const [listOpen, setListOpen] = useState(false);
  const live = useRef(true);
  const doneRef = useRef<HTMLButtonElement | null>(null);
  const ids = { description: useId(), counter: useId(), email: useId(), list: useId() };

  useEffect(() => {
    live.current = true;
    loadContext().then(
      (raw) => live.current && setContext(readContext(raw)),
      (error: unknown) => {
        console.warn("could not load the report context", error);
        if (live.current) setContext(FALLBACK_CONTEXT);
      },
    );
    return () => {
      live.current = false;
    };
  }, [loadContext]);

  useEffect(() => {
    if (state.state === "done") doneRef.current?.focus();
  }, [state.state]);

  const submit = () => {
    if (!canSend(draft, context, state.state) || !context) return;
    setState({ state: "sending" });
    send(buildReportBody(draft, origin, context, settings)).then(
      (value) => live.current && setState(settleSend({ ok: true, value })),
      (error: unknown) => live.current && setState(settleSend({ ok: false, error })),
    );
  };

  if (state.state === "done") {
    return (
      <div className="screen-panel report-dialog" data-state="done">
        <p role="status">{translate(state.queued ? "about:report.done.queued" : "about:report.done.sent")}</p>
        <Button ref={doneRef} variant="primary" onClick={reportDone}>
          {translate("about:report.done.action")}
        </Button>
      </div>
    );
  }

  const used = draft.description.length;
  const showCounter = used >= DESCRIPTION_COUNTER_FROM;
  const shots = draft.screenshots;
  const full = shots.length >= SCREENSHOTS_MAX;
  const removeShot = (index: number) => {
    setPreview(null);
    setDraft({ ...draft, screenshots: shots.filter((_, i) => i !== index) });
  };

  return (
    <div className="screen-panel report-dialog" data-state={state.state}>
      <p className="report-promise muted">{translate("about:report.promise")}</p>

      <label htmlFor={ids.description}>{translate("about:report.description.label")}</label>
      <textarea
        id={ids.description}
        className="report-description"
        data-private=""
        rows={6}
        dir="auto"
        autoFocus
        maxLength={DESCRIPTION_MAX}
        value={draft.description}
        placeholder={translate(canDictate ? "about:report.description.placeholderDictate" : "about:report.description.placeholder")}
        aria-describedby={showCounter ? ids.counter : undefined}
        onChange={(e) => setDraft({ ...draft, description: e.target.value })}
      />
      {showCounter && (
        <p id={ids.counter} className="report-counter muted">
          {translate("about:report.description.count", { used, max: DESCRIPTION_MAX })}
        </p>
      )}

      <div className="report-screenshots">
        <Button variant="outline" size="control" disabled={full} onClick={startScreenshotCapture}>
          {translate(shots.length === 0 ? "about:report.screenshots.add" : "about:report.screenshots.addMore")}
        </Button>
        <span className="muted">
          {full ? translate("about:report.screenshots.full", { max: SCREENSHOTS_MAX }) : translate("about:report.screenshots.hidden")}
        </span>
      </div>
      {shots.length > 0 && (
        <ul className="report-thumbnails" aria-label={translate("about:report.screenshots.list")}>
          {shots.map((url, i) => (
            <li key={`${i}-${url.length}`}>
              <button
                type="button"
                className="report-thumbnail"
                aria-expanded={preview === i}
                aria-label={translate(preview === i ? "about:report.screenshots.hide" : "about:report.screenshots.show", { position: i + 1 })}
                onClick={() => setPreview(preview === i ? null : i)}
              >
                <img src={url} alt="" />
              </button>
              <button
                type="button"
                className="report-thumbnail-remove"
                aria-label={translate("about:report.screenshots.remove", { position: i + 1 })}
                onClick={() => removeShot(i)}
              >
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
      {preview !== null && shots[preview] && (
        <img className="report-preview" src={shots[preview]} alt={translate("about:report.screenshots.preview", { position: preview + 1 })} />
      )}

      <label htmlFor={ids.email}>{translate("about:report.email.label")}</label>
      <input
        id={ids.email}
        type="email"
        data-private=""
        autoComplete="email"
        maxLength={EMAIL_MAX}
        placeholder={translate("about:report.email.placeholder")}
        value={draft.email}
        onChange={(e) => setDraft({ ...draft, email: e.target.value })}
      />

      <div className="report-actions">
        <Button variant="text" aria-expanded={listOpen} aria-controls={ids.list} onClick={() => setListOpen(!listOpen)}>
          {translate("about:report.whatGetsSent")}
        </Button>
        <Button variant="primary" disabled={!canSend(draft, context, state.state)} onClick={submit}>
          {translate(state.state === "sending" ? "about:report.sending" : "about:report.send")}
        </Button>
      </div>
      {state.state === "failed" && (
        <p className="warn" role="alert">
          {translate(
            state.notConfigured ? "about:report.failed.notConfigured" : state.tooLarge ? "about:report.failed.tooLarge" : "about:report.failed.other",
          )}
        </p>
      )}
      {listOpen && <WhatGetsSent id={ids.list} draft={draft} context={context} />}
    </div>
  );
}

/** Label and value rows describing what the report carries. */
export function whatGetsSentRows(draft: ReportDraft, context: ReportContext | null): [string, string][] {
  const device = (context ?? FALLBACK_CONTEXT).device;
  const memory = formatNumber(device.memoryGb, { style: "unit", unit: "gigabyte", unitDisplay: "short", useGrouping: false, maximumFractionDigits: 20 });
  const dictationParts = context ? [context.dictation.source, context.dictation.model].filter((p) => p !== "") : [];
  const dictation = context
    ? dictationParts.length === 0
      ? ""
      : dictationParts.reduce((list, next) => translate("about:report.sent.dictation.list", { list, next }))
    : translate("about:report.sent.dictation.unknown");
  const shots = draft.screenshots.length;
  return [
    [translate("about:report.sent.description.label"), translate("about:report.sent.description.value")],
    [translate("about:report.sent.email.label"), translate(draft.email.trim() !== "" ? "about:report.sent.email.given" : "about:report.sent.email.none")],
    [translate("about:report.sent.screenshots.label"), shots === 0 ? translate("about:report.sent.screenshots.none") : translate("about:report.sent.screenshots.some", { count: shots })],
    [translate("about:report.sent.app.label"), device.app !== "" ? translate("about:report.sent.app.version", { version: device.app }) : translate("about:report.sent.app.unknown")],
    [translate("about:report.sent.system.label"), device.os !== "" ? translate("about:report.sent.system.value", { os: device.os, arch: device.arch }) : translate("about:report.sent.system.unknown")],
    [
      translate("about:report.sent.hardware.label"),
      device.cpu !== "" ? translate("about:report.sent.hardware.value", { cpu: device.cpu, count: device.cores, memory }) : translate("about:report.sent.hardware.unknown"),
    ],
    [translate("about:report.sent.dictation.label"), dictation],
    [translate("about:report.sent.settings.label"), translate("about:report.sent.settings.value")],
    [translate("about:report.sent.log.label"), context ? translate("about:report.sent.log.lines", { count: context.log.length }) : translate("about:report.sent.log.unknown")],
  ];
}

function WhatGetsSent({ id, draft, context }: { id: string; draft: ReportDraft; context: ReportContext | null }) {
  return (
    <dl id={id} className="report-what-gets-sent">
      {whatGetsSentRows(draft, context).map(([label, value]) => (
        <div key={label}>
          <dt>{label}</dt>
          <dd>{value}</dd>
        </div>
      ))}
    </dl>
  );
}
