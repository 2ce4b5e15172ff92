#pragma once
// JSON helpers shared by every subsystem: a strict reader that refuses duplicate
// keys, the program's pretty form, and reader-style messages for wrong types.
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace json_util {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Parses `text`; fails with a message naming the line and column of the fault.
// With `refuse_duplicates`, an object holding the same key twice is refused.
std::expected<json, std::string> parse(std::string_view text, bool refuse_duplicates = false);
std::expected<ordered_json, std::string> parse_ordered(std::string_view text, bool refuse_duplicates = false);

// Two-space indented form without a trailing newline.
std::string pretty(const json& value);
std::string pretty(const ordered_json& value);

// "a string", "an integer", "null", "a boolean", ... as a reader names what it found.
std::string found_word(const json& value);
std::string found_word(const ordered_json& value);

// "invalid type: <found>, expected <expected>".
std::string invalid_type(const json& value, std::string_view expected);
std::string invalid_type(const ordered_json& value, std::string_view expected);

// A 32-bit float as the JSON number of its shortest text: 0.1f is written
// "0.1", not the "0.10000000149011612" of the double it widens to.
double float32(float value);

}  // namespace json_util
