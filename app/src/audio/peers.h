#pragma once
// What the audio layer uses of its neighbours (the recording writer and sidecar
// setters, live and cloud recognition, the in-flight registry), gathered in one
// record that start-up fills with the real services. Tests fill it with small
// stand-ins, so every path here runs against real devices without the rest.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "audio/cue_state.h"
#include "audio/error.h"
#include "base/audio_frame.h"

struct AppContext;
namespace settings { struct Settings; }

namespace audio {

// The answer of a stop: the finished recording.
struct RecordingSummary {
  std::string id;
  std::uint64_t duration_ms = 0;
  std::uint64_t sample_count = 0;
  std::string path;

  // {"id", "durationMs", "sampleCount", "path"} in that order.
  nlohmann::ordered_json to_json() const;
};

// The capture's handle on one recording's writer thread.
class RecordingWriter {
 public:
  virtual ~RecordingWriter() = default;  // dropping it lets the writer finish on its own
  // Never waits; false once the writer has ended.
  virtual bool send(const pipeline::Frame& frame) = 0;
  // The writer owns the sidecar: what the capture learns goes there with the
  // writer's own updates, never through the capture thread's own file work.
  // The start cue's span (none: nothing to mask).
  virtual void keep_cue_span(std::optional<cue::CueSpan> span) = 0;
  // Audio that never reached the writer; silence of its length stands in the
  // recording from `at_ms`.
  virtual void note_loss(std::uint64_t at_ms, std::uint64_t length_ms) = 0;
  virtual std::expected<RecordingSummary, error::AudioError> finalize_completed() = 0;
  virtual std::expected<void, error::AudioError> cancel() = 0;
};

// Offers a frame to one live consumer without waiting; false when it was dropped.
// Destroying the last copy closes that consumer's input.
using FrameSubscriber = std::function<bool(const pipeline::Frame&)>;

struct Peers {
  using path = std::filesystem::path;

  // Recordings.
  std::function<std::expected<std::unique_ptr<RecordingWriter>, error::AudioError>(
      AppContext& app, const path& data_dir, const std::string& id, std::uint64_t started_at_ms,
      const std::optional<std::string>& source)>
      spawn_writer;
  std::function<std::expected<void, error::AudioError>(const path& data_dir, const std::string& id,
                                                       std::optional<std::string> language)>
      set_language;
  // Removes both files of a recording (a cancel after the writer has ended).
  std::function<std::expected<void, error::AudioError>(const path& data_dir, const std::string& id)> remove_recording;
  std::function<void(const std::string& id)> note_never_heard;
  std::function<bool(const std::string& id)> is_never_heard;
  // Recordings retention with the settings read by the caller, sparing `exclusions`.
  std::function<void(const path& data_dir, const settings::Settings& settings, const std::set<std::string>& exclusions)>
      enforce_retention;

  // Recognition.
  std::function<std::expected<std::string, std::string>()> resolve_model_id;
  std::function<std::expected<FrameSubscriber, std::string>(AppContext& app, const path& data_dir,
                                                            const std::string& model_id, const std::string& id,
                                                            cue::SharedMaskCell cell)>
      start_recognition;
  std::function<void(AppContext& app, const std::string& provider, const std::string& id,
                     std::optional<std::string> language)>
      run_cloud_pass;
  // Ids being transcribed again right now.
  std::function<std::set<std::string>()> retranscribing;

  // The in-flight registry: cancels the pass registered under the id (or the one registered later).
  std::function<void(const std::string& pass_id)> cancel_in_flight;
};

}  // namespace audio
