// Asked at a quit when not everything typed reached the disk: says where the
// pad's text was kept instead, or that quitting now loses it, and lets the
// user stay.
import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from "../kit/AlertDialog";
import { translate } from "../i18n/current";
import { PathText } from "../gates/NotesGate";
import type { UnsavedWork } from "../pad/padStore";

export interface QuitHoldProps {
  unsaved: UnsavedWork | null;
  onStay: () => void;
  onQuit: () => void;
}

export function QuitHold({ unsaved, onStay, onQuit }: QuitHoldProps) {
  const lost = unsaved !== null && ((unsaved.pad && unsaved.keptAt === null) || unsaved.uncommitted > 0);
  return (
    <AlertDialog open={unsaved !== null} onOpenChange={(open) => !open && onStay()}>
      {unsaved && (
        <AlertDialogContent data-testid="quit-hold" onEscapeKeyDown={onStay}>
          <AlertDialogHeader>
            <AlertDialogTitle>{translate("app:quitHold.title")}</AlertDialogTitle>
          </AlertDialogHeader>
          <AlertDialogDescription asChild>
            <div>
              {unsaved.pad && unsaved.keptAt !== null && (
                <p data-testid="quit-hold-kept">
                  {translate("app:quitHold.padKept")} <PathText path={unsaved.keptAt} />
                </p>
              )}
              {unsaved.pad && unsaved.keptAt === null && <p>{translate("app:quitHold.padLost")}</p>}
              {unsaved.uncommitted > 0 && <p>{translate("app:quitHold.uncommitted")}</p>}
            </div>
          </AlertDialogDescription>
          <AlertDialogFooter>
            <AlertDialogCancel data-testid="quit-hold-stay" autoFocus>
              {translate("app:quitHold.stay")}
            </AlertDialogCancel>
            <AlertDialogAction data-testid="quit-hold-quit" onClick={onQuit}>
              {translate(lost ? "app:quitHold.quitAndLose" : "app:quitHold.quit")}
            </AlertDialogAction>
          </AlertDialogFooter>
        </AlertDialogContent>
      )}
    </AlertDialog>
  );
}
