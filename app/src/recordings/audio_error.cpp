/*
 * Turns an audio error into its three outward forms: a short kind name, a readable message and a
 * JSON payload. The JSON form takes its "kind" from the same name table, so a renamed kind changes
 * the payload too. The free-text detail reaches the output only for storage and unknown errors.
 */
#include "recordings/audio_error.h"

namespace audio::error {

// The switch has no default, which lets a compiler warn when a new enumerator is not handled. The
// return after it covers a value outside the enumeration.
std::string_view kind_name(AudioErrorKind kind) {
  switch (kind) {
    case AudioErrorKind::busy: return "busy";
    case AudioErrorKind::noDevice: return "noDevice";
    case AudioErrorKind::deviceLost: return "deviceLost";
    case AudioErrorKind::silent: return "silent";
    case AudioErrorKind::alreadyRecording: return "alreadyRecording";
    case AudioErrorKind::notRecording: return "notRecording";
    case AudioErrorKind::startTimedOut: return "startTimedOut";
    case AudioErrorKind::discarded: return "discarded";
    case AudioErrorKind::storage: return "storage";
    case AudioErrorKind::settingsUnavailable: return "settingsUnavailable";
    case AudioErrorKind::unknown: return "unknown";
  }
  return "unknown";
}

std::string AudioError::message() const {
  switch (kind) {
    case AudioErrorKind::busy: return "microphone busy";
    case AudioErrorKind::noDevice: return "no input device";
    case AudioErrorKind::deviceLost: return "input device lost mid recording";
    case AudioErrorKind::silent: return "microphone is delivering digital silence";
    case AudioErrorKind::alreadyRecording: return "a recording is already in progress";
    case AudioErrorKind::notRecording: return "no recording is in progress";
    case AudioErrorKind::startTimedOut: return "the input device did not open in time";
    case AudioErrorKind::discarded: return "discarded while the input device was opening";
    // A storage error with detail "disk full" reads "storage: disk full".
    case AudioErrorKind::storage: return "storage: " + detail;
    case AudioErrorKind::settingsUnavailable: return "no platform settings screen to open for this OS";
    case AudioErrorKind::unknown: return detail;
  }
  return detail;
}

nlohmann::ordered_json AudioError::to_json() const {
  nlohmann::ordered_json out;
  out["kind"] = std::string(kind_name(kind));
  // The detail is written even when empty, so these two kinds always carry the key.
  if (kind == AudioErrorKind::storage || kind == AudioErrorKind::unknown) out["detail"] = detail;
  return out;
}

}  // namespace audio::error
