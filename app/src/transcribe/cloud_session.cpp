/*
 * Carries one cloud transcription from upload to the last page event. The pass is handed to a
 * blocking task, which gets the transcript, logs the outcome, frees the registry entry, stores the
 * text, sends the events and finally applies retention. The event list and the log wording are
 * both worked out from the same result, so they agree on what counts as blank, cancelled or
 * failed. Nothing is returned to the caller: the outcome shows only in the log, the stored
 * transcript and the events.
 */
#include "transcribe/cloud_session.h"

#include <chrono>

#include "platform/log.h"
#include "platform/runtime.h"
#include "transcribe/session.h"
#include "transcribe/text.h"

namespace transcribe::cloud_session {
namespace {
constexpr std::string_view kLog = "murrelet_lib::transcribe::cloud_session";
using Kind = ProviderError::Kind;  // UnknownProvider, NoKey, …
}

// Each branch ends with exactly one Complete, so the page can rely on it as the end of the pass.
// The whole transcript counts as one utterance: " hi " gives Text "hi" and Complete{1, false},
// while "  " gives Complete{0, false} alone.
std::vector<PlannedEvent> plan_events(const PassResult& result) {
  if (result) {
    auto trimmed = text::trim(*result);
    if (trimmed.empty()) return {Complete{0, false}};
    return {Text{std::string(trimmed)}, Complete{1, false}};
  }
  // A cancel is not shown as a failure, so the page gets no Failed event, only a Complete with the
  // cancelled flag set.
  if (result.error().kind == Kind::Cancelled) return {Complete{0, true}};
  return {Failed{result.error()}, Complete{0, false}};
}

std::string outcome_summary(const PassResult& result) {
  if (result) return text::is_blank(*result) ? "succeeded, nothing to transcribe" : "succeeded";
  switch (result.error().kind) {
    case Kind::Cancelled: return "cancelled";
    case Kind::UnknownProvider: return "failed, unknown provider";
    case Kind::NoKey: return "failed, no key";
    case Kind::BadKey: return "failed, bad key";
    case Kind::RateLimited: return "failed, rate limited";
    case Kind::ModelUnavailable: return "failed, model unavailable";
    // Integer division keeps only the status class: 503 / 100 is 5, which reads "failed, http
    // 5xx".
    case Kind::Refused: return fmt::format("failed, http {}xx", result.error().status / 100);
    case Kind::Unreachable: return "failed, unreachable";
    case Kind::BadResponse: return "failed, bad response";
    case Kind::Truncated: return "failed, reply cut short";
    case Kind::NoTranscriptionEndpoint: return "failed, no transcription endpoint";
    case Kind::RecordingUnavailable: return "failed, recording unavailable";
    case Kind::TooLarge: return "failed, too large";
    case Kind::LocalFailed: return "failed, on this device";
    case Kind::LocalModelLoadFailed: return "failed, local model would not load";
    case Kind::TooLong: return "failed, too long on this device";
  }
  return "failed";
}

nlohmann::ordered_json failed_payload(const ProviderError& error, const std::string& recording_id) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  error.flatten_into(out);
  out["recordingId"] = recording_id;
  return out;
}

void run_blocking(const Pass& pass) {
  logging::info(kLog, "cloud transcription {}: starting via {}", pass.recording_id, pass.provider_id);
  const auto started = std::chrono::steady_clock::now();
  // The recording id is given twice, as the recording to read and as the pass id, so cancelling
  // the recording id cancels this pass. in_flight is dereferenced here and must not be null.
  PassResult result = cloud::transcribe_recording(pass.links, pass.data_dir, *pass.in_flight, pass.provider_id,
                                                  pass.recording_id, pass.recording_id, pass.language, pass.cloud);
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  // Decides the log level and also the retention step at the end, which a real failure skips.
  const bool calm = result || result.error().kind == Kind::Cancelled;
  const auto line = fmt::format("cloud transcription {}: {} via {} in {:.1f}s", pass.recording_id,
                                outcome_summary(result), pass.provider_id, took.count());
  if (calm)
    logging::info(kLog, "{}", line);
  else
    logging::warn(kLog, "{}", line);
  // Runs for success, failure and cancel alike, before the page hears that the pass has ended.
  pass.in_flight->release(pass.recording_id);
  if (pass.links.clear_cloud_pass) pass.links.clear_cloud_pass(pass.recording_id);

  if (result && pass.data_dir) {
    auto trimmed = text::trim(*result);
    // A blank transcript is stored as nullopt, not as an empty string. Failed and cancelled passes
    // never get here, so an earlier transcript stays. A failed save is only logged and the events
    // still go out.
    std::optional<std::string> stored;
    if (!trimmed.empty()) stored = std::string(trimmed);
    if (auto saved = pass.links.set_transcript(*pass.data_dir, pass.recording_id, stored); !saved)
      logging::warn(kLog, "could not record the transcript for {}: {}", pass.recording_id, saved.error());
  }

  // All three events take the page's one ordered path, so completion never
  // overtakes the text it completes.
  for (const auto& event : plan_events(result)) {
    if (auto* text = std::get_if<Text>(&event)) {
      pass.links.to_page("dictation-text", session::to_json(session::TextPayload{text->text, 0, pass.recording_id}));
    } else if (auto* failed = std::get_if<Failed>(&event)) {
      pass.links.to_page("dictation-failed", failed_payload(failed->error, pass.recording_id));
    } else if (auto* complete = std::get_if<Complete>(&event)) {
      // Without a data folder the && stops early, so nothing is dropped and the page is told so.
      bool dropped = pass.data_dir && pass.links.drop_if_nothing_heard(*pass.data_dir, pass.recording_id,
                                                                        complete->utterance_count, complete->cancelled);
      pass.links.to_page("dictation-complete",
                         session::to_json(session::CompletePayload{pass.recording_id, complete->utterance_count,
                                                                   complete->cancelled, dropped}));
    }
  }

  // Comes last, after the transcript is stored and the events are sent. Both callbacks are tested
  // before use because a link may be unset.
  if (calm && pass.links.recordings_off && pass.links.recordings_off() && pass.links.apply_recordings_retention) {
    auto removed = pass.links.apply_recordings_retention();
    if (!removed) logging::warn(kLog, "could not remove {} after its cloud pass: {}", pass.recording_id, removed.error());
  }
}

void run(Pass pass) {
  // The closure owns the pass, so the caller's arguments may go away as soon as run returns.
  runtime::spawn_blocking([pass = std::move(pass)] { run_blocking(pass); });
}

}  // namespace transcribe::cloud_session
