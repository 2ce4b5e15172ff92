#pragma once
// The page's commands of the desktop shell: window modes, placement and the
// remembered window state.
#include "base/command.h"

namespace shell::commands {

command::Result set_mode(command::Call& call);
command::Result toggle_mode(command::Call& call);
command::Result get_window_state(command::Call& call);
command::Result set_dictation_active(command::Call& call);
command::Result set_dock_corner(command::Call& call);
command::Result restore_default_size(command::Call& call);
command::Result set_always_on_top(command::Call& call);
command::Result is_cursor_in_window(command::Call& call);

}  // namespace shell::commands
