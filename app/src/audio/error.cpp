/*
 * Gives an audio error its outward forms: a kind name, a sentence for display, and a JSON object
 * that carries the kind name. Of the declared kinds, only storage and unknown let the free text in
 * detail through, in the sentence and in the JSON alike.
 */
#include "audio/error.h"

namespace audio::error {

std::string_view kind_name(AudioErrorKind kind) {
  using enum AudioError::Kind;
  switch (kind) {
    case busy: return "busy";
    case noDevice: return "noDevice";
    case deviceLost: return "deviceLost";
    case silent: return "silent";
    case alreadyRecording: return "alreadyRecording";
    case notRecording: return "notRecording";
    case startTimedOut: return "startTimedOut";
    case discarded: return "discarded";
    case storage: return "storage";
    case settingsUnavailable: return "settingsUnavailable";
    case unknown: return "unknown";
  }
  // Reached only by a value outside the declared kinds. The switch has no default, so a compiler
  // that checks enum switches can warn when a new kind lacks its case.
  return "unknown";
}

std::string AudioError::message() const {
  using enum AudioError::Kind;
  switch (kind) {
    case busy: return "microphone busy";
    case noDevice: return "no input device";
    case deviceLost: return "input device lost mid recording";
    case silent: return "microphone is delivering digital silence";
    case alreadyRecording: return "a recording is already in progress";
    case notRecording: return "no recording is in progress";
    case startTimedOut: return "the input device did not open in time";
    case discarded: return "discarded while the input device was opening";
    case storage: return "storage: " + detail;
    case settingsUnavailable: return "no platform settings screen to open for this OS";
    case unknown: return detail;
  }
  return detail;
}

nlohmann::ordered_json AudioError::to_json() const {
  nlohmann::ordered_json out;
  out["kind"] = std::string(kind_name(kind));
  if (kind == Kind::storage || kind == Kind::unknown) out["detail"] = detail;
  // The flag is written only when true, so an absent key means false.
  if (kind == Kind::storage && diskFull) out["diskFull"] = true;
  return out;
}

}  // namespace audio::error
