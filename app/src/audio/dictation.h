#pragma once
// The dictation and level-monitor operations behind the page's commands.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "audio/engine.h"
#include "audio/error.h"

struct AppContext;

namespace audio {

// The time in milliseconds, "-", and 8 lower-case hex digits from the OS random source.
std::string make_recording_id();
// MURRELET_DATA_DIR when set and not empty, else the application data directory.
std::expected<std::filesystem::path, std::string> audio_data_dir();

// Runs `work` on the blocking pool and waits for it; a fault in it becomes
// `unknown` with its text.
template <class T>
std::expected<T, error::AudioError> on_blocking_pool(std::function<std::expected<T, error::AudioError>()> work);

std::expected<std::string, error::AudioError> dictation_start(AppContext& app, AudioEngine& engine,
                                                              std::optional<std::string> device);
std::expected<capture::Session, error::AudioError> open_recording(AppContext& app, AudioEngine& engine,
                                                                  const std::string& id,
                                                                  std::optional<std::string> device);
std::expected<RecordingSummary, error::AudioError> dictation_stop(AppContext& app, AudioEngine& engine);
std::expected<void, error::AudioError> dictation_cancel(AppContext& app, AudioEngine& engine);
std::expected<void, error::AudioError> dictation_retry_cloud(AppContext& app, AudioEngine& engine,
                                                             const std::string& recording_id);
void dictation_ready_cue(AppContext& app);

std::expected<void, error::AudioError> dictation_monitor_start(AppContext& app, AudioEngine& engine,
                                                               std::optional<std::string> device);
std::expected<void, error::AudioError> dictation_monitor_stop(AudioEngine& engine);

}  // namespace audio
