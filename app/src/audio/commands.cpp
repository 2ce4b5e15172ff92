/*
 * Turns the page's audio requests into calls on the audio engine and packs the outcome as JSON.
 * The dictation handlers that need the engine read any arguments first, then fetch it, then call
 * the function of the same name in the audio namespace. Failures from those calls leave through
 * failure() as the error's own JSON, while success carries a value or a JSON null. The handlers
 * keep no state of their own between calls.
 */
#include "audio/commands.h"

#include "audio/devices.h"
#include "audio/dictation.h"
#include "audio/engine.h"

namespace audio::commands {

using error::AudioError;

namespace {

command::json failure(const AudioError& error) { return error.to_json(); }

// The engine is made at start-up; a context without one answers as a broken lock would.
AudioEngine* engine_of(command::Call& call) { return call.app.audio.get(); }

command::Result no_engine() { return std::unexpected(failure(AudioError::unknown("the audio engine is not available"))); }

// For engine calls that yield nothing on success: the page gets null, or the error as JSON.
command::Result answer(const std::expected<void, AudioError>& result) {
  if (!result) return std::unexpected(failure(result.error()));
  return command::json(nullptr);
}

}  // namespace

command::Result audio_devices(command::Call&) {
  std::vector<devices::AudioDevice> rows;
  // The job returns just success or an error, so the rows come back through the captured
  // reference. That needs rows to outlive the job, which holds because the outcome is in hand
  // before the function goes on.
  auto listed = on_blocking_pool<void>([&]() -> std::expected<void, AudioError> {
    auto found = devices::list();
    if (!found) return std::unexpected(found.error());
    rows = std::move(*found);
    return {};
  });
  if (!listed) return std::unexpected(failure(listed.error()));
  command::json out = command::json::array();
  for (const auto& row : rows) out.push_back(row.to_json());
  return out;
}

command::Result dictation_start(command::Call& call) {
  auto device = call.args.optional_text("device");
  // Argument errors already have the reply's form and bypass failure(). Checking them first means
  // a bad argument is reported even when there is no engine.
  if (!device) return std::unexpected(device.error());
  AudioEngine* engine = engine_of(call);
  if (!engine) return no_engine();
  auto id = audio::dictation_start(call.app, *engine, std::move(*device));
  if (!id) return std::unexpected(failure(id.error()));
  return command::json(*id);
}

command::Result dictation_stop(command::Call& call) {
  AudioEngine* engine = engine_of(call);
  if (!engine) return no_engine();
  auto summary = audio::dictation_stop(call.app, *engine);
  if (!summary) return std::unexpected(failure(summary.error()));
  return summary->to_json();
}

command::Result dictation_cancel(command::Call& call) {
  AudioEngine* engine = engine_of(call);
  if (!engine) return no_engine();
  return answer(audio::dictation_cancel(call.app, *engine));
}

command::Result dictation_retry_cloud(command::Call& call) {
  auto id = call.args.text("recordingId");
  if (!id) return std::unexpected(id.error());
  AudioEngine* engine = engine_of(call);
  if (!engine) return no_engine();
  return answer(audio::dictation_retry_cloud(call.app, *engine, *id));
}

command::Result dictation_ready_cue(command::Call& call) {
  // This cue needs no engine, so the request is answered with null even in a context without one.
  audio::dictation_ready_cue(call.app);
  return command::json(nullptr);
}

command::Result dictation_monitor_start(command::Call& call) {
  auto device = call.args.optional_text("device");
  if (!device) return std::unexpected(device.error());
  AudioEngine* engine = engine_of(call);
  if (!engine) return no_engine();
  return answer(audio::dictation_monitor_start(call.app, *engine, std::move(*device)));
}

command::Result dictation_monitor_stop(command::Call& call) {
  AudioEngine* engine = engine_of(call);
  if (!engine) return no_engine();
  return answer(audio::dictation_monitor_stop(*engine));
}

}  // namespace audio::commands
