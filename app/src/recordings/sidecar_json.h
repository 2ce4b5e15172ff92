#pragma once
// The sidecar's JSON form: the ordered record and its strict reader.
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "recordings/files.h"

namespace audio::recording::sidecar_json {

nlohmann::ordered_json to_json(const Sidecar& sidecar);
// Two spaces a level, ": " after keys, no newline at the end.
std::string pretty(const nlohmann::ordered_json& value);

// Reads the first JSON value of `text`; whatever follows it is not looked at.
// A key given twice in any object fails the read.
std::expected<nlohmann::json, std::string> parse_first_value(std::string_view text);

// parse_first_value, then the record's rules: six required keys, the rest
// defaulted, unknown keys ignored, numbers in range.
std::expected<Sidecar, std::string> parse(std::string_view text);

}  // namespace audio::recording::sidecar_json
