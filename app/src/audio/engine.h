#pragma once
// The one shared object of the audio layer: the live capture slot, the cloud-pass
// mark and the level monitor's slot, each behind a lock of its own. The locks are
// never held together, and never while waiting on a device or another thread.
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "audio/capture.h"
#include "audio/error.h"
#include "audio/monitor.h"
#include "audio/peers.h"

struct AppContext;

namespace audio {

struct CaptureSlot {
  enum class State { Idle, Opening, Recording };
  State state = State::Idle;
  std::string id;          // Opening: the id being opened
  bool cancelled = false;  // Opening: a cancel arrived meanwhile
  std::unique_ptr<capture::Session> session;  // Recording

  std::optional<std::string> live_id() const;
};

class AudioEngine : public std::enable_shared_from_this<AudioEngine> {
 public:
  explicit AudioEngine(Peers peers = {}) : peers_(std::move(peers)) {}

  // Whether a dictation is opening or recording, or a cloud pass is marked. A
  // level monitor alone does not count: it holds nothing that a restart would lose.
  bool in_use();
  // Whether the live capture or the cloud pass holds this recording.
  bool is_using(const std::string& id);
  void mark_cloud_pass(const std::string& id);
  void clear_cloud_pass(const std::string& id);
  std::optional<std::string> cloud_pass();
  // The live recording's id (opening or recording), for the recordings list.
  std::optional<std::string> live_recording_id();
  // Takes the monitor out of its slot and stops it (waits until its device is closed).
  void stop_monitor();

  const Peers& peers() const { return peers_; }
  void set_peers(Peers peers) { peers_ = std::move(peers); }

  // The capture start; tests put a stand-in here to control how long opening takes.
  using CaptureStarter = std::function<std::expected<capture::Session, error::AudioError>(AppContext& app,
                                                                                         capture::StartRequest request)>;
  CaptureStarter start_capture = [](AppContext& app, capture::StartRequest request) {
    return capture::start(app, std::move(request));
  };

  // Read and written directly, always under their locks, by the dictation and monitor commands.
  std::mutex capture_lock;
  CaptureSlot capture;
  std::mutex monitor_lock;
  std::optional<monitor::MonitorSession> monitor;

 private:
  std::mutex cloud_lock_;
  std::optional<std::string> cloud_pass_;
  Peers peers_;
};

// The live session when the slot holds one; notRecording otherwise (an opening
// start cannot be taken).
std::expected<capture::Session, error::AudioError> take_session(AudioEngine& engine);
// Cancels the session's recording and plays the Discard cue when sounds are on.
std::expected<void, error::AudioError> discard_session(AppContext& app, capture::Session session);
// The recordings retention must spare: the live one, the cloud pass's and those
// being transcribed again.
std::set<std::string> retention_exclusions(AudioEngine& engine);
// At exit: the monitor is stopped and a live dictation is finished as a recording.
void before_exit(AudioEngine& engine);

}  // namespace audio
