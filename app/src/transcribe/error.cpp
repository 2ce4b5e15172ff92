/*
 * Gives a TranscribeError the forms its readers need: a tag, a log sentence and a JSON object.
 * Both JSON forms come from one builder, so a field added in to_json reaches to_sorted_json as
 * well.
 */
#include "transcribe/error.h"

#include <fmt/format.h>

namespace transcribe::error {

std::string kind_name(TranscribeError::Kind kind) {
  using enum TranscribeError::Kind;
  switch (kind) {
    case notFound: return "notFound";
    case notReady: return "notReady";
    case fileMissing: return "fileMissing";
    case loadFailed: return "loadFailed";
    case vadLoadFailed: return "vadLoadFailed";
    case enginePanicked: return "enginePanicked";
    case transcriptionUnknown: return "transcriptionUnknown";
  }
  // Reached only when kind holds a value outside the enumerators; with no default label the
  // compiler can still warn about a new kind that has no case.
  return "transcriptionUnknown";
}

std::string display(const TranscribeError& error) {
  using enum TranscribeError::Kind;
  switch (error.kind) {
    case notFound: return "no such model in the catalogue";
    case notReady: return "model is not fully downloaded and verified";
    case fileMissing: return fmt::format("model file missing on disk: {}", error.text);
    case loadFailed: return "sherpa-onnx could not construct a recognizer";
    case vadLoadFailed: return "sherpa-onnx could not construct the VAD";
    case enginePanicked: return "the inference engine panicked and was contained";
    case transcriptionUnknown: return error.text;
  }
  return error.text;
}

nlohmann::ordered_json to_json(const TranscribeError& error) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["kind"] = kind_name(error.kind);
  // Two kinds carry text, each under its own key; the others give the tag alone, as in
  // {"kind":"notReady"}.
  if (error.kind == TranscribeError::Kind::fileMissing) out["filename"] = error.text;
  if (error.kind == TranscribeError::Kind::transcriptionUnknown) out["detail"] = error.text;
  return out;
}

nlohmann::json to_sorted_json(const TranscribeError& error) {
  // nlohmann::json keeps object keys in byte order.
  return nlohmann::json(to_json(error));
}

}  // namespace transcribe::error
