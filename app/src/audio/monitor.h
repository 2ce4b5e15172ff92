#pragma once
// The microphone level meter: opens the device as a capture does but records
// nothing, sends "dictation-monitor-level" for every 50 ms of audio, and stops
// by itself 60 s after it started. One thread, "audio-monitor".
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "audio/error.h"
#include "audio/oneshot.h"
#include "platform/runtime.h"

struct AppContext;

namespace audio::monitor {

struct ControlMsg {
  std::shared_ptr<oneshot::Sender<bool>> reply;  // answered once the stream is closed
};
using ControlChannel = runtime::Channel<ControlMsg>;

class MonitorSession {
 public:
  explicit MonitorSession(std::shared_ptr<ControlChannel> control) : control_(std::move(control)) {}
  MonitorSession(MonitorSession&&) noexcept = default;
  MonitorSession& operator=(MonitorSession&&) noexcept = default;
  ~MonitorSession();

  // Asks the thread to stop and waits until the device is closed; returns at
  // once when the thread has already ended.
  void stop();
  // False once the thread has ended, by a stop, its time limit or a lost device.
  bool running() const { return control_ && !control_->closed(); }

 private:
  std::shared_ptr<ControlChannel> control_;
};

// Starts the monitor and waits until its stream plays (or for its error).
std::expected<MonitorSession, error::AudioError> start(AppContext& app, std::optional<std::string> device,
                                                       std::chrono::milliseconds lifetime = std::chrono::seconds(60));

}  // namespace audio::monitor
