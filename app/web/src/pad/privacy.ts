// Whether what the pad holds may leave the device: repair with a cloud
// provider sends the pad's text, and cloud transcription sends what is
// dictated into it. The empty pad promises "This stays on your device." only
// when neither is on.
import type { SettingsRecord } from "../settings/defaults";

const cloud = (provider: unknown) => typeof provider === "string" && provider !== "" && provider !== "local";

export function contentMayLeave(record: SettingsRecord): boolean {
  return (record.repairEnabled === true && cloud(record.repairProvider)) || (record.dictationEnabled === true && cloud(record.transcriptionProvider));
}
