#pragma once
// The page's commands for diagnostic reports and updates.
#include "base/command.h"

namespace service::commands {

command::Result report_send(command::Call& call);
command::Result report_context(command::Call& call);
command::Result update_check(command::Call& call);
command::Result update_download(command::Call& call);
command::Result update_install(command::Call& call);

}  // namespace service::commands
