#pragma once
// The program's own life cycle on top of the shell: start-up, the events of the
// process, the window and the page, a later launch handed over, and the exit hook.
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "platform/shell.h"

namespace app_core {

// The setup handler: runs once on the main thread when the event loop is ready.
// Never fails; ends with "murrelet ready".
void setup(AppContext& app);

// Exit requested / exit: saves state and carries out deferred deletions.
void on_run_event(AppContext& app, shell::RunEvent event);

// Safe to run twice: the second run finds nothing left to delete or stop.
void before_exit(AppContext& app);

void on_window_event(AppContext& app, std::string_view label, shell::WindowEvent event);
void on_page_load(AppContext& app, shell::PageLoad event);
// Gives web view health what a page load does to a dictation in use: stops it
// as the page's stop command would, so its recording is kept even though no
// page is left to stop it. Called once the audio engine exists.
void install_reload_stop(AppContext& app);
void on_second_launch(AppContext& app, const std::vector<std::string>& args);
// The start state the page's document carries (JSON text, or empty for none);
// reads the notes folder, so never on the main thread.
std::string page_start_state(AppContext& app);

}  // namespace app_core

namespace restart {
// Drops the launch flags from the arguments a restart will reuse.
void forget_launch_actions();
// Logs the reason and asks the shell to restart the program.
void restart_app(std::string_view reason);
}  // namespace restart
