#pragma once
// The page's commands of the desktop shell: window modes, placement, the
// remembered window state, snapping, spell checking and web view health.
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
command::Result set_snap_enabled(command::Call& call);
command::Result set_native_spellcheck(command::Call& call);
// {word, language} → up to five corrections from the system dictionary, [] when none.
command::Result spelling_guesses(command::Call& call);
command::Result restart_for_spelling(command::Call& call);
command::Result open_language_settings(command::Call& call);
command::Result webview_render_failed(command::Call& call);
command::Result webview_listening(command::Call& call);
command::Result rebind_shortcut(command::Call& call);
command::Result sync_dictate_shortcut(command::Call& call);
command::Result shortcut_notices(command::Call& call);
command::Result shortcuts_need_focus(command::Call& call);
command::Result set_native_labels(command::Call& call);
command::Result tray_available(command::Call& call);
command::Result login_item_state(command::Call& call);
command::Result set_login_item(command::Call& call);

}  // namespace shell::commands
