/*
 * Joins the audio engine to the subsystems it uses but does not include. peers() returns a set of
 * callbacks the engine calls to open a recording writer, start recognition, run a cloud pass or
 * cancel one; install_recording_users() goes the other way and lets the recordings ask the engine
 * what it holds. Captured frames leave by two routes, the Writer adapter to disk and the
 * FrameSubscriber to live recognition, where a MaskGate applies the start-cue mask. The engine is
 * constructed from the peers, so peers() comes first and install_recording_users() follows once
 * app.audio is set.
 */
#include "core/audio_links.h"

#include <memory>
#include <utility>

#include "audio/cue_detect.h"
#include "audio/engine.h"
#include "base/context.h"
#include "platform/log.h"
#include "recordings/files.h"
#include "recordings/in_use.h"
#include "recordings/retention.h"
#include "recordings/store.h"
#include "recordings/writer.h"
#include "transcribe/entry.h"
#include "transcribe/retranscribe.h"
#include "writing/in_flight.h"

namespace audio_links {
namespace {

namespace rec = audio::recording;
using audio::error::AudioError;

// The capture's handle on a recordings writer thread.
class Writer final : public audio::RecordingWriter {
 public:
  explicit Writer(rec::WriterHandle handle) : handle_(std::move(handle)) {}

  // Reduces the handle's result to yes or no: false tells the capture that the frame was not
  // accepted, and the reason stays behind here.
  bool send(const audio::pipeline::Frame& frame) override { return handle_.send(frame).has_value(); }
  void keep_cue_span(std::optional<audio::cue::CueSpan> span) override { handle_.keep_cue_span(span); }
  void note_loss(std::uint64_t at_ms, std::uint64_t length_ms) override { handle_.note_loss({at_ms, length_ms}); }

  // Closes the recording with status completed, in contrast to cancel(). An error goes to the
  // engine unchanged.
  std::expected<audio::RecordingSummary, AudioError> finalize_completed() override {
    auto done = handle_.finalize(rec::RecordingStatus::completed);
    if (!done) return std::unexpected(done.error());
    // The writer has logged lost audio at ERROR already; the answer keeps its shape.
    return audio::RecordingSummary{done->id, done->durationMs, done->sampleCount, done->path};
  }

  std::expected<void, AudioError> cancel() override { return handle_.cancel(); }

 private:
  rec::WriterHandle handle_;
};

// The start-cue mask of a capture, as live recognition reads it.
class MaskGate final : public transcribe::session::CueGate {
 public:
  // Members are initialised in declaration order, so cell_ copies the cell before mask_ takes it
  // by move. Declaring mask_ first would leave cell_ copying from a moved-from cell.
  explicit MaskGate(audio::cue::SharedMaskCell cell) : cell_(cell), mask_(std::move(cell)) {}
  std::optional<audio::pipeline::Frame> apply(const audio::pipeline::Frame& frame) override { return mask_.apply(frame); }
  void settle_if_undecided() override {
    // Settling with nullopt decides that there is no cue span to mask. A null cell is allowed and
    // leaves nothing to settle.
    if (cell_) cell_->settle(std::nullopt);
  }

 private:
  audio::cue::SharedMaskCell cell_;
  audio::cue::CueMask mask_;
};

}  // namespace

// A neighbour that is not part of this build leaves its entry empty: a dictation
// then fails with a message that says what is missing instead of pretending.
audio::Peers peers(AppContext& app) {
  audio::Peers peers;
  peers.spawn_writer = [](AppContext& app, const audio::Peers::path& data_dir, const std::string& id,
                          std::uint64_t started_at_ms, const std::optional<std::string>& source)
      -> std::expected<std::unique_ptr<audio::RecordingWriter>, AudioError> {
    auto handle = rec::spawn(app, data_dir, id, started_at_ms, source);
    if (!handle) return std::unexpected(handle.error());
    // The handle moves into a heap-allocated Writer, so the engine owns it through the
    // RecordingWriter interface alone.
    return std::make_unique<Writer>(std::move(*handle));
  };
  peers.set_language = [](const audio::Peers::path& data_dir, const std::string& id, std::optional<std::string> language) {
    return rec::set_language(data_dir, id, std::move(language));
  };
  peers.remove_recording = [](const audio::Peers::path& data_dir, const std::string& id) {
    return rec::discard(data_dir, id);
  };
  peers.note_never_heard = [](const std::string& id) { rec::note_never_heard(id); };
  peers.is_never_heard = [](const std::string& id) { return rec::is_never_heard(id); };
  // The result is dropped on purpose: the engine gets no word of how the retention pass went.
  peers.enforce_retention = [](const audio::Peers::path& data_dir, const settings::Settings& settings,
                               const std::set<std::string>& exclusions) {
    (void)rec::enforce_retention_from_settings(data_dir, settings, exclusions);
  };
  peers.resolve_model_id = []() -> std::expected<std::string, std::string> {
    auto id = transcribe::resolve_model_id();
    // The engine takes this error as plain text, so the typed transcription error is turned into
    // its display form here.
    if (!id) return std::unexpected(transcribe::error::display(id.error()));
    return std::move(*id);
  };
  peers.start_recognition = [](AppContext& app, const audio::Peers::path& data_dir, const std::string& model_id,
                               const std::string& id,
                               audio::cue::SharedMaskCell cell) -> std::expected<audio::FrameSubscriber, std::string> {
    // The gate gets the same mask cell the engine passed in, so recognition follows what is
    // decided there about the cue.
    auto sender = transcribe::start_recognition(app, data_dir, model_id, id, std::make_shared<MaskGate>(std::move(cell)));
    if (!sender) return std::unexpected(sender.error());
    // The capture drops its subscriber when its audio ends, which closes recognition's input.
    auto shared = std::make_shared<transcribe::session::FrameSender>(std::move(*sender));
    // Copies of this subscriber share one sender, which is destroyed with the last of them; a copy
    // kept elsewhere would hold recognition's input open.
    return audio::FrameSubscriber([shared](const audio::pipeline::Frame& frame) { return shared->try_send(frame); });
  };
  peers.run_cloud_pass = [](AppContext& app, const std::string& provider, const std::string& id,
                            std::optional<std::string> language) {
    transcribe::run_cloud_pass(app, provider, id, std::move(language));
  };
  peers.retranscribing = [] { return transcribe::retranscribe::in_progress(); };
  // Holds the context by reference, so app must outlive the returned peers. The registry is looked
  // up at each call, so it may be set after peers() has run; while it is null, cancelling does
  // nothing.
  peers.cancel_in_flight = [&app](const std::string& pass) {
    if (app.in_flight) app.in_flight->cancel(pass);
  };
  return peers;
}

// Copies app.audio as it is now. If it is still null, the weak pointer can never be locked and
// both hooks report nothing in use, even if an engine is assigned later.
void install_recording_users(AppContext& app) {
  // The engine lives for the whole process; the hooks hold only a weak reference.
  std::weak_ptr<audio::AudioEngine> engine = app.audio;
  // An engine that is gone answers success with an empty id, not an error, since no capture can be
  // live without it. The locked pointer keeps the engine alive until the call returns.
  audio::set_live_capture_hook([engine]() -> std::expected<std::optional<std::string>, std::string> {
    auto held = engine.lock();
    if (!held) return std::optional<std::string>{};
    return held->live_recording_id();
  });
  audio::set_cloud_pass_hook([engine]() -> std::expected<std::optional<std::string>, std::string> {
    auto held = engine.lock();
    if (!held) return std::optional<std::string>{};
    return held->cloud_pass();
  });
}

}  // namespace audio_links
