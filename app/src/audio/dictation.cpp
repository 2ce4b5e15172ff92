/*
 * Takes a dictation from the microphone to a finished recording: a start claims the engine's
 * capture slot, opens a session on the blocking pool and installs it, and a stop or cancel takes
 * it out again. The slot goes from Idle to Opening to Recording under capture_lock, which is
 * released while the device opens, so a cancel can arrive meanwhile and is left as a flag for the
 * start to act on. After a stop, a recording with a cloud provider is marked and handed to a
 * background pass, and retention follows. The level monitor has a slot of its own and gives way to
 * a dictation.
 */
#include "audio/dictation.h"

#include <sys/random.h>

#include <chrono>
#include <cstdlib>
#include <exception>

#include "audio/cue.h"
#include "audio/oneshot.h"
#include "base/context.h"
#include "base/paths.h"
#include "platform/log.h"
#include "platform/runtime.h"
#include "settings/read.h"

namespace audio {

using error::AudioError;
using Kind = AudioError::Kind;

namespace {
constexpr std::string_view kTarget = "murrelet_lib::audio";

// An empty name counts as no choice, so "" and an absent value both go on as nullopt.
std::optional<std::string> device_name(std::optional<std::string> device) {
  if (device && device->empty()) return std::nullopt;
  return device;
}

std::optional<std::string> language_of(const settings::Settings& s) {
  if (s.transcriptionLanguage.empty()) return std::nullopt;
  return s.transcriptionLanguage;
}

// The pass clears the mark when it ends. Without a pass to start nothing would,
// and the engine would count as busy for good (an update could never install).
void start_cloud_pass(AppContext& app, AudioEngine& engine, const std::string& provider, const std::string& id,
                      std::optional<std::string> language) {
  // Copied out of the peers, so the task below calls its own copy even if set_peers replaces them
  // meanwhile.
  auto pass = engine.peers().run_cloud_pass;
  if (!pass) {
    logging::warn(kTarget, "cloud transcription of {} is not available in this build", id);
    engine.clear_cloud_pass(id);
    return;
  }
  // The task outlives this call, so the strings are captured by value; the context is only pointed
  // to and must live until the pass is over.
  AppContext* context = &app;
  runtime::spawn_blocking([pass, context, provider, id, language] { pass(*context, provider, id, language); });
}

// After a stop: recordings retention, sparing the recording just made unless the user keeps none.
void retention_follow_up(AppContext& app, AudioEngine& engine, const std::string& id) {
  const Peers& peers = engine.peers();
  if (peers.is_never_heard && peers.is_never_heard(id)) {
    logging::debug("murrelet_lib::audio", "audio retention: {} heard nothing; not counted yet", id);
    return;
  }
  const settings::Settings current = settings::load_settings(app);
  std::set<std::string> exclusions = retention_exclusions(engine);
  // The stop has already emptied the slot, so the live recording no longer accounts for this id
  // and it has to be added here. With recordingsOff it is spared only while a cloud pass or
  // another transcription still holds it.
  if (!current.recordingsOff) exclusions.insert(id);
  auto dir = audio_data_dir();
  if (!dir) {
    logging::error("murrelet_lib::audio", "audio retention: could not resolve the data directory: {}", dir.error());
    return;
  }
  if (peers.enforce_retention) peers.enforce_retention(*dir, current, exclusions);
}

}  // namespace

// The answer travels back through a oneshot channel on which the caller blocks. Because of that
// wait, `work` may use the caller's locals by reference, as the lambdas below do.
template <class T>
std::expected<T, AudioError> on_blocking_pool(std::function<std::expected<T, AudioError>()> work) {
  auto [sender, receiver] = oneshot::make<std::expected<T, AudioError>>();
  // Behind a shared_ptr the lambda stays copyable, as a std::function requires, even if the sender
  // itself can only be moved.
  auto shared_sender = std::make_shared<oneshot::Sender<std::expected<T, AudioError>>>(std::move(sender));
  runtime::spawn_blocking([work = std::move(work), shared_sender] {
    // Exceptions become an answer here, so they neither escape into the pool's thread nor leave
    // the caller without a reason.
    try {
      shared_sender->send(work());
    } catch (const std::exception& e) {
      shared_sender->send(std::unexpected(AudioError::unknown(e.what())));
    } catch (...) {
      shared_sender->send(std::unexpected(AudioError::unknown("the blocking task failed")));
    }
  });
  // An empty value means that no answer arrived at all, as opposed to an answer that carries an
  // error.
  auto value = receiver.wait();
  if (!value) return std::unexpected(AudioError::unknown("the blocking task ended without an answer"));
  return std::move(*value);
}

// The template's body lives in this source file, so other files can link only against the
// instantiations listed here. Another result type needs its own line.
template std::expected<void, AudioError> on_blocking_pool(std::function<std::expected<void, AudioError>()>);

std::string make_recording_id() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  std::uint32_t random = 0;
  // A failed or short read falls back to the low 32 bits of the steady clock, so an id is made in
  // any case.
  if (getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
    random = static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  // The hex part is padded to eight digits: 1700000000000 ms and the number 0x2a give
  // "1700000000000-0000002a". A clock set before 1970 gives 0 as the first part.
  return fmt::format("{}-{:08x}", ms < 0 ? 0 : ms, random);
}

std::expected<std::filesystem::path, std::string> audio_data_dir() {
  if (const char* env = std::getenv("MURRELET_DATA_DIR"); env && *env) return std::filesystem::path(env);
  return paths::direct_data_dir();
}

// Runs on the pool while the slot is already Opening and leaves the slot alone; dictation_start
// settles it from the result.
std::expected<capture::Session, AudioError> open_recording(AppContext& app, AudioEngine& engine,
                                                           const std::string& id, std::optional<std::string> device) {
  // A level meter left running would hold the microphone beside the dictation.
  engine.stop_monitor();
  auto dir = audio_data_dir();
  if (!dir) return std::unexpected(AudioError::storage(dir.error()));
  const settings::Settings current = settings::load_settings(app);
  capture::StartRequest request;
  // A provider name selects the cloud, an empty one a local model. The model is resolved before
  // the capture starts, so a missing one fails without opening the device.
  if (!current.transcriptionProvider.empty()) {
    request.source = capture::CaptureSource::cloud(current.transcriptionProvider);
  } else {
    // Peers may be left unset, and calling an empty std::function would throw.
    if (!engine.peers().resolve_model_id)
      return std::unexpected(AudioError::unknown(
          "could not resolve a model for the dictation language: speech recognition is not available in this build"));
    auto model = engine.peers().resolve_model_id();
    if (!model)
      return std::unexpected(
          AudioError::unknown("could not resolve a model for the dictation language: " + model.error()));
    request.source = capture::CaptureSource::local(*model);
  }
  request.cell = std::make_shared<cue::MaskCell>(current.dictationSounds ? cue::MaskState::listening()
                                                                         : cue::MaskState::sounds_off());
  request.data_dir = *dir;
  request.id = id;
  request.device = std::move(device);
  request.peers = engine.peers();
  AppContext* context = &app;
  // Loads the settings at each call instead of keeping the value read above. The context must
  // outlive whoever holds this function.
  request.sounds_on = [context] { return settings::load_settings(*context).dictationSounds; };
  // Copied before the request is moved away, because the start cue needs the same cell as the
  // capture.
  const cue::SharedMaskCell cell = request.cell;
  auto session = engine.start_capture(app, std::move(request));
  // Taken before the cue is played, so it marks when the start returned and not when the sound
  // began.
  const auto opened = std::chrono::steady_clock::now();
  if (session && current.dictationSounds) cue::play(cue::Cue::Start, cue::StartCueHook{cell, opened});
  return session;
}

// Works in three steps: claim the slot, open the session without the lock, then settle the slot by
// what happened meanwhile.
std::expected<std::string, AudioError> dictation_start(AppContext& app, AudioEngine& engine,
                                                       std::optional<std::string> device) {
  const auto t0 = std::chrono::steady_clock::now();
  device = device_name(std::move(device));
  // The test mode keeps its hands off the microphone, unless a test brings its
  // own audio devices and asks for them.
  if (e2e::enabled() && !e2e::enabled_for(std::getenv("MURRELET_E2E_AUDIO")))
    return std::unexpected(AudioError::of(Kind::noDevice));
  const std::string id = make_recording_id();
  {
    // The check and the claim share one hold of the lock, so two starts cannot both find the slot
    // Idle.
    std::lock_guard guard(engine.capture_lock);
    if (engine.capture.state != CaptureSlot::State::Idle)
      return std::unexpected(AudioError::of(Kind::alreadyRecording));
    engine.capture = CaptureSlot{CaptureSlot::State::Opening, id, false, nullptr};
  }

  // The pool helper is instantiated for void only, so the session comes back through this local.
  std::optional<capture::Session> opened_session;
  auto opened = on_blocking_pool<void>([&]() -> std::expected<void, AudioError> {
    auto session = open_recording(app, engine, id, device);
    if (!session) return std::unexpected(session.error());
    opened_session.emplace(std::move(*session));
    return {};
  });

  // A default-constructed expected<void> means success, so only the failing branches below assign
  // it.
  std::expected<void, AudioError> outcome;
  std::optional<capture::Session> set_aside;
  {
    std::lock_guard guard(engine.capture_lock);
    // A failed open is looked at before the cancel flag, so a cancelled start whose device was
    // busy answers busy and not discarded.
    if (!opened) {
      engine.capture = CaptureSlot{};
      outcome = std::unexpected(opened.error());
    } else if (engine.capture.state == CaptureSlot::State::Opening && engine.capture.cancelled) {
      // The slot is freed here, while the session is set aside and cancelled only after the lock
      // is released.
      engine.capture = CaptureSlot{};
      outcome = std::unexpected(AudioError::of(Kind::discarded));
      set_aside = std::move(opened_session);
    } else {
      engine.capture = CaptureSlot{CaptureSlot::State::Recording, id, false,
                                   std::make_unique<capture::Session>(std::move(*opened_session))};
    }
  }
  if (set_aside) {
    auto discarded = on_blocking_pool<void>([&]() { return discard_session(app, std::move(*set_aside)); });
    if (!discarded)
      logging::warn(kTarget, "audio capture {}: could not discard after opening: {}", id,
                    discarded.error().message());
  }
  // The time includes discarding the session when a cancel came in.
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  logging::info(kTarget, "dictation_start {}: {} after {} ms", id, outcome ? "recording" : outcome.error().message(),
                elapsed);
  if (!outcome) return std::unexpected(outcome.error());
  return id;
}

// The session leaves the slot first, so a second stop answers notRecording and a new dictation can
// begin while this one is being finished.
std::expected<RecordingSummary, AudioError> dictation_stop(AppContext& app, AudioEngine& engine) {
  auto session = take_session(engine);
  if (!session) return std::unexpected(session.error());
  const std::string id = session->id();
  const std::optional<std::string> provider = session->provider();
  const bool sounds = settings::load_settings(app).dictationSounds;

  std::optional<RecordingSummary> summary;
  auto stopped = on_blocking_pool<void>([&]() -> std::expected<void, AudioError> {
    auto result = session->stop();
    if (!result) return std::unexpected(result.error());
    summary = std::move(*result);
    return {};
  });
  // A failed stop ends here, without cue, cloud pass or retention; the slot is already free.
  if (!stopped) return std::unexpected(stopped.error());
  if (sounds) cue::play(cue::Cue::Stop);

  if (provider) {
    // Marked before the pass is spawned, since a quick pass could otherwise end first and the mark
    // set after it would stay.
    engine.mark_cloud_pass(id);
    const std::optional<std::string> language = language_of(settings::load_settings(app));
    // Storing the language is best effort; the pass receives it directly and starts even when this
    // fails.
    if (auto dir = audio_data_dir(); dir && engine.peers().set_language) {
      if (auto stored = engine.peers().set_language(*dir, id, language); !stored)
        logging::warn(kTarget, "could not record the language for {}: {}", id, stored.error().message());
    }
    start_cloud_pass(app, engine, *provider, id, language);
  }
  // The follow-up holds the engine while it runs; an engine not shared (a test's) runs it here.
  if (auto shared = engine.weak_from_this().lock()) {
    AppContext* context = &app;
    // The capture keeps only the engine alive; the context is a plain pointer and must outlive the
    // task.
    runtime::spawn_blocking([context, shared, id] { retention_follow_up(*context, *shared, id); });
  } else {
    retention_follow_up(app, engine, id);
  }
  // Filled whenever `stopped` succeeded, because the lambda sets it before reporting success.
  return std::move(*summary);
}

std::expected<void, AudioError> dictation_cancel(AppContext& app, AudioEngine& engine) {
  std::optional<capture::Session> live;
  {
    std::lock_guard guard(engine.capture_lock);
    switch (engine.capture.state) {
      case CaptureSlot::State::Opening:
        // There is no session to cancel yet, so this answers success at once and dictation_start
        // discards the session when it opens. Repeating the cancel sets the same flag again.
        engine.capture.cancelled = true;
        return {};
      case CaptureSlot::State::Recording:
        // Moved out before the reset, which destroys whatever session the slot still owns.
        live.emplace(std::move(*engine.capture.session));
        engine.capture = CaptureSlot{};
        break;
      case CaptureSlot::State::Idle: break;
    }
  }
  if (live) return on_blocking_pool<void>([&]() { return discard_session(app, std::move(*live)); });
  // Reached only with an Idle slot, so a live dictation is cancelled ahead of an earlier
  // recording's pass.
  const std::optional<std::string> pass = engine.cloud_pass();
  if (!pass) return std::unexpected(AudioError::of(Kind::notRecording));
  // The mark stays set, so the engine counts as in use until the pass has ended.
  if (engine.peers().cancel_in_flight) engine.peers().cancel_in_flight(*pass);
  return {};
}

std::expected<void, AudioError> dictation_retry_cloud(AppContext& app, AudioEngine& engine,
                                                      const std::string& recording_id) {
  // The retry uses the provider and language set now, whatever the recording was made with.
  const settings::Settings current = settings::load_settings(app);
  if (current.transcriptionProvider.empty())
    return std::unexpected(AudioError::unknown("no cloud provider is configured to retry against"));
  // Answering success would leave the page waiting for a transcript that never comes.
  if (!engine.peers().run_cloud_pass)
    return std::unexpected(AudioError::unknown("cloud transcription is not available in this build of murrelet yet"));
  engine.mark_cloud_pass(recording_id);
  start_cloud_pass(app, engine, current.transcriptionProvider, recording_id, language_of(current));
  return {};
}

void dictation_ready_cue(AppContext& app) {
  if (settings::load_settings(app).dictationSounds) cue::play(cue::Cue::Ready);
}

std::expected<void, AudioError> dictation_monitor_start(AppContext& app, AudioEngine& engine,
                                                        std::optional<std::string> device) {
  device = device_name(std::move(device));
  return on_blocking_pool<void>([&]() -> std::expected<void, AudioError> {
    bool idle = false;
    {
      std::lock_guard guard(engine.capture_lock);
      idle = engine.capture.state == CaptureSlot::State::Idle;
    }
    // Held across stopping the old monitor and starting the new one, so that
    // starts and stops are served one after the other.
    std::lock_guard guard(engine.monitor_lock);
    // While a dictation is opening or recording, the request succeeds without starting a meter.
    if (!idle) return {};
    if (engine.monitor) {
      std::optional<monitor::MonitorSession> old;
      // Emptying the slot first means that a failed start below leaves no stopped monitor in it.
      old.swap(engine.monitor);
      old->stop();
    }
    auto started = monitor::start(app, device);
    if (!started) return std::unexpected(started.error());
    engine.monitor.emplace(std::move(*started));
    return {};
  });
}

std::expected<void, AudioError> dictation_monitor_stop(AudioEngine& engine) {
  // Stopping can wait on the device, hence the pool. With no monitor running it succeeds as well.
  return on_blocking_pool<void>([&]() -> std::expected<void, AudioError> {
    engine.stop_monitor();
    return {};
  });
}

}  // namespace audio
