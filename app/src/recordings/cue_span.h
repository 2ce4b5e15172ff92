#pragma once
// Where the start cue was heard in a recording, in milliseconds from its start;
// stored in the recording's sidecar.
#include <cstdint>
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace audio::cue {

struct CueSpan {
  std::uint32_t start = 0;  // "startMs": first masked millisecond
  std::uint32_t end = 0;    // "endMs": last masked millisecond
  bool operator==(const CueSpan&) const = default;
};

// {"startMs": start, "endMs": end}, in that order.
nlohmann::ordered_json to_json(const CueSpan& span);

// An object with both keys (others ignored, a repeated key refused by the
// caller's strict reader) or a two-element array [startMs, endMs].
std::expected<CueSpan, std::string> cue_span_from_json(const nlohmann::json& value);

}  // namespace audio::cue
