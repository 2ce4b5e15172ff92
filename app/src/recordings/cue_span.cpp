/*
 * Converts a cue span to JSON and back for storage. Writing gives an object with its keys in a
 * fixed order; reading accepts an object or a two-element array and passes both numbers through
 * one range check. Reading stops at the first fault and returns its message, so a span comes back
 * complete or not at all.
 */
#include "recordings/cue_span.h"

#include <cstdint>
#include <limits>

#include <fmt/format.h>

namespace audio::cue {
namespace {

// The range is checked before the cast, so 4294967296 is refused instead of wrapping to 0.
// Negative numbers, fractions and strings fail the unsigned test.
std::expected<std::uint32_t, std::string> millis(const nlohmann::json& v, std::string_view key) {
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max())
    return static_cast<std::uint32_t>(v.get<std::uint64_t>());
  return std::unexpected(fmt::format("invalid value for `{}`, expected u32", key));
}

}  // namespace

nlohmann::ordered_json to_json(const CueSpan& span) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["startMs"] = span.start;
  out["endMs"] = span.end;
  return out;
}

std::expected<CueSpan, std::string> cue_span_from_json(const nlohmann::json& value) {
  if (value.is_array()) {
    if (value.size() != 2) return std::unexpected(fmt::format("invalid length {}, expected 2 elements", value.size()));
    auto start = millis(value[0], "startMs");
    if (!start) return std::unexpected(start.error());
    auto end = millis(value[1], "endMs");
    if (!end) return std::unexpected(end.error());
    return CueSpan{*start, *end};
  }
  if (!value.is_object()) return std::unexpected(std::string("invalid type, expected struct CueSpan"));
  auto start_it = value.find("startMs");
  if (start_it == value.end()) return std::unexpected(std::string("missing field `startMs`"));
  auto end_it = value.find("endMs");
  if (end_it == value.end()) return std::unexpected(std::string("missing field `endMs`"));
  // Both keys are known to be present by now, so an object lacking endMs reports that before a bad
  // startMs value.
  auto start = millis(*start_it, "startMs");
  if (!start) return std::unexpected(start.error());
  auto end = millis(*end_it, "endMs");
  if (!end) return std::unexpected(end.error());
  return CueSpan{*start, *end};
}

}  // namespace audio::cue
