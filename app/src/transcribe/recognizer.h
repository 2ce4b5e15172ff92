#pragma once
// The offline speech recogniser on sherpa-onnx: locating a catalogue model's
// files, building the recogniser, and decoding whole utterances. Every call
// into the library runs on a thread of its own (`run_isolated`), so a failure
// inside the inference engine becomes an error, never the end of the program.
#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "models/catalogue.h"
#include "settings/settings.h"
#include "transcribe/error.h"

struct SherpaOnnxOfflineRecognizer;

namespace transcribe {

// The four files of a transducer model.
struct ModelFiles {
  std::filesystem::path encoder;  // "encoder.int8.onnx"
  std::filesystem::path decoder;  // "decoder.int8.onnx"
  std::filesystem::path joiner;   // "joiner.int8.onnx"
  std::filesystem::path tokens;   // "tokens.txt"
};

// The model id the catalogue's language mode "english" names (the only
// dictation language), or notFound.
std::expected<std::string, TranscribeError> resolve_model_id(settings::DictationLanguage language);
std::expected<std::string, TranscribeError> resolve_model_id_in(const models::catalogue::Loaded& catalogue);

// The model's files when it is in the catalogue, ready on disk and complete:
// notFound, notReady, or fileMissing naming the first missing file.
std::expected<ModelFiles, TranscribeError> locate_model_files(const std::filesystem::path& data_dir,
                                                              std::string_view model_id);
std::expected<ModelFiles, TranscribeError> locate_model_files_in(const models::catalogue::Loaded& catalogue,
                                                                 const std::filesystem::path& data_dir,
                                                                 std::string_view model_id);

}  // namespace transcribe

namespace transcribe::recognizer {

// Runs `work` on a thread of its own and waits for it. An exception escaping the
// work is caught there and answered as enginePanicked; `work` returns
// std::expected<T, TranscribeError>.
template <class F>
auto run_isolated(F&& work) -> decltype(work()) {
  using Result = decltype(work());
  std::optional<Result> result;
  try {
    std::thread worker([&] {
      try {
        result.emplace(work());
      } catch (...) {
        result.emplace(std::unexpected(TranscribeError::engine_panicked()));
      }
    });
    worker.join();
  } catch (const std::system_error& e) {
    return std::unexpected(TranscribeError::unknown(fmt::format("could not start a thread: {}", e.what())));
  }
  return std::move(*result);
}

// The path as UTF-8 text, or transcriptionUnknown "model path is not valid UTF-8: {}".
std::expected<std::string, TranscribeError> path_string(const std::filesystem::path& path);

// Inference threads for `available` processors: at most 4, 1 when unknown.
int inference_threads(std::optional<unsigned> available);
// The processors this process may run on, when the system tells.
std::optional<unsigned> available_processors();

// Text of the tokens at or after `cut` seconds, starting at the first token
// there that begins a word; "▁" becomes a space, the whole is trimmed.
std::string text_after(const std::vector<std::string>& tokens, const std::vector<float>& timestamps, float cut);

// 16-bit samples as the library wants them: s / 32767.
std::vector<float> to_float(std::span<const std::int16_t> samples);

class Recognizer {
 public:
  virtual ~Recognizer() = default;
  // The text of 16 kHz mono samples, exactly as the library gives it.
  virtual std::expected<std::string, TranscribeError> transcribe(std::span<const std::int16_t> samples) const = 0;
  // The text of the samples after the first `context` of them.
  virtual std::expected<std::string, TranscribeError> transcribe_after(std::span<const std::int16_t> samples,
                                                                      std::size_t context) const = 0;
};

// What one decode gives: the text and, when the library gives them, the tokens
// with their start times.
struct Decoded {
  std::string text;
  std::vector<std::string> tokens;
  std::optional<std::vector<float>> timestamps;
};

class SherpaRecognizer final : public Recognizer {
 public:
  // Checks the files against the library's rules, then builds the recogniser.
  static std::expected<std::shared_ptr<SherpaRecognizer>, TranscribeError> load(const ModelFiles& files);
  // As load, with a given number of inference threads (benchmarks and tests).
  static std::expected<std::shared_ptr<SherpaRecognizer>, TranscribeError> load_with_threads(const ModelFiles& files,
                                                                                             int threads);
  ~SherpaRecognizer() override;
  SherpaRecognizer(const SherpaRecognizer&) = delete;
  SherpaRecognizer& operator=(const SherpaRecognizer&) = delete;

  std::expected<std::string, TranscribeError> transcribe(std::span<const std::int16_t> samples) const override;
  std::expected<std::string, TranscribeError> transcribe_after(std::span<const std::int16_t> samples,
                                                              std::size_t context) const override;
  // One decode with its tokens and times.
  std::expected<Decoded, TranscribeError> decode(std::span<const std::int16_t> samples) const;

  int threads() const { return threads_; }

 private:
  SherpaRecognizer(const SherpaOnnxOfflineRecognizer* handle, int threads) : handle_(handle), threads_(threads) {}
  const SherpaOnnxOfflineRecognizer* handle_;
  int threads_;
};

// Parses the library's result JSON; none when it does not parse.
std::optional<Decoded> parse_result(std::string_view json_text);

}  // namespace transcribe::recognizer
