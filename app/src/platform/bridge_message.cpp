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

// A string property of the envelope, only when it reads as JSON text.
std::optional<std::string> text_property(JSCValue* object, const char* name) {
  JSCValue* property = jsc_value_object_get_property(object, name);
  std::optional<std::string> text;
  if (property && jsc_value_is_string(property))
    if (auto value = as_json(property); value && value->is_string()) text = value->get<std::string>();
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

}  // namespace

Message read(JSCValue* value) {
  if (!value || !jsc_value_is_object(value)) return NotACall{};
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
