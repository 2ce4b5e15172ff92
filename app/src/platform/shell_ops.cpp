// Routes the page's shell operations (already checked against the allow-list)
// to the plug-in that carries each out.
#include <fmt/format.h>

#include "platform/config.h"
#include "base/quoted.h"
#include "platform/internal.h"
#include "base/json.h"
#include "platform/log.h"

namespace shell::detail {
namespace {

using json = nlohmann::ordered_json;

json text_arg(const json& args, const char* key) {
  if (args.is_object() && args.contains(key) && args[key].is_string()) return args[key];
  return nullptr;
}

command::Result missing(std::string_view op, const char* key) {
  return std::unexpected(json(fmt::format("invalid args `{}` for command `{}`: missing field `{}`", key, op, key)));
}

}  // namespace

std::expected<int, std::string> exit_code_arg(const json& args) {
  constexpr std::string_view kPrefix = "invalid args `code` for command `exit`: ";
  if (!args.is_object() || !args.contains("code")) return std::unexpected(fmt::format("{}missing field `code`", kPrefix));
  const json& code = args["code"];
  if (!code.is_number_integer())
    return std::unexpected(fmt::format("{}{}", kPrefix, json_util::invalid_type(code, "i32")));
  if (code.is_number_unsigned() ? code.get<std::uint64_t>() > 2147483647ULL
                                : code.get<std::int64_t>() < -2147483648LL || code.get<std::int64_t>() > 2147483647LL)
    return std::unexpected(fmt::format("{}invalid value: integer `{}`, expected i32", kPrefix, code.dump()));
  return static_cast<int>(code.get<std::int64_t>());
}

namespace {

command::Result app_fact(std::string_view op) {
  const auto& c = config::get();
  if (op == "version") return json(c.version);
  if (op == "name") return json(c.product_name);
  if (op == "identifier") return json(c.identifier);
  if (op == "shell_version") return json("1.0.0");
  if (op == "bundle_type") return json(nullptr);
  if (op == "supports_multiple_windows") return json(false);
  if (op == "register_listener" || op == "remove_listener") return json(nullptr);
  return std::unexpected(json(fmt::format("shell operation plugin:app|{} is not available", op)));
}

}  // namespace

void run_shell_operation(const std::string& name, const json& args, std::function<void(command::Result)> respond) {
  auto bar = name.find('|');
  std::string family = name.substr(7, bar - 7);  // after "plugin:"
  std::string op = name.substr(bar + 1);
  auto unavailable = [&] {
    respond(std::unexpected(json(fmt::format("shell operation {} is not available", name))));
  };
  if (family == "app") {
    respond(app_fact(op));
  } else if (family == "os") {
    auto fact = os_info::fact(op);
    respond(fact ? command::Result(*fact) : command::Result(std::unexpected(json(fact.error()))));
  } else if (family == "window") {
    window_ops::run(op, args, std::move(respond));
  } else if (family == "clipboard-manager" && op == "read_text") {
    clipboard::read_text(std::move(respond));
  } else if (family == "clipboard-manager" && op == "write_text") {
    json text = text_arg(args, "text");
    if (text.is_null()) return respond(missing(op, "text"));
    clipboard::write_text(text.get<std::string>());
    respond(json(nullptr));
  } else if (family == "dialog" && (op == "save" || op == "open")) {
    json options = args.is_object() && args.contains("options") ? args["options"] : json::object();
    if (op == "save")
      dialogs::save(options, std::move(respond));
    else
      dialogs::open(options, std::move(respond));
  } else if (family == "opener" && (op == "open_url" || op == "open_path" || op == "reveal_item_in_dir")) {
    const char* key = op == "open_url" ? "url" : "path";
    json value = text_arg(args, key);
    if (value.is_null()) return respond(missing(op, key));
    auto text = value.get<std::string>();
    // The system would see the name cut at a NUL, not the one the page sent.
    if (text.find('\0') != std::string::npos)
      return respond(std::unexpected(json(fmt::format("{} cannot hold a NUL character", key))));
    auto done = op == "open_url" ? opener::open_url(text) : op == "open_path" ? opener::open_path(text) : opener::reveal(text);
    respond(done ? command::Result(json(nullptr)) : command::Result(std::unexpected(json(done.error()))));
  } else if (family == "process" && op == "exit") {
    // A call that does not say how to exit is a fault of the caller, not a request to quit.
    auto code = exit_code_arg(args);
    if (!code) return respond(std::unexpected(json(code.error())));
    respond(json(nullptr));
    request_exit(*code);
  } else if (family == "log" && op == "log") {
    // The page's own log lines go to the program's log.
    // Levels as the page numbers them: 1 trace, 2 debug, 3 info, 4 warn, 5 error.
    std::string message = text_field(args, "message");
    int level = args.is_object() && args.contains("level") && args["level"].is_number_integer() ? args["level"].get<int>() : 3;
    auto as = level >= 5 ? logging::Level::error
              : level == 4 ? logging::Level::warn
              : level == 3 ? logging::Level::info
              : level == 2 ? logging::Level::debug
                           : logging::Level::trace;
    // Quoted: a line break in the page's text must not forge a line of its own.
    logging::write(as, "murrelet_lib::webview", quoting::quoted(message));
    respond(json(nullptr));
  } else {
    unavailable();
  }
}

}  // namespace shell::detail
