#pragma once
// Transcribing a stored recording again: on this device with the resident
// recogniser when it was made here, else by the cloud provider that made it.
// The command only checks and starts the job; "recording-retranscribed" tells
// the outcome.
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "transcribe/cloud.h"
#include "transcribe/error.h"
#include "transcribe/links.h"
#include "transcribe/resident.h"
#include "writing/in_flight.h"
#include "writing/provider_error.h"

namespace transcribe::retranscribe {

// heardLess: the new text has fewer words than the stored transcript, which is
// kept; a pass that missed words never silently replaces a fuller transcript.
enum class Outcome { transcribed, unchanged, nothingHeard, heardLess, failed };
std::string json_name(Outcome outcome);  // "transcribed", …
std::string log_name(Outcome outcome);   // "Transcribed", …

// The error answer of the command: {"detail":…,"kind":"unknown"|"storage"}.
struct RequestError {
  std::string kind;  // "unknown" or "storage"
  std::string detail;
  bool operator==(const RequestError&) const = default;
};
nlohmann::json to_json(const RequestError& error);

// What the job needs beyond its links.
struct Context {
  Links links;
  std::expected<std::filesystem::path, std::string> data_dir;
  std::shared_ptr<resident::ResidentModel> resident;
  std::shared_ptr<providers::InFlight> in_flight;
  std::string model_id_for_local;  // empty: resolve from the catalogue
  std::chrono::milliseconds model_wait{120'000};
  cloud::Options cloud;
};

// Checks the request and starts the job; answers at once.
std::expected<void, RequestError> retranscribe_recording(std::shared_ptr<Context> context,
                                                         const std::string& recording_id);

// The recording heard as the live session hears a dictation: fed frame by
// frame, each utterance decoded in order, then what the end leaves open and a
// last word the stop cut off; the texts joined by single spaces.
std::expected<std::string, TranscribeError> transcribe_locally(const Context& context,
                                                               const std::filesystem::path& data_dir,
                                                               const std::string& recording_id);

// The outcome of a new text against the stored transcript, and what to store.
std::pair<Outcome, std::optional<std::string>> settle_text(const std::string& text,
                                                           const std::optional<std::string>& stored);

void finish(const Context& context, const std::filesystem::path& data_dir, const std::string& recording_id,
            const std::string& text);
void fail(const Context& context, const std::string& recording_id, std::optional<nlohmann::json> error);
void done(const std::string& recording_id);
// The recordings being transcribed again now (a copy).
std::set<std::string> in_progress();

}  // namespace transcribe::retranscribe
