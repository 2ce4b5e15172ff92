#pragma once
// The error of every audio and recording operation and command. Its JSON form is
// both a command's failure answer and the payload of "dictation-failed".
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace audio::error {

// Declaration order is the order the page's types list them.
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
  using Kind = AudioErrorKind;

  Kind kind = Kind::unknown;
  std::string detail;  // only for storage and unknown
  // storage: the cause is a full disk, and the recording's audio waits for room.
  bool diskFull = false;

  static AudioError of(Kind kind) { return AudioError{kind, {}}; }
  static AudioError storage(std::string detail) { return AudioError{Kind::storage, std::move(detail)}; }
  static AudioError disk_full(std::string detail) { return AudioError{Kind::storage, std::move(detail), true}; }
  static AudioError unknown(std::string detail) { return AudioError{Kind::unknown, std::move(detail)}; }

  // The display text: "storage: …", the bare detail for unknown, else a fixed sentence.
  std::string message() const;
  // {"kind": …} plus "detail" for storage and unknown, and "diskFull": true
  // for a full disk, in that key order.
  nlohmann::ordered_json to_json() const;

  bool operator==(const AudioError&) const = default;
};

std::string_view kind_name(AudioErrorKind kind);

}  // namespace audio::error
