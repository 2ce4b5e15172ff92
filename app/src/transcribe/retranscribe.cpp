/*
 * Runs a stored recording through recognition again and settles the result against the transcript
 * it already has. retranscribe_recording checks the request, claims the id in a process-wide set
 * and starts one background job, local or cloud. Either job ends in finish, which lets settle_text
 * decide whether to store the new text, or in fail. Both take the id out of the set before they
 * send the page its event. The set is guarded by one mutex, which is held only for the set
 * operation itself, not during recognition.
 */
#include "transcribe/retranscribe.h"

#include <mutex>

#include "base/audio_frame.h"
#include "platform/log.h"
#include "platform/runtime.h"
#include "transcribe/text.h"
#include "transcribe/vad.h"

namespace transcribe::retranscribe {
namespace {

constexpr std::string_view kLog = "murrelet_lib::transcribe::retranscribe";

// Guards running(); code that touches the set takes this lock first.
std::mutex& running_lock() {
  static std::mutex lock;
  return lock;
}
std::set<std::string>& running() {
  static std::set<std::string> ids;
  return ids;
}

// The ordered object keeps the keys in the order they are added. Without an error the key is left
// out, not sent as null.
nlohmann::ordered_json payload(const std::string& id, Outcome outcome, const std::optional<nlohmann::json>& error) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["recordingId"] = id;
  out["outcome"] = json_name(outcome);
  if (error) out["error"] = nlohmann::ordered_json(*error);
  return out;
}

}  // namespace

std::string json_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::transcribed: return "transcribed";
    case Outcome::unchanged: return "unchanged";
    case Outcome::nothingHeard: return "nothingHeard";
    case Outcome::heardLess: return "heardLess";
    case Outcome::failed: return "failed";
  }
  // Reached only by a value outside the enum; with no default case, a compiler can warn when a new
  // outcome is not handled above.
  return "failed";
}

std::string log_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::transcribed: return "Transcribed";
    case Outcome::unchanged: return "Unchanged";
    case Outcome::nothingHeard: return "NothingHeard";
    case Outcome::heardLess: return "HeardLess";
    case Outcome::failed: return "Failed";
  }
  return "Failed";
}

nlohmann::json to_json(const RequestError& error) {
  return nlohmann::json{{"kind", error.kind}, {"detail", error.detail}};
}

// The order of the checks decides: blank text, no stored transcript, same text, fewer words, and
// only then a replacement. With "hello world one" stored, "one" gives heardLess (3 words against
// 1), while "hello world two" has as many words and replaces it. A text to store comes back only
// with transcribed.
std::pair<Outcome, std::optional<std::string>> settle_text(const std::string& text,
                                                           const std::optional<std::string>& stored) {
  auto trimmed = text::trim(text);
  if (trimmed.empty()) return {Outcome::nothingHeard, std::nullopt};
  if (!stored) return {Outcome::transcribed, std::string(trimmed)};
  // Both sides are trimmed, so a stored " hello world\n" equals a new "hello world" and nothing is
  // rewritten.
  const auto kept = text::trim(*stored);
  if (kept == trimmed) return {Outcome::unchanged, std::nullopt};
  if (text::count_words(kept) > text::count_words(trimmed)) return {Outcome::heardLess, std::nullopt};
  return {Outcome::transcribed, std::string(trimmed)};
}

void done(const std::string& recording_id) {
  std::lock_guard guard(running_lock());
  running().erase(recording_id);
}

std::set<std::string> in_progress() {
  std::lock_guard guard(running_lock());
  // The copy is made before the guard unlocks, so the caller can read it without the lock.
  return running();
}

void fail(const Context& context, const std::string& recording_id, std::optional<nlohmann::json> error) {
  logging::warn(kLog, "retranscribe {}: failed", recording_id);
  // Before the event: a page that asks again as soon as it hears of the failure would otherwise
  // find the id still claimed, and its request would start nothing.
  done(recording_id);
  context.links.to_page("recording-retranscribed", payload(recording_id, Outcome::failed, error));
}

void finish(const Context& context, const std::filesystem::path& data_dir, const std::string& recording_id,
            const std::string& text) {
  std::optional<std::string> stored;
  if (auto current = context.links.transcript(data_dir, recording_id)) stored = std::move(*current);
  auto [outcome, to_store] = settle_text(text, stored);
  if (outcome == Outcome::transcribed) {
    // A failed save is reported as failed with no error attached. The return keeps this to one
    // event per job.
    if (auto saved = context.links.set_transcript(data_dir, recording_id, to_store); !saved) {
      logging::warn(kLog, "could not record the new transcript for {}: {}", recording_id, saved.error());
      fail(context, recording_id, std::nullopt);
      return;
    }
  }
  logging::info(kLog, "retranscribe {}: {}", recording_id, log_name(outcome));
  done(recording_id);
  context.links.to_page("recording-retranscribed", payload(recording_id, outcome, std::nullopt));
}

std::expected<std::string, TranscribeError> transcribe_locally(const Context& context,
                                                               const std::filesystem::path& data_dir,
                                                               const std::string& recording_id) {
  std::string model_id = context.model_id_for_local;
  // With no id set, the model is the one resolved for English.
  if (model_id.empty()) {
    auto resolved = resolve_model_id(settings::DictationLanguage::english);
    if (!resolved) return std::unexpected(resolved.error());
    model_id = *resolved;
  }
  auto samples = context.links.load_samples(data_dir, recording_id);
  if (!samples) return std::unexpected(TranscribeError::unknown(samples.error()));
  // Masked before the samples are cut into frames, so the segmenter gets the masked audio.
  context.links.mask_recording(*samples, context.links.cue_span(data_dir, recording_id));

  // Blocks this worker for up to model_wait, two minutes by default. The model is requested only
  // after the samples were read, so an unreadable recording does not cause a load.
  auto answer = context.resident->acquire_async(data_dir, model_id).receive_for(context.model_wait);
  auto* got = std::get_if<resident::Answer>(&answer);
  // No answer in time is not_ready; an answer that holds an error is passed on as it is.
  if (!got) return std::unexpected(TranscribeError::not_ready());
  if (!*got) return std::unexpected(got->error());
  resident::SharedRecognizer recognizer = **got;
  // Released on every path from here on.
  struct Release {
    // References, so recognizer must be declared before release: locals are destroyed in reverse
    // order, and the pointer is still valid when the destructor hands it back.
    const Context& context;
    const resident::SharedRecognizer& recognizer;
    ~Release() { context.resident->release(recognizer); }
  } release{context, recognizer};

  auto segmenter = vad::UtteranceSegmenter::create_tuned(data_dir, vad::SegmenterTuning::standard());
  if (!segmenter) return std::unexpected(segmenter.error());
  auto& cutter = **segmenter;
  std::string joined;
  std::optional<TranscribeError> failure;
  // The parameter context hides the job's Context here; when it is set, the utterance is decoded
  // with transcribe_after.
  auto hear = [&](std::span<const std::int16_t> utterance, std::optional<std::size_t> context) {
    // One push can yield several utterances; after the first failure the rest are skipped and that
    // first error is kept.
    if (failure) return;
    auto text = context ? recognizer->transcribe_after(utterance, *context) : recognizer->transcribe(utterance);
    if (!text) failure = text.error();
    else text::append_utterance(joined, *text);
  };
  const std::span<const std::int16_t> all(*samples);
  // The last frame may be short: with frames of 800 samples, 2,000 samples would be pushed as 800,
  // 800 and 400.
  for (std::size_t at = 0; at < all.size() && !failure; at += audio::pipeline::frame_samples)
    for (auto& utterance : cutter.push(all.subspan(at, std::min(audio::pipeline::frame_samples, all.size() - at))))
      hear(utterance, std::nullopt);
  // Flush comes before the trailing word, so the joined text keeps the spoken order.
  for (auto& utterance : cutter.flush()) hear(utterance, std::nullopt);
  if (auto word = cutter.take_trailing_word()) hear(word->samples, word->context);
  if (failure) return std::unexpected(*failure);
  return joined;
}

// Refusals are returned to the caller and send no event. The shared context is captured by the
// job, which runs on after this returns.
std::expected<void, RequestError> retranscribe_recording(std::shared_ptr<Context> context,
                                                         const std::string& recording_id) {
  if (!valid_recording_id(recording_id)) return std::unexpected(RequestError{"unknown", "not a recording id: " + recording_id});
  // The hook may be unset; calling an empty std::function would throw, so it is tested first.
  if (context->links.audio_is_using && context->links.audio_is_using(recording_id))
    return std::unexpected(RequestError{"unknown", "this dictation is still being transcribed"});
  if (!context->data_dir) return std::unexpected(RequestError{"storage", context->data_dir.error()});
  const std::filesystem::path data_dir = *context->data_dir;
  std::optional<RecordingRow> row;
  for (auto& r : context->links.list_recordings(data_dir))
    if (r.id == recording_id) {
      row = std::move(r);
      break;
    }
  if (!row) return std::unexpected(RequestError{"unknown", "no such dictation"});
  {
    // Checking and claiming happen in one insert under the lock, so of two quick requests only one
    // starts a job. The block ends the lock before the job is spawned.
    std::lock_guard guard(running_lock());
    // A job for this recording is under way; its event is the only one the page gets.
    if (!running().insert(recording_id).second) return {};
  }
  if (!row->source) {
    runtime::spawn_blocking([context, data_dir, recording_id] {
      try {
        auto text = transcribe_locally(*context, data_dir, recording_id);
        if (text)
          finish(*context, data_dir, recording_id, *text);
        else
          fail(*context, recording_id, error::to_sorted_json(text.error()));
      } catch (const std::exception& e) {
        // The recording must never stay marked as running.
        fail(*context, recording_id, error::to_sorted_json(TranscribeError::unknown(e.what())));
      }
    });
  } else {
    // The provider and language are copied out of the row, which is gone by the time the job may
    // run.
    runtime::spawn_blocking([context, data_dir, recording_id, provider = *row->source, language = row->language] {
      const std::string pass = "retranscribe:" + recording_id;
      try {
        auto text = cloud::transcribe_recording(context->links, data_dir, *context->in_flight, provider, recording_id,
                                                pass, language, context->cloud);
        // Released before finish or fail, so the pass is no longer in flight when the page gets
        // the event.
        context->in_flight->release(pass);
        if (text)
          finish(*context, data_dir, recording_id, *text);
        else
          fail(*context, recording_id, nlohmann::json(text.error().to_json()));
      } catch (const std::exception& e) {
        context->in_flight->release(pass);
        // Wrapped as a provider error, so the page gets the same shape as for other cloud
        // failures.
        fail(*context, recording_id, nlohmann::json(providers::ProviderError::unreachable(e.what()).to_json()));
      }
    });
  }
  return {};
}

}  // namespace transcribe::retranscribe
