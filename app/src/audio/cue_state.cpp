/*
 * Turns a cue span into JSON and back. Writing gives an object, while reading takes an object or a
 * two-element array. Both reading paths send each number through millis, so one range check covers
 * them, and the first problem found is returned as text.
 */
#include "audio/cue_state.h"

#include <limits>

namespace audio::cue {

nlohmann::ordered_json to_json(const CueSpan& span) {
  nlohmann::ordered_json out;
  out["startMs"] = span.start;
  out["endMs"] = span.end;
  return out;
}

namespace {
std::expected<std::uint32_t, std::string> millis(const nlohmann::json& value, const char* key) {
  // A JSON value built from a signed integer in code is not tagged unsigned, so a non-negative one
  // is let in too. Fractions such as 240.0 are refused.
  if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<std::int64_t>() >= 0))
    return std::unexpected(std::string("invalid type for `") + key + "`: expected u32");
  const auto n = value.get<std::uint64_t>();
  // Compared in 64 bits before narrowing: 4294967296 would otherwise become 0.
  if (n > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(std::string("invalid value for `") + key + "`: expected u32");
  return static_cast<std::uint32_t>(n);
}
}  // namespace

std::expected<CueSpan, std::string> cue_span_from_json(const nlohmann::json& value) {
  if (value.is_array()) {
    if (value.size() != 2) return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected 2");
    auto start = millis(value[0], "startMs");
    if (!start) return std::unexpected(start.error());
    auto end = millis(value[1], "endMs");
    if (!end) return std::unexpected(end.error());
    return CueSpan{*start, *end};
  }
  if (!value.is_object()) return std::unexpected("invalid type: expected struct CueSpan");
  // Checked first, because operator[] on a const object must not be given an absent key.
  if (!value.contains("startMs")) return std::unexpected("missing field `startMs`");
  if (!value.contains("endMs")) return std::unexpected("missing field `endMs`");
  auto start = millis(value["startMs"], "startMs");
  if (!start) return std::unexpected(start.error());
  auto end = millis(value["endMs"], "endMs");
  if (!end) return std::unexpected(end.error());
  return CueSpan{*start, *end};
}

}  // namespace audio::cue
