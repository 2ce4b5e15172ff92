#pragma once
// The commands the core answers itself: the microphone settings screen and the
// direct import, which this platform does not have, and the page's own lines
// for the program's log.
#include <cstddef>

#include "base/command.h"

namespace core_commands {

command::Result open_microphone_settings(command::Call& call);
command::Result direct_import_offer(command::Call& call);
command::Result direct_import_decline(command::Call& call);
command::Result direct_import_copy(command::Call& call);

// The longest message the page may log, in bytes; a longer one is cut at a
// character boundary, so a page cannot flood the log with one call.
inline constexpr std::size_t kMaxPageLogBytes = 1000;

// {level: "error" | "warn" | "info", message}: one line of the program's log
// under the target "page", the message quoted so it cannot forge another line.
command::Result page_log(command::Call& call);

}  // namespace core_commands
