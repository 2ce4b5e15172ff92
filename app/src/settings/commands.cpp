/*
 * Turns the page's calls into settings operations: a command decodes whatever arguments it takes,
 * hands them with the app context to a function in settings, and packs the outcome as a command
 * result. Argument errors return before that function runs, so a malformed call changes nothing.
 * The loads have no error branch, since a failed read still yields a record, marked as such.
 */
#include "settings/commands.h"

#include "settings/read.h"
#include "settings/write.h"

namespace settings::commands {
namespace {

using json = command::json;

const std::function<std::expected<Settings, std::string>(const json&)> kRecord = [](const json& value) {
  return from_json(value);
};

}  // namespace

command::Result load_settings(command::Call& call) {
  return command::Result(to_page_json(settings::load_settings(call.app)));
}

command::Result load_settings_retrying(command::Call& call) {
  return command::Result(to_page_json(settings::load_settings_retrying(call.app)));
}

command::Result save_settings(command::Call& call) {
  auto record = call.args.record<Settings>("settings", kRecord);
  if (!record) return std::unexpected(record.error());
  return command::answer(settings::save_settings(call.app, std::move(*record)));
}

command::Result update_settings(command::Call& call) {
  auto patch = call.args.object("patch");
  if (!patch) return std::unexpected(patch.error());
  return command::answer(settings::update_settings(call.app, std::move(*patch)));
}

// All three arguments are decoded before the operation starts; the first bad one decides the error
// returned.
command::Result save_settings_over_failed_read(command::Call& call) {
  auto shown = call.args.record<Settings>("shown", kRecord);
  if (!shown) return std::unexpected(shown.error());
  auto changes = call.args.object("changes");
  if (!changes) return std::unexpected(changes.error());
  auto confirm = call.args.boolean("confirm");
  if (!confirm) return std::unexpected(confirm.error());
  auto kept = settings::save_settings_over_failed_read(call.app, std::move(*shown), std::move(*changes), *confirm);
  // A failure of the operation goes out as JSON, while argument errors above are passed on
  // unchanged.
  if (!kept) return std::unexpected(json(kept.error()));
  return json{{"replaced", kept->replaced}, {"settings", to_page_json(kept->settings)}};
}

command::Result confirm_retention(command::Call& call) {
  auto record = settings::confirm_retention(call.app);
  if (!record) return std::unexpected(json(record.error()));
  return to_page_json(*record);
}

}  // namespace settings::commands
