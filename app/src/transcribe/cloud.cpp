/*
 * Turns a stored recording into text through a provider's transcription service.
 * transcribe_recording drives the rest: it settles the service and key, loads and masks the
 * samples, cuts them into speech segments, and groups those with plan_chunks. Each chunk then goes
 * through plan_and_encode_with, and each resulting upload through call_transcription, one at a
 * time and in recording order. Failures travel back as ProviderError values, and the first one
 * ends the pass without a partial text. The cancel token is looked at between uploads and, in
 * send_cancellable, while a request is running.
 */
#include "transcribe/cloud.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json_depth.h"
#include "base/paths.h"
#include "transcribe/text.h"
#include "transcribe/vad.h"
#include "writing/provider_table.h"

namespace transcribe::cloud {
namespace {


// Appends the value low byte first, as WAV needs: 36 becomes 24 00 00 00 in hex. A value beyond 32
// bits is held at 0xFFFFFFFF instead of wrapping to a small, plausible size.
void put_u32(std::string& out, std::uint64_t value) {
  auto v = static_cast<std::uint32_t>(std::min<std::uint64_t>(value, 0xFFFFFFFFu));
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put_u16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

// Sends on a thread of its own so that a cancellation answers at once; the
// abandoned request stops at the library's next progress check.
std::expected<platform::http::Response, platform::http::Error> send_cancellable(
    const platform::http::Client& client, platform::http::Request request, const runtime::CancelToken* cancel) {
  // With no token there is nothing to watch for, so the request runs on the caller's thread.
  if (!cancel) return client.send(request);
  struct Shared {
    std::mutex lock;
    std::condition_variable done;
    std::optional<std::expected<platform::http::Response, platform::http::Error>> result;
  };
  // The detached thread can outlive this call after a cancellation, so it may touch nothing on the
  // caller's stack. The result slot is shared by pointer, the client is rebuilt from its config,
  // and the request and token are the thread's own.
  auto shared = std::make_shared<Shared>();
  auto owned_client = std::make_shared<platform::http::Client>(client.config());
  runtime::CancelToken token = *cancel;
  std::thread([shared, owned_client, request = std::move(request), token] {
    auto result = owned_client->send(request, &token);
    std::lock_guard guard(shared->lock);
    shared->result = std::move(result);
    shared->done.notify_all();
  }).detach();
  std::unique_lock guard(shared->lock);
  // The result is tested before the token, so a reply that has already arrived wins over a late
  // cancellation. Cancelling does not signal this condition variable; the 10 ms wait is what
  // bounds how long it goes unnoticed.
  while (!shared->result) {
    if (cancel->cancelled())
      return std::unexpected(platform::http::Error{platform::http::Error::Kind::cancelled, "cancelled"});
    shared->done.wait_for(guard, std::chrono::milliseconds(10));
  }
  return std::move(*shared->result);
}

}  // namespace

std::expected<TranscriptionService, ProviderError> transcription_service(std::string_view provider_id) {
  if (provider_id == "openai")
    return TranscriptionService{"https://api.openai.com/v1/audio/transcriptions", "gpt-transcribe"};
  if (provider_id == "anthropic" || provider_id == "xai")
    return std::unexpected(ProviderError::no_transcription_endpoint());
  return std::unexpected(ProviderError::unknown_provider());
}

Options program_options() {
  Options options;
  const char* url = e2e::enabled() ? std::getenv("MURRELET_E2E_TRANSCRIPTION_URL") : nullptr;
  if (!url || !*url) return options;
  // Every provider's real endpoint is mapped to the same test address. Providers without a service
  // yield an error here and are passed over.
  for (const auto& provider : providers::table())
    if (auto service = transcription_service(provider.id)) options.client.test_base_urls.emplace_back(service->endpoint, url);
  return options;
}

// A 400 is split by its body: "Unknown Model x" contains "model" once lowercased and becomes
// model_unavailable, while "bad language" stays refused. Statuses without a case of their own are
// refused, with the body kept as the detail.
ProviderError classify(long status, std::string_view body) {
  std::string lower(body);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // Clamped before narrowing, since 70000 cast straight to 16 bits would read as 4464; here it
  // becomes 65535.
  const auto status16 = static_cast<std::uint16_t>(std::clamp(status, 0L, 65535L));
  switch (status) {
    case 400:
      if (lower.find("model") != std::string::npos) return ProviderError::model_unavailable(std::string(body));
      return ProviderError::refused(status16, std::string(body));
    case 401:
    case 403: return ProviderError::bad_key();
    case 404: return ProviderError::model_unavailable(std::string(body));
    case 429: return ProviderError::rate_limited();
    default: return ProviderError::refused(status16, std::string(body));
  }
}

// Builds a mono 16-bit PCM file: a 44-byte header, then the samples. One second at 16000 Hz has
// 32000 data bytes, a RIFF size of 32036, a byte rate of 32000 and a total length of 32044.
std::string wav_bytes(std::span<const std::int16_t> samples, std::uint32_t rate) {
  const std::uint64_t data = 2ull * samples.size();
  std::string out;
  out.reserve(kWavHeader + data);
  out += "RIFF";
  // The RIFF size leaves out its own first 8 bytes, so it is the data plus 44 - 8 = 36.
  put_u32(out, data + 36);
  out += "WAVE";
  out += "fmt ";
  put_u32(out, 16);
  put_u16(out, 1);
  put_u16(out, 1);
  put_u32(out, rate);
  put_u32(out, static_cast<std::uint64_t>(rate) * 2);
  put_u16(out, 2);
  put_u16(out, 16);
  out += "data";
  put_u32(out, data);
  for (std::int16_t s : samples) put_u16(out, static_cast<std::uint16_t>(s));
  return out;
}

// Fills each chunk greedily, counting two bytes a sample and one header per chunk. With a limit of
// 100 and counts 10, 20, 15 the segments take 20, 40 and 30 bytes: 44 + 20 = 64, and 40 more would
// pass 100, so the result is [0,1), [1,2), [2,3).
std::expected<std::vector<std::pair<std::size_t, std::size_t>>, ProviderError> plan_chunks(
    const std::vector<std::size_t>& counts, std::uint64_t limit) {
  std::vector<std::pair<std::size_t, std::size_t>> chunks;
  if (counts.empty()) return chunks;
  std::size_t first = 0;
  std::uint64_t running = kWavHeader;
  for (std::size_t j = 0; j < counts.size(); ++j) {
    const std::uint64_t d = 2ull * counts[j];
    // This check also guards the cut below: a segment that fits alone still fits after the running
    // size is reset, and the first segment can never cause an empty range.
    if (kWavHeader + d > limit)
      return std::unexpected(ProviderError::too_large( fmt::format("segment {} alone is {} bytes (including its own WAV header), over the {} byte "
                                      "upload limit",
                                      j, kWavHeader + d, limit)));
    if (running + d > limit) {
      chunks.emplace_back(first, j);
      first = j;
      running = kWavHeader;
    }
    running += d;
  }
  // The loop closes a chunk only when a later segment overflows it, so the last one is still open
  // here.
  chunks.emplace_back(first, counts.size());
  return chunks;
}

// The encoded size is known only after encoding, so the whole span is tried first and the halves
// are encoded afresh when it is too big. Five segments split into 2 and 3; both parts are
// non-empty and smaller, so the recursion ends at a single segment, which is an error if still
// over the limit.
std::expected<std::vector<UploadAudio>, ProviderError> plan_and_encode_with(
    const Encoder& encoder, std::span<const std::vector<std::int16_t>> segments, std::uint32_t rate,
    std::uint64_t upload_limit) {
  std::vector<std::int16_t> joined;
  for (const auto& s : segments) joined.insert(joined.end(), s.begin(), s.end());
  UploadAudio upload;
  // An encoder failure is not reported; WAV takes its place. A chunk may be 50,000,000 bytes as
  // WAV against an upload limit of 25,000,000, so this fallback can lead to a split.
  if (auto flac = encoder(joined, rate)) {
    upload = {std::move(*flac), "audio.flac", "audio/flac"};
  } else {
    upload = {wav_bytes(joined, rate), "audio.wav", "audio/wav"};
  }
  if (upload.bytes.size() <= upload_limit) return std::vector<UploadAudio>{std::move(upload)};
  if (segments.size() <= 1)
    return std::unexpected(ProviderError::too_large( fmt::format("a single segment encoded to {} bytes as {}, over the {} byte upload limit",
                                    upload.bytes.size(), upload.filename, upload_limit)));
  const std::size_t half = segments.size() / 2;
  auto first = plan_and_encode_with(encoder, segments.subspan(0, half), rate, upload_limit);
  if (!first) return first;
  auto second = plan_and_encode_with(encoder, segments.subspan(half), rate, upload_limit);
  if (!second) return second;
  // The second half goes after the first, because the texts are later joined in upload order.
  for (auto& u : *second) first->push_back(std::move(u));
  return first;
}

std::vector<std::pair<std::string, std::string>> transcription_fields(const std::string& model,
                                                                      const std::optional<std::string>& language) {
  std::vector<std::pair<std::string, std::string>> fields{{"model", model}};
  if (language) fields.emplace_back("language", *language);
  return fields;
}

std::expected<std::string, ProviderError> call_transcription(const platform::http::Client& client,
                                                             const std::string& endpoint, const std::string& key,
                                                             const UploadAudio& upload, const std::string& model,
                                                             const std::optional<std::string>& language,
                                                             const runtime::CancelToken* cancel) {
  platform::http::Request request;
  request.method = "POST";
  request.url = endpoint;
  request.headers.emplace_back("Authorization", "Bearer " + key);
  request.form.push_back({"file", upload.bytes, {}, upload.filename, upload.content_type});
  for (auto& [name, value] : transcription_fields(model, language)) request.form.push_back({name, value, {}, {}, {}});
  auto response = send_cancellable(client, std::move(request), cancel);
  if (!response) {
    // A cancellation is kept apart from other transport failures, which all become unreachable.
    if (response.error().kind == platform::http::Error::Kind::cancelled) return std::unexpected(ProviderError::cancelled());
    return std::unexpected(ProviderError::unreachable(response.error().message));
  }
  if (response->status < 200 || response->status > 299)
    return std::unexpected(classify(response->status, response->body));
  nlohmann::json parsed;
  // Nesting depth is checked on the raw body, so a reply that fails it never reaches the parser.
  if (auto depth = json_util::check_depth(response->body); !depth)
    return std::unexpected(ProviderError::bad_response(depth.error()));
  try {
    parsed = nlohmann::json::parse(response->body);
  } catch (const std::exception& e) {
    return std::unexpected(ProviderError::bad_response(e.what()));
  }
  // contains must come before the index, which would insert a missing key as null. A null "text"
  // is refused, but an empty string is a valid, empty transcription.
  if (!parsed.is_object() || !parsed.contains("text") || !parsed["text"].is_string())
    return std::unexpected(ProviderError::bad_response("no text in the transcription response"));
  return parsed["text"].get<std::string>();
}

std::expected<std::string, ProviderError> transcribe_recording(const Links& links,
                                                               const std::expected<std::filesystem::path, std::string>& data_dir,
                                                               providers::InFlight& in_flight,
                                                               const std::string& provider_id,
                                                               const std::string& recording_id,
                                                               const std::string& pass_id,
                                                               const std::optional<std::string>& language,
                                                               const Options& options) {
  auto service = transcription_service(provider_id);
  if (!service) return std::unexpected(service.error());
  if (!links.read_key) return std::unexpected(ProviderError::no_key());
  auto stored = links.read_key(provider_id);
  if (!stored) return std::unexpected(stored.error());
  // Two layers: the outer value says whether the lookup worked, the inner one whether a key
  // exists. Both must be tested before the double dereference, and key refers into stored.
  if (!*stored) return std::unexpected(ProviderError::no_key());
  const std::string& key = **stored;
  // The id is checked before it is used with the data directory to load anything.
  if (!valid_recording_id(recording_id))
    return std::unexpected(ProviderError::recording_unavailable(fmt::format("not a recording id: {}", recording_id)));
  if (!data_dir) return std::unexpected(ProviderError::recording_unavailable(data_dir.error()));
  auto samples = links.load_samples(*data_dir, recording_id);
  if (!samples) return std::unexpected(ProviderError::recording_unavailable(samples.error()));
  // Masking comes before segmentation, so the cuts and the uploads both rest on the samples as
  // this call leaves them.
  links.mask_recording(*samples, links.cue_span(*data_dir, recording_id));

  auto segmenter = vad::UtteranceSegmenter::create_tuned(*data_dir, vad::SegmenterTuning::standard());
  if (!segmenter) return std::unexpected(ProviderError::recording_unavailable(error::display(segmenter.error())));
  std::vector<std::vector<std::int16_t>> segments = (*segmenter)->push(*samples);
  // flush comes after push and its segments are appended last, which keeps recording order.
  for (auto& s : (*segmenter)->flush()) segments.push_back(std::move(s));
  // No speech is a success with empty text, and no request is sent.
  if (segments.empty()) return std::string();

  std::vector<std::size_t> counts;
  for (const auto& s : segments) counts.push_back(s.size());
  // At 16000 samples a second, a full chunk holds about 26 minutes of speech.
  auto chunks = plan_chunks(counts, kChunkLimit);
  if (!chunks) return std::unexpected(chunks.error());

  // A pass cancelled before it got here keeps its cancelled token.
  runtime::CancelToken token = in_flight.token(pass_id);
  platform::http::ClientConfig config = options.client;
  config.timeouts.total = std::chrono::seconds(300);
  config.timeouts.response = std::chrono::seconds(300);
  config.timeouts.idle = std::chrono::seconds(300);
  auto client = platform::http::Client::create(config);
  if (!client) return std::unexpected(ProviderError::unreachable(client.error()));

  // A missing FLAC function is turned into an error value, which plan_and_encode_with answers with
  // WAV.
  const Encoder encoder = [&](std::span<const std::int16_t> s, std::uint32_t rate) {
    return links.flac_bytes ? links.flac_bytes(s, rate) : std::expected<std::string, std::string>(std::unexpected("no FLAC encoder"));
  };
  std::vector<std::string> texts;
  for (const auto& [first, last] : *chunks) {
    // Chunks are encoded one at a time, just before sending, so encoded audio for the whole
    // recording is never held at once.
    auto uploads = plan_and_encode_with(encoder, std::span(segments).subspan(first, last - first), 16000);
    if (!uploads) return std::unexpected(uploads.error());
    for (const auto& upload : *uploads) {
      // Catches a cancellation made before the first upload or during encoding, before another
      // request starts.
      if (token.cancelled()) return std::unexpected(ProviderError::cancelled());
      auto text = call_transcription(**client, service->endpoint, key, upload, service->model, language, &token);
      if (!text) return std::unexpected(text.error());
      texts.push_back(std::move(*text));
    }
  }
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += texts[i];
  }
  return std::string(text::trim(joined));
}

}  // namespace transcribe::cloud
