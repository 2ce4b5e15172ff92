// The confirmation for clearing a stretch of History: how far back, and what.
import { useState } from "react";
import { translate } from "../i18n/current";
import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
  AlertDialogTrigger,
} from "../kit/AlertDialog";
import { Select, SelectContent, SelectItem, SelectTrigger } from "../kit/Select";
import { Tooltip } from "../kit/Tooltip";
import { RowIcon } from "./icons";

export type ClearWhat = "text" | "dictations" | "audio";
export interface ClearRequest {
  within: number | null;
  what: ClearWhat;
}

export const CLEAR_WINDOWS: { value: string; seconds: number | null; text: () => string }[] = [
  { value: "hour", seconds: 3600, text: () => translate("history:clear.hour") },
  { value: "day", seconds: 86_400, text: () => translate("history:clear.hours", { count: 24 }) },
  { value: "week", seconds: 604_800, text: () => translate("history:clear.days", { count: 7 }) },
  { value: "month", seconds: 2_419_200, text: () => translate("history:clear.weeks", { count: 4 }) },
  { value: "all", seconds: null, text: () => translate("history:clear.everything") },
];

const WHAT: { value: ClearWhat; text: string; note: string }[] = [
  { value: "text", text: "history:clear.pads", note: "history:clear.padsNote" },
  { value: "dictations", text: "history:clear.dictations", note: "history:clear.dictationsNote" },
  { value: "audio", text: "history:clear.audio", note: "history:clear.audioNote" },
];

export function ClearHistoryDialog({ onClear }: { onClear: (request: ClearRequest) => void }) {
  const [open, setOpen] = useState(false);
  const [windowValue, setWindowValue] = useState("hour");
  const [what, setWhat] = useState<ClearWhat>("text");
  const change = (next: boolean) => {
    setOpen(next);
    if (!next) {
      setWindowValue("hour");
      setWhat("text");
    }
  };
  const note = WHAT.find((w) => w.value === what)!.note;
  return (
    <AlertDialog open={open} onOpenChange={change}>
      <Tooltip content={translate("history:clear.button")}>
        <AlertDialogTrigger asChild>
          <button type="button" className="row-action clear-history-trigger" aria-label={translate("history:clear.button")} data-always="" data-tone="warn">
            <RowIcon name="delete" />
          </button>
        </AlertDialogTrigger>
      </Tooltip>
      <AlertDialogContent data-testid="clear-history-dialog">
        <AlertDialogHeader>
          <AlertDialogTitle>{translate("history:clear.title")}</AlertDialogTitle>
          <AlertDialogDescription>{translate("history:clear.description")}</AlertDialogDescription>
        </AlertDialogHeader>
        <div className="clear-choices">
          <div className="clear-choice">
            <span>{translate("history:clear.from")}</span>
            <Select value={windowValue} onValueChange={setWindowValue}>
              <SelectTrigger aria-label={translate("history:clear.fromAria")} />
              <SelectContent position="popper">
                {CLEAR_WINDOWS.map((w) => (
                  <SelectItem key={w.value} value={w.value}>
                    {w.text()}
                  </SelectItem>
                ))}
              </SelectContent>
            </Select>
          </div>
          <div className="clear-choice">
            <span>{translate("history:clear.what")}</span>
            <Select value={what} onValueChange={(v) => setWhat(v as ClearWhat)}>
              <SelectTrigger aria-label={translate("history:clear.whatAria")} />
              <SelectContent position="popper">
                {WHAT.map((w) => (
                  <SelectItem key={w.value} value={w.value}>
                    {translate(w.text)}
                  </SelectItem>
                ))}
              </SelectContent>
            </Select>
          </div>
          <p className="muted clear-note">{translate(note)}</p>
        </div>
        <AlertDialogFooter>
          <AlertDialogCancel>{translate("common:actions.cancel")}</AlertDialogCancel>
          <AlertDialogAction
            data-tone="warn"
            onClick={() => onClear({ within: CLEAR_WINDOWS.find((w) => w.value === windowValue)!.seconds, what })}
          >
            {translate("history:clear.confirm")}
          </AlertDialogAction>
        </AlertDialogFooter>
      </AlertDialogContent>
    </AlertDialog>
  );
}
