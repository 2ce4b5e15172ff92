// The one-time offer to copy the user's data from a separately downloaded murrelet.
import { useEffect, useRef, useState } from "react";
import { invokeCommand } from "../../bridge/bridge";
import { translate } from "../../i18n/current";
import {
  AlertDialog,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from "../../kit/AlertDialog";
import { Button } from "../../kit/Button";
import { registerLayer } from "../../kit/layers";

const KNOWN = new Set(["pad", "history", "dictations", "settings", "dictionary", "models"]);

/** "pad, history and models". */
export function kindList(kinds: string[]): string {
  const labels = kinds.map((k) => (KNOWN.has(k) ? translate(`gates:directImport.kinds.${k}`) : k));
  let list = labels[0] ?? "";
  for (let i = 1; i < labels.length; i += 1) {
    const key = i === labels.length - 1 ? "gates:directImport.listLast" : "gates:directImport.list";
    list = translate(key, i === labels.length - 1 ? { list, last: labels[i] } : { list, next: labels[i] });
  }
  return list;
}

type Phase = "asking" | "copying" | "failed";

export function DirectImportDialog({ kinds, shown, onStartFresh }: { kinds: string[]; shown: boolean; onStartFresh: () => void }) {
  const [phase, setPhase] = useState<Phase>("asking");
  const [dismissed, setDismissed] = useState(false);
  const open = shown && !dismissed && kinds.length > 0;
  const dismiss = () => {
    if (phase !== "copying") setDismissed(true);
  };
  const phaseRef = useRef(phase);
  phaseRef.current = phase;
  useEffect(() => {
    if (!open) return;
    return registerLayer(() => setDismissed((d) => d || phaseRef.current !== "copying"), true);
  }, [open]);
  if (kinds.length === 0) return null;
  const copy = () => {
    setPhase("copying");
    invokeCommand("direct_import_copy").catch((error: unknown) => {
      console.warn("could not copy the direct install's files", error);
      setPhase("failed");
    });
  };
  return (
    <AlertDialog open={open} onOpenChange={(next) => !next && dismiss()}>
      <AlertDialogContent data-testid="direct-import" onEscapeKeyDown={(e) => phase === "copying" && e.preventDefault()}>
        <AlertDialogHeader>
          <AlertDialogTitle>{translate("gates:directImport.title")}</AlertDialogTitle>
          <AlertDialogDescription>
            {phase === "asking"
              ? translate("gates:directImport.asking", { list: kindList(kinds) })
              : translate(phase === "copying" ? "gates:directImport.copying" : "gates:directImport.failed")}
          </AlertDialogDescription>
        </AlertDialogHeader>
        <AlertDialogFooter>
          <Button
            variant="outline"
            size="control"
            disabled={phase === "copying"}
            onClick={() => {
              setDismissed(true);
              onStartFresh();
            }}
          >
            {translate("gates:directImport.startFresh")}
          </Button>
          <Button variant="quiet" size="control" disabled={phase === "copying"} onClick={copy}>
            {translate(phase === "failed" ? "gates:directImport.tryAgain" : "gates:directImport.copy")}
          </Button>
        </AlertDialogFooter>
      </AlertDialogContent>
    </AlertDialog>
  );
}
