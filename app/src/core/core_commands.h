#pragma once
// The commands the core answers itself: the microphone settings screen and the
// direct import, which this platform does not have.
#include "base/command.h"

namespace core_commands {

command::Result open_microphone_settings(command::Call& call);
command::Result direct_import_offer(command::Call& call);
command::Result direct_import_decline(command::Call& call);
command::Result direct_import_copy(command::Call& call);

}  // namespace core_commands
