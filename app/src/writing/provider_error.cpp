/*
 * Converts a ProviderError to JSON, to log text and back from JSON, using one table of names
 * indexed by the numeric value of Kind. has_detail and has_status decide which fields are written
 * and which are required on reading, so the writers and from_json agree on the shape of each kind.
 * A detail set on a kind that carries none is left out.
 */
#include "writing/provider_error.h"

#include <array>

#include <fmt/format.h>

#include "base/quoted.h"

namespace providers {
namespace {

struct Names {
  std::string_view kind;
  std::string_view variant;
};

// Entries must stand in the order of Kind: lookups index by its value, and from_json turns a
// position back into a Kind. A kind added to the enum needs its row and a larger array size, or
// the lookup runs past the end.
constexpr std::array<Names, 16> kNames = {{
    {"unknownProvider", "UnknownProvider"},
    {"noKey", "NoKey"},
    {"badKey", "BadKey"},
    {"rateLimited", "RateLimited"},
    {"modelUnavailable", "ModelUnavailable"},
    {"refused", "Refused"},
    {"unreachable", "Unreachable"},
    {"badResponse", "BadResponse"},
    {"truncated", "Truncated"},
    {"cancelled", "Cancelled"},
    {"noTranscriptionEndpoint", "NoTranscriptionEndpoint"},
    {"recordingUnavailable", "RecordingUnavailable"},
    {"tooLarge", "TooLarge"},
    {"localFailed", "LocalFailed"},
    {"localModelLoadFailed", "LocalModelLoadFailed"},
    {"tooLong", "TooLong"},
}};

}  // namespace

std::string_view kind_name(ProviderError::Kind kind) { return kNames[static_cast<std::size_t>(kind)].kind; }
std::string_view variant_name(ProviderError::Kind kind) { return kNames[static_cast<std::size_t>(kind)].variant; }

bool ProviderError::has_detail() const {
  switch (kind) {
    case Kind::ModelUnavailable:
    case Kind::Refused:
    case Kind::Unreachable:
    case Kind::BadResponse:
    case Kind::Truncated:
    case Kind::RecordingUnavailable:
    case Kind::TooLarge:
    case Kind::LocalFailed:
    case Kind::LocalModelLoadFailed:
    case Kind::TooLong:
      return true;
    // A new kind that carries a detail must be listed above, or its detail is dropped from JSON
    // and log alike.
    default:
      return false;
  }
}

nlohmann::ordered_json ProviderError::to_json() const {
  // ordered_json keeps insertion order, so the order of these assignments is the order of the
  // output.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (has_detail()) out["detail"] = detail;
  out["kind"] = kind_name(kind);
  if (has_status()) out["status"] = status;
  return out;
}

void ProviderError::flatten_into(nlohmann::ordered_json& record) const {
  record["kind"] = kind_name(kind);
  if (has_status()) record["status"] = status;
  if (has_detail()) record["detail"] = detail;
}

std::optional<ProviderError> ProviderError::from_json(const nlohmann::ordered_json& value) {
  if (!value.is_object()) return std::nullopt;
  auto kind_it = value.find("kind");
  if (kind_it == value.end() || !kind_it->is_string()) return std::nullopt;
  const auto& name = kind_it->get_ref<const std::string&>();
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i].kind != name) continue;
    ProviderError error{static_cast<Kind>(i), {}, 0};
    if (error.has_detail()) {
      auto d = value.find("detail");
      if (d == value.end() || !d->is_string()) return std::nullopt;
      error.detail = d->get<std::string>();
    }
    if (error.has_status()) {
      auto s = value.find("status");
      // The range is checked before narrowing, so 70000 is refused instead of wrapping to 4464.
      // Negative and fractional numbers fail the unsigned test.
      if (s == value.end() || !s->is_number_unsigned() || s->get<std::uint64_t>() > 0xFFFF) return std::nullopt;
      error.status = static_cast<std::uint16_t>(s->get<std::uint64_t>());
    }
    return error;
  }
  return std::nullopt;
}

std::string ProviderError::debug() const {
  // Tested first because Refused has a detail as well, and the next branch would leave out its
  // status.
  if (has_status()) return fmt::format("{} {{ status: {}, detail: {} }}", variant_name(kind), status, quoting::quoted(detail));
  if (has_detail()) return fmt::format("{} {{ detail: {} }}", variant_name(kind), quoting::quoted(detail));
  return std::string(variant_name(kind));
}

}  // namespace providers
