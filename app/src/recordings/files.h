#pragma once
// A recording on disk: the raw audio "<id>.pcm" (signed 16-bit little-endian,
// mono, 16 kHz) and its sidecar "<id>.json" in the data directory's "audio"
// folder; the id rule, the one sidecar reader and writer, and the setters that
// change single keys under the process-wide sidecar lock.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include <nlohmann/json.hpp>

#include "audio/cue_state.h"
#include "audio/error.h"

namespace audio::recording {

using audio::error::AudioError;

enum class RecordingStatus { recording, completed, cancelled };

std::string_view status_name(RecordingStatus status);

// A stretch of a recording whose audio was lost (the device overran, the
// program could not take it in time, the disk stayed full): silence of its
// length stands in its place, so everything after it keeps its time.
struct LostAudio {
  std::uint64_t atMs = 0;
  std::uint64_t lengthMs = 0;
  bool operator==(const LostAudio&) const = default;
};

// The sidecar's 14 keys, written in this order.
struct Sidecar {
  std::string id;
  std::uint64_t startedAtMs = 0;
  std::uint32_t sampleRate = 16000;
  std::uint16_t channels = 1;
  RecordingStatus status = RecordingStatus::recording;
  std::uint64_t sampleCount = 0;
  std::optional<std::string> source;
  std::optional<std::string> language;
  std::optional<std::string> entryId;
  std::optional<std::string> transcript;
  bool pinned = false;
  std::optional<std::uint32_t> cueMaskMs;
  std::optional<audio::cue::CueSpan> cueSpan;
  std::optional<std::string> label;
  // "lostAudio", written only when something was lost, after the 14 keys.
  std::vector<LostAudio> lostAudio;

  bool operator==(const Sidecar&) const = default;
};

// A failed file operation: the system's error number (0 for data that is not a
// valid sidecar) and its description or the reader's message.
struct IoError {
  int code = 0;
  std::string message;

  // "No space left on device (os error 28)", or the reader's message alone.
  std::string text() const;
  bool storage_full() const;

  static IoError from_errno(int code);
  static IoError invalid_data(std::string message);
};

// Serialises every read-modify-write of any sidecar, across all recordings.
inline std::mutex SIDECAR_LOCK;

constexpr std::uint32_t kSampleRate = 16000;

// One or more ASCII letters, digits, "-" or "_".
bool is_valid_id(std::string_view id);
// Fails with unknown "not a recording id: {id}".
std::expected<void, AudioError> validate_id(std::string_view id);

std::filesystem::path audio_dir(const std::filesystem::path& data_dir);
// No check of the id: callers validate ids that come from outside first.
std::filesystem::path pcm_path(const std::filesystem::path& data_dir, std::string_view id);
std::filesystem::path sidecar_path(const std::filesystem::path& data_dir, std::string_view id);

// The raw audio when it is a regular file (a link to one counts), else storage
// "recording {id} has no audio on disk".
std::expected<std::filesystem::path, AudioError> audio_file(const std::filesystem::path& data_dir,
                                                            std::string_view id);

// The sidecar's text: two-space pretty JSON, all 14 keys, no final newline.
std::string sidecar_text(const Sidecar& sidecar);
// Parses the first JSON value of `text` as a sidecar (text after it is not read);
// fails with the reader's message.
std::expected<Sidecar, std::string> parse_sidecar(std::string_view text);

std::expected<Sidecar, IoError> read_sidecar(const std::filesystem::path& path);
// Temporary sibling, write, flush, rename over the target; the temporary file
// is removed on failure and the target left as it was.
std::expected<void, IoError> write_sidecar_atomic(const std::filesystem::path& path, const Sidecar& sidecar);

// Setters: validate the id, then read, change one key and write back under
// SIDECAR_LOCK. A missing sidecar is never created. Failures: storage with the
// I/O error's text.
std::expected<void, AudioError> set_transcript(const std::filesystem::path& data_dir, std::string_view id,
                                               std::optional<std::string> transcript);
std::expected<void, AudioError> set_language(const std::filesystem::path& data_dir, std::string_view id,
                                             std::optional<std::string> language);
std::expected<void, AudioError> set_entry_id(const std::filesystem::path& data_dir, std::string_view id,
                                             std::string entry_id);
// Trimmed of white space; empty or none stores null.
std::expected<void, AudioError> set_label(const std::filesystem::path& data_dir, std::string_view id,
                                          std::optional<std::string> label);
std::expected<void, AudioError> set_pinned(const std::filesystem::path& data_dir, std::string_view id, bool pinned);
// Also clears the older "cueMaskMs".
std::expected<void, AudioError> set_cue_span(const std::filesystem::path& data_dir, std::string_view id,
                                             std::optional<audio::cue::CueSpan> span);

// How many samples of the raw file belong to the recording the sidecar
// describes, for readers that load it whole: the sidecar's count, and for a
// recording that never finished (its count trails the file by the writes that
// were not yet counted) up to ten minutes more; never more than a WAV can hold.
// A raw file that has grown past it (by mistake or malice) is not read further.
std::uint64_t samples_to_read(const Sidecar& sidecar);

// Recordings whose writer thread runs in this process: deleting them is refused
// so a live recording never loses its audio. The writer registers itself.
bool is_being_written(std::string_view id);
void mark_being_written(std::string_view id, bool writing);

// The stored start-cue span: "cueSpan", else 0 to "cueMaskMs", else none. Reads
// without the lock; an unreadable sidecar gives none.
std::optional<audio::cue::CueSpan> cue_span(const std::filesystem::path& data_dir, std::string_view id);

}  // namespace audio::recording
