#pragma once
// The read side of the recordings and their deletion primitives: the list, search,
// transcripts, interrupted recordings, discard and audio-only clears, the list of
// recordings that heard nothing, and the start-up sweep of temporary files.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/error.h"
#include "recordings/files.h"

namespace audio::recording {

// One row of the recordings list.
struct RecordingMeta {
  std::string id;
  std::uint64_t startedAtMs = 0;
  std::uint64_t durationMs = 0;
  std::uint64_t bytes = 0;
  RecordingStatus status = RecordingStatus::completed;
  std::optional<std::string> source;
  std::optional<std::string> language;
  std::optional<std::string> entryId;
  std::optional<std::string> preview;
  bool hasMore = false;
  bool pinned = false;
  std::optional<std::string> label;
};

// A recording whose sidecar still says "recording".
struct RecoveredRecording {
  std::string id;
  std::uint64_t startedAtMs = 0;
  std::uint64_t durationMs = 0;
  std::uint64_t sampleCount = 0;
  std::string path;
};

nlohmann::ordered_json to_json(const RecordingMeta& row);
nlohmann::ordered_json to_json(const RecoveredRecording& row);
nlohmann::ordered_json to_json(const std::vector<RecordingMeta>& rows);
nlohmann::ordered_json to_json(const std::vector<RecoveredRecording>& rows);


// Every sidecar of the audio folder that reads and whose "id" passes the id rule
// and matches its file name (others are skipped with a warning); directory order.
std::vector<Sidecar> scan(const std::filesystem::path& data_dir);

// Newest first; never fails.
std::vector<RecordingMeta> list(const std::filesystem::path& data_dir);
// Ids whose label or transcript contains the query (trimmed, lower-cased);
// an empty query matches nothing. Newest first.
std::vector<std::string> search(const std::filesystem::path& data_dir, std::string_view query);
// Words joined by single spaces, first 160 characters.
std::string preview_of(std::string_view text);
std::expected<std::string, AudioError> transcript(const std::filesystem::path& data_dir, std::string_view id);
// Oldest first; nothing is written.
std::vector<RecoveredRecording> recovered(const std::filesystem::path& data_dir);
bool exists(const std::filesystem::path& data_dir, std::string_view id);
// Removes the raw audio, then the sidecar; files already gone are no failure.
// Refuses a recording whose writer is still running.
std::expected<void, AudioError> discard(const std::filesystem::path& data_dir, std::string_view id);
// Removes only the raw audio.
std::expected<void, AudioError> drop_audio(const std::filesystem::path& data_dir, std::string_view id);
// For each id not excluded, valid, readable and not pinned: drop_audio or discard.
// Answers how many succeeded.
std::uint32_t clear_ids(const std::filesystem::path& data_dir, const std::vector<std::string>& ids, bool audio_only,
                        const std::set<std::string>& excluded);

void note_never_heard(std::string_view id);
bool is_never_heard(std::string_view id);
// Takes the id off the never-heard list; when it was there, nothing was
// recognised and the pass was not cancelled, discards the recording.
bool drop_if_nothing_heard(const std::filesystem::path& data_dir, std::string_view id, std::uint32_t utterances,
                           bool cancelled);

// Removes leftovers of interrupted atomic writes from the audio folder; answers
// how many went.
std::uint32_t sweep_temp_files(const std::filesystem::path& data_dir);

}  // namespace audio::recording
