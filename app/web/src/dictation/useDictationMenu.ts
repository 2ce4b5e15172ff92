// What the dictate control and the dictating pill show beside the session:
// where the words come from (the chosen provider or the device), the spoken
// language, the chosen microphone, and — while the options menu is open — the
// microphone list and the chosen one's level.
import { useState } from "react";
import type { ProviderRow } from "../repair/writingHelp";
import type { SettingsRecord } from "../settings/defaults";
import { useMicrophoneMonitor, useMicrophones } from "./microphone";

export type DictationMenu = ReturnType<typeof useDictationMenu>;

export function useDictationMenu(record: SettingsRecord, providers: readonly ProviderRow[] | null) {
  const enabled = record.dictationEnabled === true;
  const [menuOpen, setMenuOpen] = useState(false);
  const device = typeof record.dictationDevice === "string" ? record.dictationDevice : "";
  const microphones = useMicrophones(enabled && menuOpen);
  const monitor = useMicrophoneMonitor(enabled && menuOpen, device);
  const provider = typeof record.transcriptionProvider === "string" ? record.transcriptionProvider : "";
  const language = typeof record.transcriptionLanguage === "string" ? record.transcriptionLanguage : "";
  const providerLabel = providers?.find((p) => p.id === provider)?.label;
  return { enabled, setMenuOpen, device, microphones, monitor, provider, language, providerLabel };
}
