#pragma once
// What speech recognition uses of its neighbours (the recordings store, the
// audio engine, the key store and the page), gathered in one record so that
// every path of this folder can run against real files in tests and the
// program wires in the real services in one place (`default_links`).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "writing/provider_error.h"

struct AppContext;

namespace transcribe {

// The fields of a recording's list row that recognition reads.
struct RecordingRow {
  std::string id;
  std::optional<std::string> source;    // provider id of a cloud recording; none for one made on this device
  std::optional<std::string> language;  // language stored with it
};

// A start-cue span in milliseconds.
struct CueSpan {
  std::uint32_t start_ms = 0;
  std::uint32_t end_ms = 0;
};

struct Links {
  using path = std::filesystem::path;

  // Recordings.
  std::function<bool(const path& data, const std::string& id)> recording_exists;
  std::function<std::vector<RecordingRow>(const path& data)> list_recordings;
  // Stores the transcript (none clears it); the error is the text to log.
  std::function<std::expected<void, std::string>(const path& data, const std::string& id,
                                                 std::optional<std::string> text)>
      set_transcript;
  // The stored transcript; any error counts as none.
  std::function<std::expected<std::string, std::string>(const path& data, const std::string& id)> transcript;
  // Deletes a recording that heard nothing and produced nothing; true when it did.
  std::function<bool(const path& data, const std::string& id, std::uint32_t utterances, bool keep)>
      drop_if_nothing_heard;
  // The recording's 16 kHz samples; the error names the file.
  std::function<std::expected<std::vector<std::int16_t>, std::string>(const path& data, const std::string& id)>
      load_samples;
  // Up to `count` samples of the recording from sample `first` on, as far as
  // its file reaches now (a recording still being written may give fewer).
  std::function<std::expected<std::vector<std::int16_t>, std::string>(const path& data, const std::string& id,
                                                                      std::uint64_t first, std::uint64_t count)>
      load_sample_range;
  std::function<std::optional<CueSpan>(const path& data, const std::string& id)> cue_span;
  // Silences the start cue for recognition.
  std::function<void(std::vector<std::int16_t>& samples, std::optional<CueSpan> span)> mask_recording;
  // FLAC stream of the samples.
  std::function<std::expected<std::string, std::string>(std::span<const std::int16_t> samples, std::uint32_t rate)>
      flac_bytes;

  // Audio engine: whether the live capture or a cloud pass holds the recording.
  std::function<bool(const std::string& id)> audio_is_using;
  std::function<void(const std::string& id)> clear_cloud_pass;
  // Recordings retention after a cloud pass when the user keeps none.
  std::function<std::expected<std::uint64_t, std::string>()> apply_recordings_retention;
  // Whether the user keeps no recordings.
  std::function<bool()> recordings_off;

  // The stored API key of a provider, or none; a key store that cannot be read is an error, not "none".
  std::function<std::expected<std::optional<std::string>, providers::ProviderError>(const std::string& provider)>
      read_key;

  // Every recognition event goes to the page through this one path, in order.
  std::function<void(std::string_view name, const nlohmann::ordered_json& payload)> to_page;
};

// A recording id: one or more ASCII letters, digits, "-" and "_".
bool valid_recording_id(std::string_view id);

// Silences [start, end) of the cue span with a 10 ms fade on either side.
void mask_span(std::vector<std::int16_t>& samples, std::optional<CueSpan> span);

// How start-up puts the program's services in place of the stand-ins below.
using Wiring = std::function<void(AppContext& app, Links& links)>;
// Set once at start-up, before any recognition runs.
void set_wiring(Wiring wiring);

// The program's own services: stand-ins that say recordings are missing, and
// the page's event stream, with what start-up wired in on top.
Links default_links(AppContext& app);

}  // namespace transcribe
