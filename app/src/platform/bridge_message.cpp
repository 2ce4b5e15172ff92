#include "platform/bridge_message.h"

#include <jsc/jsc.h>

#include <expected>
#include <optional>

#include <fmt/format.h>

#include "platform/internal.h"
#include "base/json.h"

namespace shell::bridge_message {
namespace {

using json = nlohmann::ordered_json;

constexpr std::string_view kNotUnicode = "it holds text that is not valid Unicode (a lone UTF-16 surrogate)";

// The value as JSON; JavaScript escapes lone surrogates as \uD800, which no JSON reader takes.
std::expected<json, std::string> as_json(JSCValue* value) {
  gchar* raw = jsc_value_to_json(value, 0);
  if (!raw) return std::unexpected(std::string("it cannot be written as JSON"));
  auto parsed = json_util::parse_ordered(raw);
  g_free(raw);
  if (!parsed) return std::unexpected(std::string(kNotUnicode));
  return parsed;
}

// How many UTF-16 units the UTF-8 text holds.
std::size_t utf16_units(const char* data, std::size_t size) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const auto byte = static_cast<unsigned char>(data[i]);
    if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;  // a lead byte; four bytes make a pair
  }
  return units;
}

// The string as UTF-8 when it holds no lone surrogate (NUL characters and
// all). The engine's UTF-8 stops at a lone surrogate, so a string is whole
// exactly when its bytes hold as many UTF-16 units as its length. Read without
// running a script: compiling one here would bring the script engine's
// compiler into the program's own process (megabytes of memory).
std::optional<std::string> well_formed_text(JSCValue* value) {
  if (!value || !jsc_value_is_string(value)) return std::nullopt;
  JSCValue* length = jsc_value_object_get_property(value, "length");
  const bool counted = length && jsc_value_is_number(length);
  const double units = counted ? jsc_value_to_double(length) : -1;
  if (length) g_object_unref(length);
  GBytes* bytes = counted ? jsc_value_to_string_as_bytes(value) : nullptr;
  if (!bytes) return std::nullopt;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::optional<std::string> text;
  if (static_cast<double>(utf16_units(data ? data : "", size)) == units) text.emplace(data ? data : "", size);
  g_bytes_unref(bytes);
  return text;
}

// A string property of the envelope, only when it is whole text.
std::optional<std::string> text_property(JSCValue* object, const char* name) {
  JSCValue* property = jsc_value_object_get_property(object, name);
  auto text = well_formed_text(property);
  if (property) g_object_unref(property);
  return text;
}

Message read_by_parts(JSCValue* value) {
  auto cmd = text_property(value, "cmd");
  auto token = text_property(value, "token");
  if (!cmd || !token) return NotACall{};
  BadArgument bad{*cmd, *token, "", std::string(kNotUnicode)};
  JSCValue* args = jsc_value_object_get_property(value, "args");
  if (args && jsc_value_is_object(args)) {
    gchar** names = jsc_value_object_enumerate_properties(args);
    for (gchar** name = names; name && *name; ++name) {
      JSCValue* argument = jsc_value_object_get_property(args, *name);
      auto read = as_json(argument);
      g_object_unref(argument);
      if (read) continue;
      // The name itself may be what is not Unicode: then it is shown as the page spelled it, lossily.
      bad.argument = *name;
      bad.cause = read.error();
      break;
    }
    g_strfreev(names);
  }
  if (args) g_object_unref(args);
  return bad;
}

// A call whose arguments are all well-formed strings (the pad's text among
// them) is read straight from the strings, in UTF-8: writing a text of
// megabytes as JSON and parsing it back held the program's main thread, and
// with it the window's frames, for about half a second. Anything else is read
// through JSON as before.
std::optional<Call> read_string_arguments(JSCValue* value) {
  auto cmd = text_property(value, "cmd");
  auto token = text_property(value, "token");
  if (!cmd || !token) return std::nullopt;
  JSCValue* args = jsc_value_object_get_property(value, "args");
  if (!args || !jsc_value_is_object(args) || jsc_value_is_array(args)) {
    if (args) g_object_unref(args);
    return std::nullopt;
  }
  json read = json::object();
  bool all = true;
  gchar** names = jsc_value_object_enumerate_properties(args);
  for (gchar** name = names; all && name && *name; ++name) {
    JSCValue* argument = jsc_value_object_get_property(args, *name);
    auto text = well_formed_text(argument);
    all = text.has_value();
    if (all) read[*name] = std::move(*text);
    if (argument) g_object_unref(argument);
  }
  g_strfreev(names);
  g_object_unref(args);
  if (!all) return std::nullopt;
  return Call{*cmd, *token, std::move(read)};
}

}  // namespace

Message read(JSCValue* value) {
  if (!value || !jsc_value_is_object(value)) return NotACall{};
  if (auto call = read_string_arguments(value)) return std::move(*call);
  if (auto message = as_json(value)) {
    if (!message->is_object()) return NotACall{};
    return Call{detail::text_field(*message, "cmd"), detail::text_field(*message, "token"),
                message->value("args", json::object())};
  }
  return read_by_parts(value);
}

std::string error_text(const BadArgument& bad) {
  if (bad.argument.empty()) return fmt::format("invalid args for command `{}`: {}", bad.cmd, bad.cause);
  return fmt::format("invalid args `{}` for command `{}`: {}", bad.argument, bad.cmd, bad.cause);
}

}  // namespace shell::bridge_message
