#include "core/core_commands.h"

namespace core_commands {

command::Result open_microphone_settings(command::Call&) {
  // There is no microphone settings screen to open on this platform.
  return std::unexpected(nlohmann::json{{"kind", "settingsUnavailable"}});
}

// There is never a separate installation to import from here.
command::Result direct_import_offer(command::Call&) { return nlohmann::json(nullptr); }
command::Result direct_import_decline(command::Call&) { return nlohmann::json(nullptr); }
command::Result direct_import_copy(command::Call&) { return std::unexpected(nlohmann::json("not a Store install")); }

}  // namespace core_commands
