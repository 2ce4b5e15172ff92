#pragma once
// One dictation's microphone recording, on its own thread "audio-capture-<id>":
// it opens the device, starts the recording's writer and, for on-machine
// recognition, the live recognition, and turns what the device delivers into
// frames for all of them and for the page. `start` returns once audio flows.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/cue_detect.h"
#include "audio/cue_state.h"
#include "audio/error.h"
#include "audio/oneshot.h"
#include "audio/peers.h"
#include "base/audio_frame.h"
#include "platform/runtime.h"

struct AppContext;

namespace audio::capture {

struct CaptureSource {
  enum class Kind { Local, Cloud };
  Kind kind = Kind::Local;
  std::string value;  // the speech model id, or the cloud provider's name

  static CaptureSource local(std::string model_id) { return {Kind::Local, std::move(model_id)}; }
  static CaptureSource cloud(std::string provider) { return {Kind::Cloud, std::move(provider)}; }
};

using StopReply = std::expected<RecordingSummary, error::AudioError>;
using CancelReply = std::expected<void, error::AudioError>;

// One request to the capture thread, with its own reply channel.
struct ControlMsg {
  enum class Kind { Stop, Cancel };
  Kind kind = Kind::Stop;
  std::shared_ptr<oneshot::Sender<StopReply>> stop_reply;      // Stop
  std::shared_ptr<oneshot::Sender<CancelReply>> cancel_reply;  // Cancel

  static ControlMsg stop(oneshot::Sender<StopReply> reply) {
    return {Kind::Stop, std::make_shared<oneshot::Sender<StopReply>>(std::move(reply)), nullptr};
  }
  static ControlMsg cancel(oneshot::Sender<CancelReply> reply) {
    return {Kind::Cancel, nullptr, std::make_shared<oneshot::Sender<CancelReply>>(std::move(reply))};
  }
};

using ControlChannel = runtime::Channel<ControlMsg>;

// The handle of a running capture. Dropping it without stop or cancel lets the
// capture finish the recording as completed, and nobody is told.
class Session {
 public:
  Session(std::shared_ptr<ControlChannel> control, std::string id, std::optional<std::string> provider)
      : control_(std::move(control)), id_(std::move(id)), provider_(std::move(provider)) {}
  Session(Session&&) noexcept = default;
  Session& operator=(Session&&) noexcept = default;
  ~Session();

  const std::string& id() const { return id_; }
  const std::optional<std::string>& provider() const { return provider_; }

  // Finishes the recording and answers its summary; waits for the capture thread.
  StopReply stop();
  // Throws the recording away; waits until the writer has removed it.
  CancelReply cancel();

 private:
  std::shared_ptr<ControlChannel> control_;
  std::string id_;
  std::optional<std::string> provider_;
};

// {"requested", "using"}: the payload of "dictation-device-substituted".
nlohmann::ordered_json substituted_payload(const std::string& requested, const std::string& using_name);

struct StartRequest {
  std::filesystem::path data_dir;
  std::string id;
  std::optional<std::string> device;
  CaptureSource source;
  cue::SharedMaskCell cell;
  Peers peers;
  // Whether dictation sounds are on now (read when the nothing-heard nudge is due).
  std::function<bool()> sounds_on;
  std::chrono::milliseconds start_limit{8000};
  // How much audio the hand-off between the device and the capture holds, at
  // whatever rate the device runs. The reader is an ordinary thread, and a
  // program or sound server that stalls for seconds then delivers what it held
  // all at once; only a stall longer than this loses audio.
  std::chrono::milliseconds hand_off{30'000};
};

// Starts the capture thread and waits until the device delivers, or for the
// error that stopped it, at most `start_limit`.
std::expected<Session, error::AudioError> start(AppContext& app, StartRequest request);

// ---- frame fan-out and silence ----

struct SilenceWatch {
  std::uint64_t zero_run = 0;
  double window_energy = 0.0;
  std::uint64_t window_len = 0;
  std::uint64_t total = 0;
  bool silent = false;
  bool heard = false;
  bool nudged = false;
};

// {"level", "elapsedMs"} and {"silent", "heardBefore", "silentSinceMs"}.
nlohmann::ordered_json level_payload(const pipeline::Frame& frame);
nlohmann::ordered_json silence_payload(bool silent, bool heard_before, std::uint64_t silent_since_ms);

// Hands one frame to the writer, the start-cue listener and the subscribers,
// reports its level, and watches for silence; `nudge` is called once when nothing
// has been heard 20 s in (it plays the nothing-heard cue when sounds are on).
void handle_frame(AppContext& app, RecordingWriter* writer, std::vector<FrameSubscriber>& subscribers,
                  SilenceWatch& watch, cue::CueListener& listener, const pipeline::Frame& frame,
                  const std::function<void()>& nudge);

}  // namespace audio::capture
