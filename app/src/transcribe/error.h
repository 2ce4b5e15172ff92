#pragma once
// The error of every local-recognition operation: loading, locating and running
// the recogniser and the voice-activity detector.
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace transcribe::error {

struct TranscribeError {
  enum class Kind { notFound, notReady, fileMissing, loadFailed, vadLoadFailed, enginePanicked, transcriptionUnknown };
  Kind kind = Kind::transcriptionUnknown;
  // The missing file's name (fileMissing) or the free text (transcriptionUnknown).
  std::string text;

  static TranscribeError not_found() { return {Kind::notFound, {}}; }
  static TranscribeError not_ready() { return {Kind::notReady, {}}; }
  static TranscribeError file_missing(std::string filename) { return {Kind::fileMissing, std::move(filename)}; }
  static TranscribeError load_failed() { return {Kind::loadFailed, {}}; }
  static TranscribeError vad_load_failed() { return {Kind::vadLoadFailed, {}}; }
  static TranscribeError engine_panicked() { return {Kind::enginePanicked, {}}; }
  static TranscribeError unknown(std::string detail) { return {Kind::transcriptionUnknown, std::move(detail)}; }

  bool operator==(const TranscribeError&) const = default;
};

// "notFound", "fileMissing", …
std::string kind_name(TranscribeError::Kind kind);
// The line written to the log ("model file missing on disk: tokens.txt").
std::string display(const TranscribeError& error);
// Tag first, then the field: {"kind":"fileMissing","filename":"tokens.txt"}.
nlohmann::ordered_json to_json(const TranscribeError& error);
// As a command's error: the same object with its keys in byte order.
nlohmann::json to_sorted_json(const TranscribeError& error);

}  // namespace transcribe::error

namespace transcribe {
using error::TranscribeError;
}
