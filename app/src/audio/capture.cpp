/*
 * Runs one recording on a thread of its own, from choosing the device to the finished or discarded
 * result. start() spawns the thread and waits until audio really arrives; afterwards the Session
 * steers it through a control channel, and each request carries its own reply sender. Samples go
 * from the stream through a ring into the pipeline, whose frames handle_frame() passes to the
 * writer, the cue listener, the subscribers and the page. In each way out the stream is stopped
 * first, and the recording is then finalized or cancelled.
 */
#include "audio/capture.h"

#include <chrono>
#include <cmath>
#include <optional>
#include <thread>

#include "audio/cue.h"
#include "audio/devices.h"
#include "audio/input_stream.h"
#include "audio/pipeline.h"
#include "base/context.h"
#include "base/quoted.h"
#include "base/json.h"
#include "platform/log.h"

namespace audio::capture {

using error::AudioError;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kTarget = "murrelet_lib::audio::capture";
// How long pump_tail() goes on reading once a stop has been asked for.
constexpr auto tail_time = std::chrono::milliseconds(200);

// Silence thresholds, in 16 kHz samples.
constexpr double loud = 32.767;  // -60 dBFS
// 8 s at 16,000 samples a second: the stretch over which a microphone that has not been heard yet
// is judged too quiet.
constexpr std::uint64_t quiet_window = 128'000;
// 6 s of recording must have passed before a run of zeros counts, so a device that is slow to
// deliver sound is not reported early.
constexpr std::uint64_t digital_silence_total = 96'000;
// 3 s of unbroken zero samples. A single sample other than zero starts the run again.
constexpr std::uint64_t digital_silence_run = 48'000;
// 20 s without one loud sample brings the nudge.
constexpr std::uint64_t nudge_at = 320'000;

// Milliseconds since the Unix epoch, with 0 for a clock set before it, as the unsigned result
// could not hold a negative time.
std::uint64_t wall_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

long long ms_since(Clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// What start() hands to the capture thread. `ready` answers start() once, with success at the
// first audio or with the reason for a failure; `control` carries the requests that follow.
struct RunArgs {
  AppContext* app;
  std::shared_ptr<events::Emitter> emitter;
  StartRequest request;
  std::uint64_t started_at_ms;
  std::shared_ptr<ControlChannel> control;
  oneshot::Sender<std::expected<void, AudioError>> ready;
};

void emit(const std::shared_ptr<events::Emitter>& emitter, std::string_view name, const nlohmann::ordered_json& payload) {
  if (emitter) emitter->emit(name, payload);
}

// Everything the capture thread owns while the loop runs.
struct Capture {
  // Both references point into the RunArgs that run() holds by value, so they stay valid for as
  // long as the Capture does.
  RunArgs& args;
  const std::string& id;
  std::unique_ptr<RecordingWriter> writer;
  std::vector<FrameSubscriber> subscribers;
  cue::CueListener listener;
  StreamShared shared;
  // Declared after `shared`, so it is destroyed before it: the stream's thread has ended by the
  // time the state it fills is released.
  std::unique_ptr<alsa::Stream> stream;
  std::unique_ptr<pipeline::Pipeline> pipeline;
  SilenceWatch watch;
  DrainedGaps gaps;
  // The overrun count at the last look. A higher count now tells report_losses() that the device
  // was the cause and not a full ring.
  std::uint64_t overrun_reported = 0;
  // Total for the whole recording, which the page is sent; the log gets the figure of each look.
  std::uint64_t lost_ms = 0;
  std::uint32_t device_rate = 48000;
  std::function<void()> nudge;

  // The search state is read before and after the frame, so the span is written once, on the frame
  // that settles the search.
  void on_frame(const pipeline::Frame& frame) {
    const bool searching = listener.searching();
    handle_frame(*args.app, writer.get(), subscribers, watch, listener, frame, nudge);
    // The span goes to the sidecar as soon as the cue search settles, not only at
    // the end: a recording the process does not live to finish still masks its cue.
    if (searching && !listener.searching() && listener.span()) writer->keep_cue_span(listener.span());
  }

  // Losses drained since the last look: silence of each one's length stands in
  // its place, so the recording keeps its timeline. Each goes to the sidecar
  // where its silence is; the log and the page hear of them once per look.
  void report_losses() {
    if (gaps.pending.empty()) return;
    const std::uint64_t overrun = shared.overrun->load();
    const char* cause = overrun != overrun_reported
                            ? "the device overran: it was not read in time"
                            : "the hand-off to the recording was full, which only happens when the program is held "
                              "up for far longer than it can buffer";
    overrun_reported = overrun;
    const std::uint64_t rate = std::max<std::uint32_t>(device_rate, 1);
    std::uint64_t samples = 0, ms = 0;
    std::optional<std::uint64_t> first_at_ms;
    for (const auto& [at, length] : gaps.pending) {
      const std::uint64_t at_ms = at * 1000 / rate;
      // Both ends rounded down: the noted stretch lies inside the silence.
      const std::uint64_t length_ms = (at + length) * 1000 / rate - at_ms;
      samples += length;
      if (length_ms == 0) continue;
      writer->note_loss(at_ms, length_ms);
      ms += length_ms;
      if (!first_at_ms) first_at_ms = at_ms;
    }
    gaps.pending.clear();
    // Gaps that all round to nothing are dropped without a log line or an event.
    if (!first_at_ms) return;
    lost_ms += ms;
    logging::warn(kTarget, "audio capture for {} lost {} ms of audio about {} ms in ({} sample(s)): {}; silence stands "
                  "in its place", id, ms, *first_at_ms, samples, cause);
    nlohmann::ordered_json payload;
    payload["recordingId"] = id;
    payload["lostMs"] = lost_ms;
    payload["atMs"] = *first_at_ms;
    emit(args.emitter, "dictation-audio-lost", payload);
  }

  // Moves what the ring holds through the pipeline, gives each finished frame to on_frame() and
  // collects gaps for report_losses(). The loop in run() takes a false result as having caught up
  // with the device.
  bool drain() {
    return drain_ring(*pipeline, *shared.ring, [this](const pipeline::Frame& f) { on_frame(f); }, &gaps);
  }

  // Destroying the stream joins its thread, so after this nothing more enters the ring, and the
  // drain in finish() works on what is left.
  void stop_stream() { stream.reset(); }

  // Keeps the words the device delivers just after the stop request.
  void pump_tail() {
    const auto began = Clock::now();
    while (Clock::now() - began < tail_time) {
      drain();
      // A lost device delivers nothing more, so waiting out the rest of the time would gain
      // nothing.
      if (shared.device_lost->load()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Call it after stop_stream(). The drain comes before the flush because flushing pushes out what
  // the pipeline still holds, which has to follow the last samples of the ring.
  void finish() {
    drain();
    for (const auto& frame : pipeline->flush()) on_frame(frame);
  }

  // The losses and the cue span go to the writer before it finalizes, since they belong to the
  // recording being closed. The note that nothing was heard is made only when the finalizing
  // worked.
  StopReply finalize_completed() {
    report_losses();
    writer->keep_cue_span(listener.span());
    auto summary = writer->finalize_completed();
    if (!summary) return summary;
    if (!watch.heard && args.request.peers.note_never_heard) args.request.peers.note_never_heard(id);
    return summary;
  }

  // The end of a recording kept as completed: the stop, the lost device and the dropped session.
  StopReply complete() {
    finish();
    listener.finish();
    return finalize_completed();
  }
};

// After a lost device: answer the page's stop or cancel of the recording that
// was already finalized, or end when the session is dropped.
void wait_after_loss(RunArgs& args, const StopReply& kept) {
  const std::string& id = args.request.id;
  // Blocks until the page asks for something or the session goes away; an empty result is the
  // latter. Closing right after it means one request is answered here.
  auto msg = args.control->receive();
  args.control->close();
  if (!msg) return;
  if (msg->kind == ControlMsg::Kind::Stop) {
    if (kept)
      logging::info(kTarget, "audio capture {}: finished, {} ms, {} sample(s)", kept->id, kept->duration_ms,
                    kept->sample_count);
    // The recording was finalized when the device was lost, so a stop gets that stored result,
    // whether it is a summary or an error.
    msg->stop_reply->send(kept);
    return;
  }
  // The writer is gone by now, so a cancel removes the finished recording from the data directory
  // instead of cancelling a writer.
  CancelReply outcome;
  if (args.request.peers.remove_recording)
    outcome = args.request.peers.remove_recording(args.request.data_dir, id);
  msg->cancel_reply->send(std::move(outcome));
}

// The body of the capture thread. The steps build on each other: device, writer, recognition,
// stream, first audio, loop. A step that fails undoes the earlier ones, answers `ready` with the
// error and closes the control channel. Once `ready` has been answered with success, the outcome
// reaches the caller as the reply to a stop or a cancel.
void run(RunArgs args) {
  const auto t0 = Clock::now();
  StartRequest& req = args.request;
  const std::string& id = req.id;
  auto fail_ready = [&](AudioError error) { args.ready.send(std::unexpected(std::move(error))); };

  auto resolved = devices::resolve(req.device);
  if (!resolved) {
    logging::warn(kTarget, "audio capture {}: could not resolve a device: {}", id, resolved.error().message());
    fail_ready(resolved.error());
    args.control->close();
    return;
  }
  if (resolved->substitution)
    emit(args.emitter, "dictation-device-substituted",
         substituted_payload(resolved->substitution->requested, resolved->substitution->using_));
  const std::string source_text = req.source.kind == CaptureSource::Kind::Local
                                      ? fmt::format("local, model {}", req.source.value)
                                      : fmt::format("cloud, provider {}", req.source.value);
  logging::info(kTarget, "audio capture {}: starting, device={}, sample_rate={}, source={}", id,
                quoting::quoted(resolved->device.name), resolved->config.sample_rate, source_text);

  const std::optional<std::string> provider =
      req.source.kind == CaptureSource::Kind::Cloud ? std::optional(req.source.value) : std::nullopt;
  // The writer is made before the stream, so there is somewhere for the audio to go as soon as it
  // arrives.
  if (!req.peers.spawn_writer) {
    fail_ready(AudioError::unknown("recordings are not available in this build"));
    args.control->close();
    return;
  }
  auto writer = req.peers.spawn_writer(*args.app, req.data_dir, id, args.started_at_ms, provider);
  if (!writer) {
    fail_ready(writer.error());
    args.control->close();
    return;
  }

  Capture cap{args, id, std::move(*writer), {}, cue::CueListener(req.cell, id), {}, nullptr, nullptr, {}};
  cap.nudge = [sounds_on = req.sounds_on] {
    if (sounds_on && sounds_on()) cue::play(cue::Cue::NothingHeard);
  };
  // Live recognition is an extra: when it cannot start, the recording goes on without that
  // subscriber and the log says why. A cloud source has no live subscriber here.
  if (req.source.kind == CaptureSource::Kind::Local && req.peers.start_recognition) {
    auto subscriber = req.peers.start_recognition(*args.app, req.data_dir, req.source.value, id, req.cell);
    if (subscriber) cap.subscribers.push_back(std::move(*subscriber));
    else logging::warn(kTarget, "audio capture {}: could not start live recognition: {}", id, subscriber.error());
  }

  alsa::StreamConfig config = resolved->config;
  cap.device_rate = config.sample_rate;
  // Room for `hand_off` worth of audio at the device's rate: 2000 ms at 48 kHz makes 96,000
  // samples. The product is formed in 64 bits, as 32 would overflow at about 89 s at that rate.
  cap.shared.ring = std::make_shared<ring::SampleRing>(static_cast<std::size_t>(
      static_cast<std::uint64_t>(config.sample_rate) * req.hand_off.count() / 1000));
  auto stream = build_stream(resolved->device, config, cap.shared);
  if (!stream) {
    logging::warn(kTarget, "audio capture {}: could not open the device: {}", id, stream.error().message());
    // The recording is thrown away before the starter hears of the failure, so nothing of it is
    // left when start() returns the error.
    cap.writer->cancel();
    fail_ready(stream.error());
    args.control->close();
    return;
  }
  cap.stream = std::move(*stream);
  if (auto played = cap.stream->play(); !played) {
    logging::warn(kTarget, "audio capture {}: could not start the stream: {}", id, played.error().text);
    cap.stop_stream();
    cap.writer->cancel();
    fail_ready(AudioError::unknown(played.error().text));
    args.control->close();
    return;
  }
  logging::info(kTarget, "audio capture {}: stream open after {} ms", id, ms_since(t0));

  // Counted from the start of the thread, so the time spent resolving the device and opening the
  // stream uses up part of the limit.
  const auto deadline = t0 + req.start_limit;
  for (;;) {
    std::optional<AudioError> failure;
    // An open stream is not proof of a working microphone; samples in the ring are. They are
    // checked before the failures, so audio that came in just before the deadline still counts.
    // Nothing is taken out here: the first samples wait for the pipeline.
    if (cap.shared.ring->available() > 0) {
      logging::info(kTarget, "audio capture {}: first audio after {} ms", id, ms_since(t0));
      break;
    }
    if (cap.shared.device_lost->load()) failure = AudioError::of(AudioError::Kind::deviceLost);
    else if (Clock::now() >= deadline) failure = AudioError::of(AudioError::Kind::startTimedOut);
    if (failure) {
      logging::warn(kTarget, "audio capture {}: no audio arrived: {}", id, failure->message());
      cap.stop_stream();
      cap.writer->cancel();
      fail_ready(*failure);
      args.control->close();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // A failed send means start() no longer waits for the answer, so nobody holds a session that
  // could stop this recording, and it is discarded.
  if (!args.ready.send({})) {  // the starter gave up meanwhile
    cap.stop_stream();
    cap.writer->cancel();
    args.control->close();
    return;
  }

  cap.pipeline = std::make_unique<pipeline::Pipeline>(config.sample_rate);
  // Each turn looks at requests first, then at a dropped session, then at a lost device, and
  // drains last. A stop that arrives together with a device loss is therefore treated as a stop.
  for (;;) {
    if (auto msg = args.control->receive_for(std::chrono::milliseconds(0))) {
      if (msg->kind == ControlMsg::Kind::Stop) {
        // The tail is read while the stream still runs; only then is it stopped and the rest
        // drained. Swapping the two would cut off the last words.
        cap.pump_tail();
        cap.stop_stream();
        auto summary = cap.complete();
        if (summary)
          logging::info(kTarget, "audio capture {}: finished, {} ms, {} sample(s)", summary->id,
                        summary->duration_ms, summary->sample_count);
        // The channel is closed before the reply goes out, so a caller woken by the reply already
        // finds it closed.
        args.control->close();
        msg->stop_reply->send(std::move(summary));
        return;
      }
      cap.stop_stream();
      auto outcome = cap.writer->cancel();
      args.control->close();
      msg->cancel_reply->send(std::move(outcome));
      return;
    }
    if (args.control->closed()) {  // the session was dropped without a request
      // Nobody is left to answer, but the recording is kept: dropping a session is not a cancel.
      cap.stop_stream();
      cap.complete();
      return;
    }
    if (cap.shared.device_lost->load()) {
      // The steps of complete() are spelled out here, so that the page learns of the failure
      // before the recording is finalized.
      cap.stop_stream();
      cap.finish();
      cap.listener.finish();
      logging::warn(kTarget, "audio capture {}: device lost mid recording", id);
      emit(args.emitter, "dictation-failed", AudioError::of(AudioError::Kind::deviceLost).to_json());
      StopReply kept = cap.finalize_completed();
      // The recording is complete as far as it got. The live recognition can
      // finish now; the page's stop still answers this recording (so its summary,
      // cloud pass and retention follow as for any stop), and a cancel discards it.
      cap.subscribers.clear();
      cap.writer.reset();
      wait_after_loss(args, kept);
      return;
    }
    // Losses are told once the capture has caught up with the device, so one
    // stall is one loss, told once.
    if (!cap.drain()) {
      cap.report_losses();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

}  // namespace

nlohmann::ordered_json substituted_payload(const std::string& requested, const std::string& using_name) {
  nlohmann::ordered_json out;
  out["requested"] = requested;
  out["using"] = using_name;
  return out;
}

// Closing the channel is how the thread learns that no request will come; run() then completes the
// recording by itself. The destructor does not wait for that.
Session::~Session() {
  if (control_) control_->close();
}

// Blocks without a time limit until the thread has finalized the recording, which includes the 200
// ms tail. Two failures are told apart: the request could not be queued, or it was queued and its
// reply sender was dropped unanswered.
StopReply Session::stop() {
  auto [sender, receiver] = oneshot::make<StopReply>();
  if (!control_ || !control_->try_send(ControlMsg::stop(std::move(sender))))
    return std::unexpected(AudioError::unknown("the capture thread had already exited"));
  auto reply = receiver.wait();
  if (!reply) return std::unexpected(AudioError::unknown("the capture thread did not reply"));
  return std::move(*reply);
}

// Works like stop(), but the thread discards the recording without reading a tail.
CancelReply Session::cancel() {
  auto [sender, receiver] = oneshot::make<CancelReply>();
  if (!control_ || !control_->try_send(ControlMsg::cancel(std::move(sender))))
    return std::unexpected(AudioError::unknown("the capture thread had already exited"));
  auto reply = receiver.wait();
  if (!reply) return std::unexpected(AudioError::unknown("the capture thread did not reply"));
  return std::move(*reply);
}

// Returns a session once audio has arrived, or the reason why none did. The wait is bounded by the
// request's start limit.
std::expected<Session, AudioError> start(AppContext& app, StartRequest request) {
  const std::uint64_t started_at_ms = wall_ms();
  auto control = std::make_shared<ControlChannel>(std::numeric_limits<std::size_t>::max());
  auto [ready_sender, ready] = oneshot::make<std::expected<void, AudioError>>();
  // The id, the limit and the provider are copied out first, because the request is moved into
  // RunArgs below and is still needed for the session and the wait.
  const std::string id = request.id;
  const std::chrono::milliseconds limit = request.start_limit;
  const std::optional<std::string> provider = request.source.kind == CaptureSource::Kind::Cloud
                                                  ? std::optional(request.source.value)
                                                  : std::nullopt;
  // Held through a shared pointer, so the lambda can be copied whatever RunArgs contains. The
  // thread moves the contents out, which makes run() their owner.
  auto args = std::make_shared<RunArgs>(
      RunArgs{&app, app.events, std::move(request), started_at_ms, control, std::move(ready_sender)});
  auto spawned = runtime::spawn_named("audio-capture-" + id, [args, control] {
    // A stop or cancel still queued when the thread ends is dropped, which
    // wakes its caller with "did not reply" instead of leaving it waiting.
    struct DropLateRequests {
      std::shared_ptr<ControlChannel> control;
      ~DropLateRequests() { control->close_and_take(); }
    } drop_late_requests{control};
    run(std::move(*args));
  });
  if (!spawned) return std::unexpected(AudioError::unknown(spawned.error()));

  auto [outcome, value] = ready.wait_for(limit);
  switch (outcome) {
    case oneshot::Receiver<std::expected<void, AudioError>>::Outcome::value:
      if (!*value) return std::unexpected(value->error());
      return Session(control, id, provider);
    case oneshot::Receiver<std::expected<void, AudioError>>::Outcome::closed:
      return std::unexpected(AudioError::unknown("the capture thread exited before it started"));
    case oneshot::Receiver<std::expected<void, AudioError>>::Outcome::timed_out: {
      // The thread may be entering its loop right now: a cancel with nobody
      // listening for the answer makes it throw the recording away either way.
      auto [sender, receiver] = oneshot::make<CancelReply>();
      control->try_send(ControlMsg::cancel(std::move(sender)));
      return std::unexpected(AudioError::of(AudioError::Kind::startTimedOut));
    }
  }
  return std::unexpected(AudioError::of(AudioError::Kind::startTimedOut));
}

// ---- frame fan-out and silence ----

nlohmann::ordered_json level_payload(const pipeline::Frame& frame) {
  nlohmann::ordered_json out;
  out["level"] = json_util::float32(frame.level);
  out["elapsedMs"] = frame.elapsed_ms;
  return out;
}

nlohmann::ordered_json silence_payload(bool silent, bool heard_before, std::uint64_t silent_since_ms) {
  nlohmann::ordered_json out;
  out["silent"] = silent;
  out["heardBefore"] = heard_before;
  out["silentSinceMs"] = silent_since_ms;
  return out;
}

// Gives one frame to everyone interested, the writer first, and then updates the silence watch.
// The watch has two states. While not silent, it looks for a long run of zeros or a quiet window
// and reports the first it finds. While silent, it waits for one sample at or above `loud`. A null
// writer and empty subscribers are skipped.
void handle_frame(AppContext& app, RecordingWriter* writer, std::vector<FrameSubscriber>& subscribers,
                  SilenceWatch& watch, cue::CueListener& listener, const pipeline::Frame& frame,
                  const std::function<void()>& nudge) {
  if (writer) writer->send(frame);
  const auto samples = frame.view();
  listener.hear(samples);
  for (auto& subscriber : subscribers)
    if (subscriber) subscriber(frame);
  emit(app.events, "dictation-level", level_payload(frame));

  auto report_silence = [&] {
    watch.silent = true;
    logging::warn(kTarget, "audio capture: microphone is delivering nothing a voice could be in");
    // The start of the run of zeros, in samples. With 2 s of faint noise followed by zeros, the
    // report comes at total 96,000 with a run of 64,000, so `since` is 32,000 and the page is told
    // 2000 ms.
    const std::uint64_t since = watch.total > watch.zero_run ? watch.total - watch.zero_run : 0;
    emit(app.events, "dictation-silence", silence_payload(true, watch.heard, since * 1000 / 16000));
  };

  if (!samples.empty()) {
    if (watch.silent) {
      for (std::int16_t s : samples) {
        const double magnitude = std::fabs(static_cast<double>(s));
        // One loud sample is enough. Samples are whole numbers, so a magnitude of 33 passes and 32
        // does not. `heard` stays true from here on, which rules out later quiet-window reports
        // and the nudge; a long run of zeros can still be reported.
        if (magnitude >= loud) {
          watch.silent = false;
          watch.heard = true;
          watch.zero_run = 0;
          watch.window_energy = 0;
          watch.window_len = 0;
          emit(app.events, "dictation-silence", silence_payload(false, true, 0));
          return;  // the rest of this frame is skipped, and so is the nudge check
        }
        // Silence has been reported already, so a full window brings no second report and the sums
        // just start over.
        if (watch.window_len + 1 >= quiet_window) {
          watch.window_len = 0;
          watch.window_energy = 0;
        } else {
          watch.window_len += 1;
          watch.window_energy += static_cast<double>(s) * s;
        }
        watch.zero_run = s == 0 ? watch.zero_run + 1 : 0;
        // Stops at the largest value instead of wrapping to 0, which would make a long recording
        // look like a new one.
        if (watch.total != std::numeric_limits<std::uint64_t>::max()) ++watch.total;
      }
    } else {
      for (std::int16_t s : samples) {
        watch.zero_run = s == 0 ? watch.zero_run + 1 : 0;
        if (std::fabs(static_cast<double>(s)) >= loud) watch.heard = true;
        watch.window_energy += static_cast<double>(s) * s;
        watch.window_len += 1;
        if (watch.total != std::numeric_limits<std::uint64_t>::max()) ++watch.total;
        // Zeros count even after a voice was heard, which catches a microphone that is muted or
        // cut off in the middle of a recording. Both limits must be met, so the earliest report
        // comes at 6 s.
        if (watch.total >= digital_silence_total && watch.zero_run >= digital_silence_run) {
          report_silence();
          break;
        }
        if (watch.window_len >= quiet_window) {
          // The root mean square of the window against the threshold: 128,000 samples of magnitude
          // 20 sum to 51,200,000, the mean is 400 and the root 20, below 32.767 and so quiet. Once
          // something was heard this no longer applies, so a pause between sentences is not
          // reported.
          const bool quiet = !watch.heard && std::sqrt(watch.window_energy / static_cast<double>(watch.window_len)) < loud;
          watch.window_energy = 0;
          watch.window_len = 0;
          if (quiet) {
            report_silence();
            break;
          }
        }
      }
    }
  }

  // Once per recording at most. It does not depend on the silence report, and `total` goes on
  // counting in both states.
  if (!watch.nudged && !watch.heard && watch.total >= nudge_at) {
    watch.nudged = true;
    logging::info(kTarget, "audio capture: nothing heard since the start; nudging");
    if (nudge) nudge();
  }
}

}  // namespace audio::capture

namespace audio {

nlohmann::ordered_json RecordingSummary::to_json() const {
  nlohmann::ordered_json out;
  out["id"] = id;
  out["durationMs"] = duration_ms;
  out["sampleCount"] = sample_count;
  out["path"] = path;
  return out;
}

}  // namespace audio
