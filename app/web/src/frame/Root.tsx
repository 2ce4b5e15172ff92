import { DirectionProvider } from "./DirectionProvider";
import { RenderFailureBoundary } from "./RenderFailureBoundary";
import { StartupNotesCheck } from "./StartupNotesCheck";

export function Root() {
  return (
    <DirectionProvider>
      <RenderFailureBoundary>
        <StartupNotesCheck />
      </RenderFailureBoundary>
    </DirectionProvider>
  );
}
