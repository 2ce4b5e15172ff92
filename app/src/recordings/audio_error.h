#pragma once
// The error of every audio and recording operation and command, and the payload
// of "dictation-failed".
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace audio::error {

enum class AudioErrorKind {
  busy,
  noDevice,
  deviceLost,
  silent,
  alreadyRecording,
  notRecording,
  startTimedOut,
  discarded,
  storage,
  settingsUnavailable,
  unknown,
};

struct AudioError {
  AudioErrorKind kind = AudioErrorKind::unknown;
  std::string detail;  // only for storage and unknown

  static AudioError storage(std::string detail) { return {AudioErrorKind::storage, std::move(detail)}; }
  static AudioError unknown(std::string detail) { return {AudioErrorKind::unknown, std::move(detail)}; }
  static AudioError of(AudioErrorKind kind) { return {kind, {}}; }

  // "storage: {detail}", the detail alone for unknown, else the kind's fixed text.
  std::string message() const;
  // {"kind": ...} plus "detail" for storage and unknown, in that order.
  nlohmann::ordered_json to_json() const;

  bool operator==(const AudioError&) const = default;
};

std::string_view kind_name(AudioErrorKind kind);

}  // namespace audio::error
