/*
 * Parses text into the JSON library's sorted or ordered values, writes them back indented, and
 * words the messages for values of the wrong type. Both parse functions share one template, which
 * checks nesting on the raw text before the library builds anything and turns the library's
 * exceptions into error strings. The message functions work on either JSON type and share one
 * naming function.
 */
#include "base/json.h"
#include "base/json_depth.h"
#include "base/quoted.h"
#include "base/utf8.h"

#include <charconv>
#include <set>
#include <vector>

#include <fmt/format.h>

namespace json_util {
namespace {

template <class J>
std::expected<J, std::string> parse_impl(std::string_view text, bool refuse_duplicates) {
  if (auto depth = check_depth(text); !depth) return std::unexpected(depth.error());
  // Each open object keeps the keys seen so far; a repeat aborts the parse.
  std::vector<std::set<std::string>> open_objects;
  // Holds the repeated key's name until the parse is over, because the callback itself cannot
  // return a message.
  std::string duplicate;
  auto callback = [&](int /*depth*/, nlohmann::json::parse_event_t event, J& parsed) -> bool {
    using E = nlohmann::json::parse_event_t;
    if (!refuse_duplicates) return true;
    switch (event) {
      case E::object_start: open_objects.emplace_back(); break;
      case E::object_end: if (!open_objects.empty()) open_objects.pop_back(); break;
      // Every object has its own set, so {"a":{"a":1}} passes while {"a":1,"a":2} does not.
      // Returning false makes the library leave that member out; it is the name kept in duplicate
      // that makes the result a failure.
      case E::key: {
        auto key = parsed.template get<std::string>();
        if (!open_objects.empty() && !open_objects.back().insert(key).second) {
          duplicate = key;
          return false;
        }
        break;
      }
      default: break;
    }
    return true;
  };
  try {
    J value = J::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true);
    if (!duplicate.empty()) return std::unexpected(fmt::format("duplicate field `{}`", duplicate));
    if (value.is_discarded()) return std::unexpected(std::string("invalid JSON"));
    return value;
  } catch (const nlohmann::json::parse_error& e) {
    // If the text also has a syntax error after the repeated key, the repeated key is the one
    // reported.
    if (!duplicate.empty()) return std::unexpected(fmt::format("duplicate field `{}`", duplicate));
    return std::unexpected(std::string(e.what()));
  } catch (const std::exception& e) {
    // Takes faults that are not syntax errors, such as the number 1e999, which the library refuses
    // as out of range.
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace

// Counts open brackets without parsing. It does not match kinds, so "[}" returns to depth 0 and is
// left for the parser to refuse. Exactly max_depth levels pass; one more fails.
std::expected<void, std::string> check_depth(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      // A backslash covers just the next character: in "\\" the second one is used up, so the
      // quote after it closes the string. Brackets inside strings are not counted.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > max_depth) return std::unexpected(fmt::format("nested deeper than {} levels", max_depth));
        break;
      case ']':
      case '}':
        // The depth is unsigned, so a stray closing bracket must leave it at 0 instead of wrapping
        // round.
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return {};
}

std::expected<json, std::string> parse(std::string_view text, bool refuse_duplicates) {
  return parse_impl<json>(text, refuse_duplicates);
}

std::expected<ordered_json, std::string> parse_ordered(std::string_view text, bool refuse_duplicates) {
  return parse_impl<ordered_json>(text, refuse_duplicates);
}

// With the replace handler, bytes that are not valid UTF-8 come out as the replacement character;
// the library's default would throw.
std::string pretty(const json& value) { return value.dump(2, ' ', false, json::error_handler_t::replace); }
std::string pretty(const ordered_json& value) {
  return value.dump(2, ' ', false, json::error_handler_t::replace);
}

namespace {
// A wrong string goes into messages that are logged: show its start only (a
// pad's text can arrive in any argument), escaped so it cannot forge a line.
std::string found_string(const std::string& text) {
  constexpr std::size_t kShownBytes = 64;
  // A string of 64 bytes is shown whole; one of 65 is cut, and its full length in bytes follows.
  if (text.size() <= kShownBytes) return fmt::format("string {}", quoting::quoted(text));
  return fmt::format("string {}… ({} bytes)", quoting::quoted(utf8::cut(text, kShownBytes)), text.size());
}

template <class Json>
std::string found_word_of(const Json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", value.template get<bool>());
    // Signed and unsigned are read in their own type, so -1 and 18446744073709551615 both appear
    // with their real value.
    case json::value_t::number_integer: return fmt::format("integer `{}`", value.template get<std::int64_t>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", value.template get<std::uint64_t>());
    case json::value_t::number_float: return fmt::format("floating point `{}`", value.template get<double>());
    case json::value_t::string: return found_string(value.template get_ref<const std::string&>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}
}  // namespace

double float32(float value) {
  // The float's shortest text, read back as a double: the JSON writer gives a
  // double its own shortest text, which is then the float's.
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, value);
  // Starts as the plain widening, which stays the result if no text could be written.
  double widened = value;
  // to_chars writes no terminator, so written.ptr marks the end. 0.1f gives "0.1", which reads
  // back as the double 0.1.
  if (written.ec == std::errc()) std::from_chars(text, written.ptr, widened);
  return widened;
}

std::string found_word(const json& value) { return found_word_of(value); }
std::string found_word(const ordered_json& value) { return found_word_of(value); }

std::string invalid_type(const json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found_word(value), expected);
}
std::string invalid_type(const ordered_json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found_word(value), expected);
}

}  // namespace json_util
