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

// The page's own test of a string for lone surrogates, made once per call.
JSCValue* well_formed_test(JSCContext* context) {
  JSCValue* check = jsc_context_evaluate(context, "(s) => s.isWellFormed() === true", -1);
  if (check && jsc_value_is_function(check)) return check;
  if (check) g_object_unref(check);
  return nullptr;
}

// True for a string without a lone surrogate.
bool well_formed_string(JSCContext* context, JSCValue* check, JSCValue* value) {
  if (!jsc_value_is_string(value)) return false;
  JSCValue* answer = jsc_value_function_call(check, JSC_TYPE_VALUE, value, G_TYPE_NONE);
  const bool ok = answer && jsc_value_is_boolean(answer) && jsc_value_to_boolean(answer);
  if (answer) g_object_unref(answer);
  // An engine without the check answers with an exception: the string is then read through JSON.
  if (!ok) jsc_context_clear_exception(context);
  return ok;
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
  JSCContext* context = jsc_value_get_context(value);
  JSCValue* check = nullptr;  // made at the first argument: most calls have none
  json read = json::object();
  bool all = true;
  gchar** names = jsc_value_object_enumerate_properties(args);
  for (gchar** name = names; all && name && *name; ++name) {
    JSCValue* argument = jsc_value_object_get_property(args, *name);
    if (argument && !check) check = well_formed_test(context);
    all = argument && check && well_formed_string(context, check, argument);
    if (all) {
      // As bytes: a text holding NUL characters is taken whole.
      GBytes* bytes = jsc_value_to_string_as_bytes(argument);
      gsize size = 0;
      const auto* data = static_cast<const char*>(bytes ? g_bytes_get_data(bytes, &size) : nullptr);
      all = bytes != nullptr;
      if (all) read[*name] = std::string(data ? data : "", size);
      if (bytes) g_bytes_unref(bytes);
    }
    if (argument) g_object_unref(argument);
  }
  g_strfreev(names);
  if (check) g_object_unref(check);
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
