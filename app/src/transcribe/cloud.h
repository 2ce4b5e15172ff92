#pragma once
// Cloud transcription of a stored recording: the speech is cut into utterances,
// grouped into uploads under the service's size limits, encoded as FLAC (WAV
// when FLAC fails), sent one after another as multipart requests, and the
// texts joined. Cancelled through the in-flight registry by pass id.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/http.h"
#include "transcribe/links.h"
#include "writing/in_flight.h"
#include "writing/provider_error.h"

namespace transcribe::cloud {

using providers::ProviderError;

inline constexpr std::uint64_t kChunkLimit = 50'000'000;   // a chunk's size as WAV
inline constexpr std::uint64_t kUploadLimit = 25'000'000;  // one encoded upload
inline constexpr std::uint64_t kWavHeader = 44;

struct UploadAudio {
  std::string bytes;
  std::string filename;      // "audio.flac" or "audio.wav"
  std::string content_type;  // "audio/flac" or "audio/wav"
};

// Index ranges [first, last) over the segments, each at most `limit` bytes as
// WAV; tooLarge when one segment alone is over it.
std::expected<std::vector<std::pair<std::size_t, std::size_t>>, ProviderError> plan_chunks(
    const std::vector<std::size_t>& sample_counts, std::uint64_t limit);

using Encoder = std::function<std::expected<std::string, std::string>(std::span<const std::int16_t>, std::uint32_t)>;

// The uploads of one chunk: encoded whole, else split by halves of its
// segments until each fits the upload limit.
std::expected<std::vector<UploadAudio>, ProviderError> plan_and_encode_with(
    const Encoder& encoder, std::span<const std::vector<std::int16_t>> segments, std::uint32_t rate,
    std::uint64_t upload_limit = kUploadLimit);

std::string wav_bytes(std::span<const std::int16_t> samples, std::uint32_t rate);

// ("model", model) and, with a language, ("language", language).
std::vector<std::pair<std::string, std::string>> transcription_fields(const std::string& model,
                                                                      const std::optional<std::string>& language);

// A provider's transcription service: its endpoint (a full URL) and model.
// Of "anthropic", "openai" and "xai" only "openai" has one.
struct TranscriptionService {
  std::string endpoint;
  std::string model;
};
// None with a reason: unknownProvider or noTranscriptionEndpoint.
std::expected<TranscriptionService, ProviderError> transcription_service(std::string_view provider_id);

// The error for a reply status outside 200..299.
ProviderError classify(long status, std::string_view body);

// One multipart POST; the reply's "text".
std::expected<std::string, ProviderError> call_transcription(const platform::http::Client& client,
                                                             const std::string& endpoint, const std::string& key,
                                                             const UploadAudio& upload, const std::string& model,
                                                             const std::optional<std::string>& language,
                                                             const runtime::CancelToken* cancel = nullptr);

// Tests point the client elsewhere (base URLs, CA file).
struct Options {
  platform::http::ClientConfig client;
};

// The options of the program's own transcriptions: none, except in the test mode,
// where MURRELET_E2E_TRANSCRIPTION_URL (a test's loopback service) takes the place
// of every provider's transcription address.
Options program_options();

// `data_dir` is the data directory or why it cannot be had.
std::expected<std::string, ProviderError> transcribe_recording(const Links& links,
                                                               const std::expected<std::filesystem::path, std::string>& data_dir,
                                                               providers::InFlight& in_flight,
                                                               const std::string& provider_id,
                                                               const std::string& recording_id,
                                                               const std::string& pass_id,
                                                               const std::optional<std::string>& language,
                                                               const Options& options = {});

}  // namespace transcribe::cloud
