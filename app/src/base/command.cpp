/*
 * Reads typed values out of one call's JSON payload, or builds the JSON text that says why a value
 * was refused. A reader looks its key up with find, checks the JSON type without converting
 * between types, and hands a fault to invalid, which adds the key and the command name. Required
 * readers answer an absent key through missing; the optional ones take both an absent key and null
 * as not given. The payload is set in the constructor and only read afterwards.
 */
#include "base/command.h"

#include <limits>

#include <fmt/format.h>

#include "base/json.h"

namespace command {

// The payload is copied, so this object does not depend on the caller's JSON. An array such as
// ["text"] is replaced by an empty object, and text("text") then reports a missing key.
Args::Args(std::string_view command, const json& payload)
    : command_(command), payload_(payload.is_object() ? payload : json::object()) {}

// The pointer leads into payload_ and lasts no longer than this object. nullptr means the key is
// absent; a key that holds null gives a pointer to a null value, and the readers depend on that
// difference.
const json* Args::find(std::string_view key) const {
  auto it = payload_.find(std::string(key));
  return it == payload_.end() ? nullptr : &*it;
}

json Args::invalid(std::string_view key, std::string_view cause) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, cause);
}

json Args::missing(std::string_view key) const {
  return invalid(key, fmt::format("command {} missing required key {}", command_, key));
}

std::expected<std::string, json> Args::text(std::string_view key) const {
  const json* v = find(key);
  if (!v) return std::unexpected(missing(key));
  if (!v->is_string()) return std::unexpected(invalid(key, json_util::invalid_type(*v, "a string")));
  return v->get<std::string>();
}

std::expected<std::string, json> Args::path(std::string_view key) const {
  auto value = text(key);
  if (value && value->find('\0') != std::string::npos)
    return std::unexpected(invalid(key, "a path cannot hold a NUL character"));
  return value;
}

std::expected<std::optional<std::string>, json> Args::optional_label(std::string_view key) const {
  auto value = optional_text(key);
  // Returns early for a failed read and for a label not given, so the double dereference below has
  // a string to reach.
  if (!value || !*value) return value;
  std::size_t chars = 0;
  // Continuation bytes have the form 10xxxxxx. For é, bytes C3 A9, C3 & C0 is C0 and counts, A9 &
  // C0 is 80 and does not: one character.
  for (const unsigned char c : **value) chars += (c & 0xC0) != 0x80;  // count lead bytes
  if (chars > kMaxLabelChars)
    return std::unexpected(invalid(key, fmt::format("longer than {} characters", kMaxLabelChars)));
  return value;
}

std::expected<std::optional<std::string>, json> Args::optional_text(std::string_view key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return std::unexpected(invalid(key, json_util::invalid_type(*v, "a string")));
  return std::optional<std::string>(v->get<std::string>());
}

std::expected<bool, json> Args::boolean(std::string_view key) const {
  const json* v = find(key);
  if (!v) return std::unexpected(missing(key));
  if (!v->is_boolean()) return std::unexpected(invalid(key, json_util::invalid_type(*v, "a boolean")));
  return v->get<bool>();
}

std::expected<std::optional<bool>, json> Args::optional_boolean(std::string_view key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::optional<bool>();
  if (!v->is_boolean()) return std::unexpected(invalid(key, json_util::invalid_type(*v, "a boolean")));
  return std::optional<bool>(v->get<bool>());
}

std::expected<std::optional<std::uint32_t>, json> Args::optional_u32(std::string_view key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::optional<std::uint32_t>();
  // The JSON library stores a non-negative number it parses as unsigned, but one built from a C++
  // int as signed, so both forms are let in. 4294967295 passes; 4294967296 goes on to the range
  // error below.
  if (v->is_number_integer() && (v->is_number_unsigned() || v->get<std::int64_t>() >= 0) &&
      v->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max())
    return std::optional<std::uint32_t>(static_cast<std::uint32_t>(v->get<std::uint64_t>()));
  // A whole number out of range is an invalid value; 1.5 or a string falls through to the invalid
  // type message.
  if (v->is_number_integer() || v->is_number_unsigned())
    return std::unexpected(invalid(key, fmt::format("invalid value: {}, expected u32", json_util::found_word(*v))));
  return std::unexpected(invalid(key, json_util::invalid_type(*v, "u32")));
}

std::expected<std::optional<std::int64_t>, json> Args::optional_i64(std::string_view key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::optional<std::int64_t>();
  // is_number_integer is also true for unsigned numbers, so they are kept out here and get their
  // range check below.
  if (v->is_number_integer() && !v->is_number_unsigned()) return std::optional<std::int64_t>(v->get<std::int64_t>());
  if (v->is_number_unsigned()) {
    // Compared as unsigned: 9223372036854775807 passes, and one more is refused before the cast.
    if (v->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::optional<std::int64_t>(static_cast<std::int64_t>(v->get<std::uint64_t>()));
    return std::unexpected(invalid(key, fmt::format("invalid value: {}, expected i64", json_util::found_word(*v))));
  }
  return std::unexpected(invalid(key, json_util::invalid_type(*v, "i64")));
}

namespace {
// Stops at the first item that is not a string and refuses the whole list; an empty array gives an
// empty vector. The error is the bare cause, to which the callers add key and command.
std::expected<std::vector<std::string>, std::string> read_texts(const json& v) {
  if (!v.is_array()) return std::unexpected(json_util::invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  for (const auto& item : v) {
    if (!item.is_string()) return std::unexpected(json_util::invalid_type(item, "a string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}
}  // namespace

std::expected<std::vector<std::string>, json> Args::texts(std::string_view key) const {
  const json* v = find(key);
  if (!v) return std::unexpected(missing(key));
  auto read = read_texts(*v);
  if (!read) return std::unexpected(invalid(key, read.error()));
  return *read;
}

std::expected<std::optional<std::vector<std::string>>, json> Args::optional_texts(std::string_view key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::optional<std::vector<std::string>>();
  auto read = read_texts(*v);
  if (!read) return std::unexpected(invalid(key, read.error()));
  return std::optional<std::vector<std::string>>(*read);
}

std::expected<json, json> Args::object(std::string_view key) const {
  const json* v = find(key);
  if (!v) return std::unexpected(missing(key));
  if (!v->is_object()) return std::unexpected(invalid(key, json_util::invalid_type(*v, "a map")));
  return *v;
}

std::expected<json, json> Args::any(std::string_view key) const {
  const json* v = find(key);
  if (!v) return std::unexpected(missing(key));
  return *v;
}

std::expected<std::uint32_t, json> Args::channel(std::string_view key) const {
  const json* v = find(key);
  if (!v) return std::unexpected(missing(key));
  if (v->is_object()) {
    auto id = v->find("__channel");
    // A signed or fractional id, or one above 32 bits, is not taken and ends in the error below,
    // which then reads "invalid type: map, expected a channel".
    if (id != v->end() && id->is_number_unsigned() && id->get<std::uint64_t>() <= 0xFFFFFFFFu)
      return static_cast<std::uint32_t>(id->get<std::uint64_t>());
  }
  return std::unexpected(invalid(key, json_util::invalid_type(*v, "a channel")));
}

}  // namespace command
