#pragma once
// The page's settings commands (all run as tasks).
#include "base/command.h"

namespace settings::commands {

command::Result load_settings(command::Call& call);
command::Result load_settings_retrying(command::Call& call);
command::Result save_settings(command::Call& call);
command::Result update_settings(command::Call& call);
command::Result save_settings_over_failed_read(command::Call& call);
command::Result confirm_retention(command::Call& call);

}  // namespace settings::commands
