/*
 * Keeps track of which recordings are in use and hands the live session to whoever ends it.
 * Queries read the capture slot first and then the cloud mark, releasing one lock before taking
 * the other. Sessions and monitors are moved out under their lock and finished after it is
 * released, so other callers need not wait for a slow device.
 */
#include "audio/engine.h"

#include "audio/cue.h"
#include "base/context.h"
#include "platform/log.h"
#include "settings/read.h"

namespace audio {

using error::AudioError;

std::optional<std::string> CaptureSlot::live_id() const {
  switch (state) {
    case State::Idle: return std::nullopt;
    case State::Opening: return id;
    case State::Recording: return session ? std::optional(session->id()) : std::nullopt;
  }
  return std::nullopt;
}

bool AudioEngine::in_use() {
  {
    std::lock_guard guard(capture_lock);
    if (capture.state != CaptureSlot::State::Idle) return true;
  }
  std::lock_guard guard(cloud_lock_);
  return cloud_pass_.has_value();
}

bool AudioEngine::is_using(const std::string& id) {
  {
    std::lock_guard guard(capture_lock);
    // An empty optional equals no string, so an Idle slot matches no id, not even an empty one.
    if (capture.live_id() == id) return true;
  }
  std::lock_guard guard(cloud_lock_);
  return cloud_pass_ == id;
}

void AudioEngine::mark_cloud_pass(const std::string& id) {
  std::lock_guard guard(cloud_lock_);
  cloud_pass_ = id;
}

void AudioEngine::clear_cloud_pass(const std::string& id) {
  std::lock_guard guard(cloud_lock_);
  // Compares first, so a pass that ends late cannot remove the mark of a newer one.
  if (cloud_pass_ == id) cloud_pass_.reset();
}

std::optional<std::string> AudioEngine::cloud_pass() {
  std::lock_guard guard(cloud_lock_);
  return cloud_pass_;
}

std::optional<std::string> AudioEngine::live_recording_id() {
  std::lock_guard guard(capture_lock);
  return capture.live_id();
}

void AudioEngine::stop_monitor() {
  std::optional<monitor::MonitorSession> running;
  {
    std::lock_guard guard(monitor_lock);
    // Of two calls at once, only one gets the monitor; the other finds the slot empty.
    running.swap(monitor);
  }
  if (running) running->stop();
}

std::expected<capture::Session, AudioError> take_session(AudioEngine& engine) {
  std::lock_guard guard(engine.capture_lock);
  if (engine.capture.state != CaptureSlot::State::Recording || !engine.capture.session)
    return std::unexpected(AudioError::of(AudioError::Kind::notRecording));
  // Moved out before the reset below, which would destroy a session still in the slot.
  capture::Session session = std::move(*engine.capture.session);
  engine.capture = CaptureSlot{};
  return session;
}

std::expected<void, AudioError> discard_session(AppContext& app, capture::Session session) {
  auto cancelled = session.cancel();
  const settings::Settings current = settings::load_settings(app);
  // A failed cancel plays nothing and is passed on to the caller.
  if (cancelled && current.dictationSounds) cue::play(cue::Cue::Discard);
  return cancelled;
}

std::set<std::string> retention_exclusions(AudioEngine& engine) {
  std::set<std::string> out;
  if (auto live = engine.live_recording_id()) out.insert(*live);
  if (auto pass = engine.cloud_pass()) out.insert(*pass);
  // This peer is optional; without it only the slot and the mark count.
  if (engine.peers().retranscribing)
    for (const auto& id : engine.peers().retranscribing()) out.insert(id);
  return out;
}

void before_exit(AudioEngine& engine) {
  engine.stop_monitor();
  // A dictation still running when the program leaves is kept, not left as an
  // interrupted recording.
  if (auto session = take_session(engine)) {
    // Reached for a recording session only, as take_session refuses an opening one. A failure is
    // logged and does not hold up the exit.
    auto summary = session->stop();
    if (!summary)
      logging::warn("murrelet_lib::audio", "exit: could not finish the live recording {}: {}", session->id(),
                    summary.error().message());
  }
}

}  // namespace audio
