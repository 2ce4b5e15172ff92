#pragma once
// The one error of text completion, cloud and local, and of cloud
// transcription: a closed list of kinds the page words its own notices for.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace providers {

struct ProviderError {
  enum class Kind {
    UnknownProvider,
    NoKey,
    BadKey,
    RateLimited,
    ModelUnavailable,
    Refused,
    Unreachable,
    BadResponse,
    Truncated,
    Cancelled,
    NoTranscriptionEndpoint,
    RecordingUnavailable,
    TooLarge,
    LocalFailed,
    LocalModelLoadFailed,
    TooLong,
  };

  Kind kind = Kind::BadResponse;
  std::string detail;        // for the kinds that carry one (has_detail)
  std::uint16_t status = 0;  // Refused only

  static ProviderError unknown_provider() { return {Kind::UnknownProvider, {}, 0}; }
  static ProviderError no_key() { return {Kind::NoKey, {}, 0}; }
  static ProviderError bad_key() { return {Kind::BadKey, {}, 0}; }
  static ProviderError rate_limited() { return {Kind::RateLimited, {}, 0}; }
  static ProviderError model_unavailable(std::string detail) { return {Kind::ModelUnavailable, std::move(detail), 0}; }
  static ProviderError refused(std::uint16_t status, std::string detail) {
    return {Kind::Refused, std::move(detail), status};
  }
  static ProviderError unreachable(std::string detail) { return {Kind::Unreachable, std::move(detail), 0}; }
  static ProviderError bad_response(std::string detail) { return {Kind::BadResponse, std::move(detail), 0}; }
  static ProviderError truncated(std::string detail) { return {Kind::Truncated, std::move(detail), 0}; }
  static ProviderError cancelled() { return {Kind::Cancelled, {}, 0}; }
  static ProviderError no_transcription_endpoint() { return {Kind::NoTranscriptionEndpoint, {}, 0}; }
  static ProviderError recording_unavailable(std::string detail) {
    return {Kind::RecordingUnavailable, std::move(detail), 0};
  }
  static ProviderError too_large(std::string detail) { return {Kind::TooLarge, std::move(detail), 0}; }
  static ProviderError local_failed(std::string detail) { return {Kind::LocalFailed, std::move(detail), 0}; }
  static ProviderError local_model_load_failed(std::string detail) {
    return {Kind::LocalModelLoadFailed, std::move(detail), 0};
  }
  static ProviderError too_long(std::string detail) { return {Kind::TooLong, std::move(detail), 0}; }

  bool has_detail() const;
  bool has_status() const { return kind == Kind::Refused; }

  // The command error the page's call is rejected with: keys in sorted order
  // ("detail", "kind", "status").
  nlohmann::ordered_json to_json() const;
  // The same fields for a record that carries them beside its own: "kind",
  // "status", "detail".
  void flatten_into(nlohmann::ordered_json& record) const;
  // A command error read back (tests, and callers that hand one on); fails on
  // an unknown kind or a missing field.
  static std::optional<ProviderError> from_json(const nlohmann::ordered_json& value);

  // For log lines: `Refused { status: 503, detail: "…" }`.
  std::string debug() const;

  bool operator==(const ProviderError&) const = default;
};

// "unknownProvider", "noKey", …
std::string_view kind_name(ProviderError::Kind kind);
// `UnknownProvider`, `NoKey`, … as the log writes them.
std::string_view variant_name(ProviderError::Kind kind);

}  // namespace providers
