import { describe, expect, it } from "vitest";
import { contentMayLeave } from "./privacy";

describe("whether the pad's content may leave the device", () => {
  it.each([
    ["nothing on", {}, false],
    ["repair on this device", { repairEnabled: true, repairProvider: "local" }, false],
    ["repair on, no provider chosen", { repairEnabled: true, repairProvider: "" }, false],
    ["repair with a cloud provider", { repairEnabled: true, repairProvider: "openai" }, true],
    ["a cloud provider chosen but repair off", { repairEnabled: false, repairProvider: "openai" }, false],
    ["dictation transcribed on this device", { dictationEnabled: true, transcriptionProvider: "" }, false],
    ["dictation transcribed in the cloud", { dictationEnabled: true, transcriptionProvider: "openai" }, true],
    ["a transcription provider chosen but dictation off", { dictationEnabled: false, transcriptionProvider: "openai" }, false],
  ])("%s", (_name, record, expected) => {
    expect(contentMayLeave(record)).toBe(expected);
  });
});
