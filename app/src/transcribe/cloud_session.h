#pragma once
// The cloud dictation pass: after a dictation with a cloud source stops (or is
// retried), the recording goes to the provider, its transcript is stored, and
// the page hears the same events a dictation on this device sends.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "transcribe/cloud.h"
#include "transcribe/links.h"
#include "writing/in_flight.h"
#include "writing/provider_error.h"

namespace transcribe::cloud_session {

using providers::ProviderError;
using PassResult = std::expected<std::string, ProviderError>;

struct Text {
  std::string text;
};
struct Failed {
  ProviderError error;
};
struct Complete {
  std::uint32_t utterance_count = 0;
  bool cancelled = false;
};
using PlannedEvent = std::variant<Text, Failed, Complete>;

std::vector<PlannedEvent> plan_events(const PassResult& result);
std::string outcome_summary(const PassResult& result);
// The error's own keys, then "recordingId".
nlohmann::ordered_json failed_payload(const ProviderError& error, const std::string& recording_id);

struct Pass {
  Links links;
  std::expected<std::filesystem::path, std::string> data_dir;
  std::shared_ptr<providers::InFlight> in_flight;
  std::string provider_id;
  std::string recording_id;
  std::optional<std::string> language;
  cloud::Options cloud;
};

// Runs the whole pass on the calling thread.
void run_blocking(const Pass& pass);
// Starts the pass as a task of its own; nothing waits for it.
void run(Pass pass);

}  // namespace transcribe::cloud_session
