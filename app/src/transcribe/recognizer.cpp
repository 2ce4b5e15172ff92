/*
 * Carries local recognition from a catalogue entry to text: a model id is resolved, its four files
 * are located, and a recogniser built from them decodes 16 kHz samples. SherpaRecognizer owns the
 * library's handle and creates a fresh stream for each decode. Loading has a fixed order, with
 * paths, library version and model files all checked before the library is given a config.
 * transcribe and transcribe_after share decode and differ in how much of its result they keep.
 * Failures travel back as a TranscribeError.
 */
#include "transcribe/recognizer.h"

#include <sched.h>

#include <algorithm>
#include <cstring>

#include <nlohmann/json.hpp>

#include "base/json_depth.h"
#include "models/storage.h"
#include "platform/log.h"
#include "transcribe/library_version.h"
#include "transcribe/model_check.h"
#include "transcribe/sherpa_library.h"
#include "transcribe/text.h"

namespace transcribe {
namespace {
// The order matters: locate_model_files_in hands the paths to ModelFiles by position, as encoder,
// decoder, joiner and tokens.
constexpr const char* kFileNames[] = {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"};
}  // namespace

std::expected<std::string, TranscribeError> resolve_model_id_in(const models::catalogue::Loaded& catalogue) {
  // English is the only dictation language; its mode is always "english".
  auto it = catalogue.language_modes.find("english");
  if (it == catalogue.language_modes.end()) return std::unexpected(TranscribeError::not_found());
  return it->second;
}

std::expected<std::string, TranscribeError> resolve_model_id(settings::DictationLanguage) {
  return resolve_model_id_in(models::catalogue::load_all());
}

std::expected<ModelFiles, TranscribeError> locate_model_files_in(const models::catalogue::Loaded& catalogue,
                                                                 const std::filesystem::path& data_dir,
                                                                 std::string_view model_id) {
  const auto* manifest = models::catalogue::find(catalogue.models, model_id);
  if (!manifest) return std::unexpected(TranscribeError::not_found());
  // Asked before the files are looked at, so a model that is not ready is reported as notReady and
  // not by the first file it lacks.
  if (!models::storage::disk_state(data_dir, *manifest).ready) return std::unexpected(TranscribeError::not_ready());
  std::filesystem::path paths[4];
  for (int i = 0; i < 4; ++i) {
    paths[i] = models::storage::file_path(data_dir, model_id, kFileNames[i]);
    // With an error code the test does not throw; a path that cannot be examined counts as a
    // missing file.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(paths[i], ec)) return std::unexpected(TranscribeError::file_missing(kFileNames[i]));
  }
  return ModelFiles{paths[0], paths[1], paths[2], paths[3]};
}

std::expected<ModelFiles, TranscribeError> locate_model_files(const std::filesystem::path& data_dir,
                                                              std::string_view model_id) {
  return locate_model_files_in(models::catalogue::load_all(), data_dir, model_id);
}

}  // namespace transcribe

namespace transcribe::recognizer {
namespace {

constexpr std::string_view kLog = "murrelet_lib::transcribe::recognizer";

// The high bits of the first byte give the length of a character: 0x41 stands alone, 0xC3 starts
// two bytes, 0xE2 three and 0xF0 four. A stray continuation byte gives 0 and fails.
bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    // The length is tested first, so the loop below never reads past a character cut off at the
    // end.
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// Makes a path fit for an error text, which may end up in JSON, where nlohmann by default throws
// on invalid UTF-8 when writing.
std::string lossy(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    bool ok = n != 0 && i + n <= s.size();
    for (std::size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (ok) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      // One U+FFFD replaces one bad byte, and reading resumes at the very next byte, so valid
      // characters after it are kept.
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

}  // namespace

std::expected<std::string, TranscribeError> path_string(const std::filesystem::path& path) {
  const std::string& native = path.native();
  if (!valid_utf8(native))
    return std::unexpected(TranscribeError::unknown(fmt::format("model path is not valid UTF-8: {}", lossy(native))));
  return native;
}

// Stays between 1 and 4: an unknown or zero count gives 1, 2 gives 2 and 16 gives 4.
int inference_threads(std::optional<unsigned> available) {
  if (!available || *available == 0) return 1;
  return static_cast<int>(std::min(*available, 4u));
}

// Counts the processors this process may run on, which can be fewer than the machine has when its
// affinity is restricted.
std::optional<unsigned> available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return std::nullopt;
  int n = CPU_COUNT(&set);
  if (n <= 0) return std::nullopt;
  return static_cast<unsigned>(n);
}

std::vector<float> to_float(std::span<const std::int16_t> samples) {
  std::vector<float> out(samples.size());
  // Full positive scale, 32767, becomes exactly 1.0; -32768 lands just below -1.0.
  for (std::size_t i = 0; i < samples.size(); ++i) out[i] = static_cast<float>(samples[i] / 32767.0);
  return out;
}

// Keeps the words that begin at or after the cut, in seconds. With "▁he", "llo", "▁wor", "ld" at
// 0.1, 0.4, 0.9 and 1.2 and a cut of 0.3, "llo" is late enough but continues "▁he", so the answer
// is "world".
std::string text_after(const std::vector<std::string>& tokens, const std::vector<float>& timestamps, float cut) {
  static constexpr std::string_view kWordMark = "\xE2\x96\x81";  // U+2581
  // Only tokens that have a timestamp can be placed, so a longer list is cut to the shorter one.
  const std::size_t n = std::min(tokens.size(), timestamps.size());
  std::string out;
  bool taking = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (timestamps[i] < cut) continue;
    const std::string& token = tokens[i];
    if (!taking) {
      // A piece that continues a word begun before the cut belongs to that word.
      bool starts_word = token.starts_with(kWordMark) || token.starts_with(' ');
      if (!starts_word) continue;
      taking = true;
    }
    std::string piece = token;
    // The three-byte mark shrinks to one space, so the search goes on one byte further along.
    for (std::size_t at = piece.find(kWordMark); at != std::string::npos; at = piece.find(kWordMark, at + 1))
      piece.replace(at, kWordMark.size(), " ");
    out += piece;
  }
  return std::string(text::trim(out));
}

// Gives none only for text that is nested too deeply, is not valid JSON or is not an object. A
// field that is absent or of the wrong type is left at its default.
std::optional<Decoded> parse_result(std::string_view json_text) {
  if (!json_util::check_depth(json_text)) return std::nullopt;
  auto parsed = nlohmann::json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  // A failed parse yields a discarded value, which is not an object, so this test covers both
  // cases.
  if (!parsed.is_object()) return std::nullopt;
  Decoded out;
  if (auto it = parsed.find("text"); it != parsed.end() && it->is_string()) out.text = it->get<std::string>();
  if (auto it = parsed.find("tokens"); it != parsed.end() && it->is_array())
    for (const auto& t : *it)
      if (t.is_string()) out.tokens.push_back(t.get<std::string>());
  if (auto it = parsed.find("timestamps"); it != parsed.end() && it->is_array()) {
    std::vector<float> times;
    for (const auto& t : *it)
      if (t.is_number()) times.push_back(t.get<float>());
    // Set even for an empty array, so that unset timestamps mean the result had no such list.
    out.timestamps = std::move(times);
  }
  return out;
}

std::expected<std::shared_ptr<SherpaRecognizer>, TranscribeError> SherpaRecognizer::load(const ModelFiles& files) {
  return load_with_threads(files, inference_threads(available_processors()));
}

std::expected<std::shared_ptr<SherpaRecognizer>, TranscribeError> SherpaRecognizer::load_with_threads(
    const ModelFiles& files, int threads) {
  return run_isolated([&]() -> std::expected<std::shared_ptr<SherpaRecognizer>, TranscribeError> {
    auto encoder = path_string(files.encoder);
    if (!encoder) return std::unexpected(encoder.error());
    auto decoder = path_string(files.decoder);
    if (!decoder) return std::unexpected(decoder.error());
    auto joiner = path_string(files.joiner);
    if (!joiner) return std::unexpected(joiner.error());
    auto tokens = path_string(files.tokens);
    if (!tokens) return std::unexpected(tokens.error());

    // This call opens the library, so it has to come before the first use of loaded().
    if (!library_matches()) return std::unexpected(TranscribeError::load_failed());
    // The library ends the whole process on some broken models (bad tokens.txt,
    // missing encoder metadata, a joiner of the wrong width): check first.
    if (auto checked = model_check::check_transducer(files.encoder, files.joiner, files.tokens); !checked) {
      logging::warn(kLog, "the speech model cannot be used: {}", checked.error());
      return std::unexpected(TranscribeError::load_failed());
    }

    SherpaOnnxOfflineRecognizerConfig config;
    // Fields not set below reach the library as zero or null, not as stray bytes from the stack.
    std::memset(&config, 0, sizeof config);
    config.feat_config.sample_rate = 16000;
    config.feat_config.feature_dim = 80;
    // The config holds bare pointers into the four strings above, which therefore have to stay
    // alive until create_recognizer returns.
    config.model_config.transducer.encoder = encoder->c_str();
    config.model_config.transducer.decoder = decoder->c_str();
    config.model_config.transducer.joiner = joiner->c_str();
    config.model_config.tokens = tokens->c_str();
    config.model_config.provider = "cpu";
    config.model_config.num_threads = threads;
    const SherpaOnnxOfflineRecognizer* handle = sherpa_library::loaded().create_recognizer(&config);
    if (!handle) return std::unexpected(TranscribeError::load_failed());
    // From here the object owns the handle, and its destructor gives it back to the library.
    return std::shared_ptr<SherpaRecognizer>(new SherpaRecognizer(handle, threads));
  });
}

SherpaRecognizer::~SherpaRecognizer() {
  if (handle_) sherpa_library::loaded().destroy_recognizer(handle_);
}

std::expected<Decoded, TranscribeError> SherpaRecognizer::decode(std::span<const std::int16_t> samples) const {
  // The buffer is declared outside the lambda and lives until decode returns, so it outlasts the
  // stream that is fed from it.
  std::vector<float> floats = to_float(samples);
  return run_isolated([&]() -> std::expected<Decoded, TranscribeError> {
    const SherpaOnnxOfflineStream* stream = sherpa_library::loaded().create_stream(handle_);
    if (!stream) return std::unexpected(TranscribeError::unknown("sherpa-onnx returned no result"));
    // The stream goes on every path, an exception included.
    struct StreamGuard {
      const SherpaOnnxOfflineStream* s;
      ~StreamGuard() { sherpa_library::loaded().destroy_stream(s); }
    } guard{stream};
    // The rate has to agree with the sample_rate set at load; nothing here resamples.
    sherpa_library::loaded().accept_waveform(stream, 16000, floats.data(), static_cast<std::int32_t>(floats.size()));
    sherpa_library::loaded().decode(handle_, stream);
    const char* json_text = sherpa_library::loaded().result_json(stream);
    if (!json_text) return std::unexpected(TranscribeError::unknown("sherpa-onnx returned no result"));
    // Copied so that the library's own buffer can be released at once, before parsing has a chance
    // to fail.
    std::string copy(json_text);
    sherpa_library::loaded().destroy_result_json(json_text);
    auto decoded = parse_result(copy);
    if (!decoded) return std::unexpected(TranscribeError::unknown("sherpa-onnx returned no result"));
    return std::move(*decoded);
  });
}

std::expected<std::string, TranscribeError> SherpaRecognizer::transcribe(std::span<const std::int16_t> samples) const {
  auto decoded = decode(samples);
  if (!decoded) return std::unexpected(decoded.error());
  return std::move(decoded->text);
}

std::expected<std::string, TranscribeError> SherpaRecognizer::transcribe_after(std::span<const std::int16_t> samples,
                                                                               std::size_t context) const {
  // context is a number of samples at the front of the audio: 32000 of them put the cut at 2.0
  // seconds, the unit text_after compares with.
  const float cut = static_cast<float>(context) / 16000.0f;
  auto decoded = decode(samples);
  if (!decoded) return std::unexpected(decoded.error());
  // Without timestamps the context's words cannot be told from the new ones, so the answer is
  // empty and does not repeat them.
  if (!decoded->timestamps) return std::string();
  return text_after(decoded->tokens, *decoded->timestamps, cut);
}

}  // namespace transcribe::recognizer
