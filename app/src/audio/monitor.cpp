/*
 * Runs a level meter on its own thread. The start function spawns the thread and blocks until the
 * stream plays or fails; the thread then drains the ring through the pipeline and emits one level
 * per frame. The control channel ties the session to the thread: a message asks for a stop with an
 * answer, and closing the channel marks the end from either side.
 */
#include "audio/monitor.h"

#include <thread>

#include "audio/capture.h"
#include "audio/devices.h"
#include "audio/input_stream.h"
#include "audio/pipeline.h"
#include "base/context.h"
#include "base/json.h"

namespace audio::monitor {

using error::AudioError;

namespace {

// The ring holds mono samples, so this is one second of audio at 48 kHz.
constexpr std::size_t ring_samples = 48'000;

void run(std::shared_ptr<events::Emitter> emitter, std::optional<std::string> device,
         std::shared_ptr<ControlChannel> control, oneshot::Sender<std::expected<void, AudioError>> ready,
         std::chrono::milliseconds lifetime) {
  // Closing the channel is what makes the session report that it no longer runs.
  auto end = [&] { control->close(); };
  auto resolved = devices::resolve(device);
  if (!resolved) {
    ready.send(std::unexpected(resolved.error()));
    return end();
  }
  if (resolved->substitution && emitter)
    emitter->emit("dictation-device-substituted",
                  capture::substituted_payload(resolved->substitution->requested, resolved->substitution->using_));
  capture::StreamShared shared{std::make_shared<ring::SampleRing>(ring_samples)};
  auto stream = capture::build_stream(resolved->device, resolved->config, shared);
  if (!stream) {
    ready.send(std::unexpected(stream.error()));
    return end();
  }
  if (auto played = (*stream)->play(); !played) {
    // The device is released before the failure is reported, so it is already closed when start
    // returns the error.
    stream->reset();
    ready.send(std::unexpected(AudioError::unknown(played.error().text)));
    return end();
  }
  // If the answer cannot be delivered, nobody will hold a session to stop this thread, so it ends
  // at once.
  if (!ready.send({})) {
    stream->reset();
    return end();
  }
  pipeline::Pipeline pipeline(resolved->config.sample_rate);
  const auto deadline = std::chrono::steady_clock::now() + lifetime;
  for (;;) {
    if (auto msg = control->receive_for(std::chrono::milliseconds(0))) {
      // The order matters: stream closed, channel closed, then the reply. When stop returns, the
      // device is free and running() is false.
      stream->reset();
      control->close();
      msg->reply->send(true);
      return;
    }
    // A closed channel is how a destroyed session ends the thread, without waiting for it.
    if (control->closed() || shared.device_lost->load() || std::chrono::steady_clock::now() >= deadline) {
      stream->reset();
      return end();
    }
    const bool had = capture::drain_ring(pipeline, *shared.ring, [&](const pipeline::Frame& frame) {
      if (!emitter) return;
      nlohmann::ordered_json payload;
      payload["level"] = json_util::float32(frame.level);
      emitter->emit("dictation-monitor-level", payload);
    });
    // Sleeps only after an empty drain, so a backlog is worked off without pauses.
    if (!had) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

MonitorSession::~MonitorSession() {
  if (control_) control_->close();
}

void MonitorSession::stop() {
  // A moved-from session has no channel, so there is nothing to stop.
  if (!control_) return;
  auto [sender, receiver] = oneshot::make<bool>();
  if (!control_->try_send(ControlMsg{std::make_shared<oneshot::Sender<bool>>(std::move(sender))})) return;
  receiver.wait();
}

std::expected<MonitorSession, AudioError> start(AppContext& app, std::optional<std::string> device,
                                                std::chrono::milliseconds lifetime) {
  // The channel has practically no size limit, so a stop is not turned away for lack of room.
  auto control = std::make_shared<ControlChannel>(std::numeric_limits<std::size_t>::max());
  auto [ready_sender, ready] = oneshot::make<std::expected<void, AudioError>>();
  // A shared holder lets the lambda be copied without copying the sender inside it.
  auto args = std::make_shared<std::tuple<std::shared_ptr<events::Emitter>, std::optional<std::string>,
                                          oneshot::Sender<std::expected<void, AudioError>>>>(
      app.events, std::move(device), std::move(ready_sender));
  auto spawned = runtime::spawn_named("audio-monitor", [args, control, lifetime] {
    // However the thread ends (a stop, its time limit, a lost device, a
    // failure), a stop that reached the channel before it closed is answered:
    // its caller holds the monitor's slot and waits for that answer.
    struct AnswerLateStops {
      std::shared_ptr<ControlChannel> control;
      ~AnswerLateStops() {
        // Runs after run() has returned, and also answers further stops queued behind the one that
        // ended the loop.
        for (auto& msg : control->close_and_take()) msg.reply->send(true);
      }
    } answer_late_stops{control};
    run(std::get<0>(*args), std::move(std::get<1>(*args)), control, std::move(std::get<2>(*args)), lifetime);
  });
  if (!spawned) return std::unexpected(AudioError::unknown(spawned.error()));
  auto value = ready.wait();
  if (!value) return std::unexpected(AudioError::unknown("the monitor thread exited before it started"));
  if (!*value) return std::unexpected(value->error());
  return MonitorSession(control);
}

}  // namespace audio::monitor
