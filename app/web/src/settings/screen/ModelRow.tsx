// The settings row through which a model is downloaded, resumed, cancelled and deleted.
import { useEffect, useState } from "react";
import { RowIcon } from "../../history/icons";
import { translate } from "../../i18n/current";
import { formatSize } from "../../i18n/format";
import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from "../../kit/AlertDialog";
import { Button } from "../../kit/Button";
import { Tooltip } from "../../kit/Tooltip";
import type { ModelHandle } from "../../dictation/modelReadiness";
import { Row } from "./parts";

const k = "settings:model.";

/** What the row says about the model: the first rule that applies. */
export function modelDescription(model: Pick<ModelHandle, "entry" | "downloading" | "receivedBytes" | "disabled"> & { damaged?: boolean; missing?: boolean }, orphaned: boolean): string {
  const entry = model.entry!;
  const values = { name: entry.displayName, size: formatSize(entry.totalBytes), received: formatSize(model.receivedBytes) };
  if (model.disabled) return translate(k + "failedTwice", values);
  if (model.damaged) return translate(k + "damagedText", values);
  if (model.missing && !model.downloading) return translate(k + "missingText", values);
  if (model.downloading) return translate(k + "downloadingText", values);
  if (entry.state.state === "paused") return translate(k + "pausedText", values);
  if (entry.state.state === "ready") return translate(k + (orphaned ? "unusedText" : "readyText"), values);
  return translate(k + "plainText", values);
}

export function ModelRow({ label, model, target, dependent, orphaned = false, download = true, consequence }: {
  label: string;
  model: ModelHandle;
  target?: string;
  dependent?: boolean;
  orphaned?: boolean;
  /** Unused models can only be cancelled and removed. */
  download?: boolean;
  consequence?: string;
}) {
  const entry = model.entry;
  if (!entry) return null;
  const state = entry.state.state;
  let action: React.ReactNode = null;
  if (model.disabled) {
    action = (
      <Button variant="quiet" size="control" data-tone="warn" onClick={model.remove}>
        {translate(k + "remove")}
      </Button>
    );
  } else if (model.damaged) {
    action = (
      <Button variant="quiet" size="control" data-tone="warn" onClick={model.redownload}>
        {translate(k + "downloadAgain")}
      </Button>
    );
  } else if (model.downloading) {
    action = (
      // Cancel takes Download's place under the pointer: the second click of a double click is not a cancel.
      <Button variant="quiet" size="control" onClick={(e) => e.detail < 2 && model.cancel()}>
        {translate(k + "cancel")}
      </Button>
    );
  } else if (state === "paused" || state === "ready") {
    action = (
      <span className="settings-model-actions">
        <DeleteModel model={model} orphaned={orphaned} consequence={consequence ?? translate(k + "dictationConsequence")} />
        {state === "paused" && download && (
          <Button variant="quiet" size="control" onClick={model.start}>
            {translate(k + "resume")}
          </Button>
        )}
      </span>
    );
  } else if (download) {
    action = (
      <Button variant="quiet" size="control" onClick={model.start}>
        {translate(k + "download")}
      </Button>
    );
  }
  return (
    <Row
      label={label}
      target={target}
      dependent={dependent}
      description={modelDescription(model, orphaned)}
      footer={<ModelProgress model={model} />}
    >
      <span className="settings-model" data-model={entry.id} data-state={model.disabled ? "disabled" : model.damaged ? "damaged" : model.downloading ? "downloading" : state}>
        {action}
      </span>
    </Row>
  );
}

function DeleteModel({ model, orphaned, consequence }: { model: ModelHandle; orphaned: boolean; consequence: string }) {
  const [open, setOpen] = useState(false);
  const entry = model.entry!;
  const ready = entry.state.state === "ready";
  const size = formatSize(ready ? entry.totalBytes : model.receivedBytes);
  const name = entry.displayName;
  const body = orphaned || !ready ? translate(k + "deleteBody", { name, size }) : translate(k + "deleteBodyConsequence", { name, size, consequence });
  return (
    <>
      <Tooltip content={translate(k + (ready ? "deleteModel" : "deleteDownload"))}>
        <button type="button" className="row-action" data-always="" aria-label={translate(k + "deleteAria", { name })} onClick={() => setOpen(true)}>
          <RowIcon name="delete" />
        </button>
      </Tooltip>
      {open && (
        <AlertDialog open onOpenChange={(o) => !o && setOpen(false)}>
          <AlertDialogContent data-testid="model-delete">
            <AlertDialogHeader>
              <AlertDialogTitle>{translate(k + "deleteTitle", { name })}</AlertDialogTitle>
              <AlertDialogDescription>{body}</AlertDialogDescription>
            </AlertDialogHeader>
            <AlertDialogFooter>
              <AlertDialogCancel>{translate("common:actions.cancel")}</AlertDialogCancel>
              <AlertDialogAction
                data-tone="warn"
                onClick={() => {
                  setOpen(false);
                  model.remove();
                }}
              >
                {translate(k + "delete")}
              </AlertDialogAction>
            </AlertDialogFooter>
          </AlertDialogContent>
        </AlertDialog>
      )}
    </>
  );
}

/** The download's progress bar: shown while a download with a known size runs, fading out after it ends. */
function ModelProgress({ model }: { model: ModelHandle }) {
  const entry = model.entry!;
  const total = entry.totalBytes;
  const raw = total > 0 ? model.receivedBytes / total : 0;
  const live = Number.isFinite(raw) ? Math.min(1, Math.max(0, raw)) : 0;
  const [last, setLast] = useState(live);
  const [shown, setShown] = useState(model.downloading && total > 0);
  useEffect(() => {
    if (model.downloading) setLast(live);
  }, [model.downloading, live]);
  useEffect(() => {
    if (model.downloading && total > 0) {
      setShown(true);
      return;
    }
    const timer = setTimeout(() => setShown(false), 140);
    return () => clearTimeout(timer);
  }, [model.downloading, total]);
  if (!shown) return null;
  const fraction = model.downloading ? live : entry.state.state === "ready" ? 1 : last;
  const leaving = !model.downloading;
  return (
    <div
      className="settings-model-progress"
      role="progressbar"
      aria-label={translate(k + "progress", { name: entry.displayName })}
      aria-valuemin={0}
      aria-valuemax={total}
      aria-valuenow={Math.round(fraction * total)}
      aria-hidden={leaving || undefined}
      data-leaving={leaving || undefined}
    >
      <div className="settings-model-progress-fill" style={{ width: `${fraction * 100}%` }} />
    </div>
  );
}
