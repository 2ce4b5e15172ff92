#pragma once
// The recordings' operations behind the page's commands, the exit hook and the
// retention runs: each resolves the data directory, consults what is in use
// right now, and calls the recording store.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "audio/error.h"
#include "recordings/store.h"

struct AppContext;

namespace audio {

using audio::error::AudioError;

// MURRELET_DATA_DIR when set and not empty, else the application data directory;
// never the current directory. Fails with storage "no app data directory: {}".
std::expected<std::filesystem::path, AudioError> recordings_data_dir();

// The recording held by the live capture, if any.
std::expected<std::optional<std::string>, AudioError> live_recording(AppContext& app);
// The live capture, the cloud pass and the re-transcriptions; a lock fault's text.
std::expected<std::set<std::string>, std::string> retention_exclusions(AppContext& app);
// Drops the live recording's row, keeping the order of the rest.
void hide_live_capture_session(std::vector<recording::RecordingMeta>& rows, const std::optional<std::string>& live);

std::expected<std::vector<recording::RecordingMeta>, AudioError> list_recordings(AppContext& app);
std::expected<std::vector<std::string>, AudioError> search_recordings(AppContext& app, std::string_view query);
std::expected<std::string, AudioError> read_recording_transcript(AppContext& app, std::string_view id);
std::expected<std::vector<std::uint8_t>, AudioError> read_recording_audio(AppContext& app, std::string_view id);
// The export itself (destination check, then FLAC), run on the blocking pool.
std::expected<void, AudioError> export_audio(AppContext& app, std::string_view id, std::string_view path);
// Hands export_audio to the blocking pool and waits for it.
std::expected<void, AudioError> export_recording_audio(AppContext& app, std::string id, std::string path);
std::expected<void, AudioError> reveal_recording_file(AppContext& app, std::string_view id);
std::expected<void, AudioError> set_recording_label(AppContext& app, std::string_view id,
                                                    std::optional<std::string> label);
std::expected<void, AudioError> set_recording_pinned(AppContext& app, std::string_view id, bool pinned);
// Discards, then drops the matching deferred deletion, unless the recording is
// still being written: then the refusal is answered and the deferral kept.
std::expected<void, AudioError> delete_recording(AppContext& app, std::string_view id);
std::expected<void, AudioError> discard_recording(AppContext& app, std::string_view id);
std::expected<std::vector<std::string>, AudioError> recordings_to_clear(AppContext& app,
                                                                       std::optional<std::int64_t> within_secs);
std::expected<std::uint32_t, AudioError> clear_recordings(AppContext& app, const std::vector<std::string>& ids,
                                                          bool audio_only);
std::expected<std::vector<recording::RecoveredRecording>, AudioError> recovered_recordings(AppContext& app);

// Retention entry points for the retention runs; the number removed or counted.
std::expected<std::uint32_t, std::string> apply_recordings_retention(AppContext& app);
std::expected<std::uint32_t, std::string> preview_recordings_retention(AppContext& app, std::uint32_t count,
                                                                       std::uint32_t keep_days, bool off);
std::expected<std::uint32_t, std::string> apply_confirmed_recordings_retention(AppContext& app, std::uint32_t count,
                                                                               std::uint32_t keep_days, bool off);

// The cut-off of `recordings_to_clear`: the start of the current second minus
// `within_secs` seconds, saturating at 0.
std::uint64_t clear_cutoff(std::uint64_t now_ms, std::int64_t within_secs);

// Shows a file selected in the file manager; installed by the desktop shell.
using FileRevealer = std::function<std::expected<void, std::string>(const std::filesystem::path&)>;
void set_file_revealer(FileRevealer revealer);

}  // namespace audio
