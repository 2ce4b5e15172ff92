/*
 * Answers the commands that need no other subsystem. Four return a fixed result; page_log checks
 * the level, then the message, and writes only when both are valid, so a rejected call logs
 * nothing.
 */
#include "core/core_commands.h"

#include <optional>
#include <string_view>

#include "base/quoted.h"
#include "base/utf8.h"
#include "platform/log.h"

namespace core_commands {

command::Result open_microphone_settings(command::Call&) {
  // There is no microphone settings screen to open on this platform.
  return std::unexpected(nlohmann::json{{"kind", "settingsUnavailable"}});
}

// There is never a separate installation to import from here.
command::Result direct_import_offer(command::Call&) { return nlohmann::json(nullptr); }
command::Result direct_import_decline(command::Call&) { return nlohmann::json(nullptr); }
// This error is a bare JSON string, unlike the object with a kind that open_microphone_settings
// returns.
command::Result direct_import_copy(command::Call&) { return std::unexpected(nlohmann::json("not a Store install")); }

namespace {

// Matches exactly and by case: "Error" or "debug" gives nullopt, which page_log reports as an
// invalid level.
std::optional<logging::Level> page_level(std::string_view name) {
  if (name == "error") return logging::Level::error;
  if (name == "warn") return logging::Level::warn;
  if (name == "info") return logging::Level::info;
  return std::nullopt;
}

}  // namespace

command::Result page_log(command::Call& call) {
  auto level_name = call.args.text("level");
  if (!level_name) return std::unexpected(level_name.error());
  auto level = page_level(*level_name);
  if (!level) return std::unexpected(call.args.invalid("level", "expected \"error\", \"warn\" or \"info\""));
  auto message = call.args.text("message");
  if (!message) return std::unexpected(message.error());
  // Cut before quoting, so the limit counts the page's own bytes and the quoted line can be
  // longer. An ASCII message of 1500 bytes keeps 1000 and gains " (cut from 1500 bytes)".
  std::string_view kept = utf8::cut(*message, kMaxPageLogBytes);
  std::string line = quoting::quoted(kept);
  if (kept.size() < message->size()) line += fmt::format(" (cut from {} bytes)", message->size());
  logging::write(*level, "page", line);
  return command::json(nullptr);
}

}  // namespace core_commands
