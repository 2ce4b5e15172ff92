#pragma once
// The desktop application shell: GtkApplication, the main window with its web
// view, the embedded page, the bridge to the page and the plug-ins. The core
// (app/src/core) drives it through this interface only.
//
// Threads: run() runs the GTK main loop on the calling (main) thread. Every
// function here may be called from any thread unless it says "main thread";
// window work is always carried over to the main thread.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/command.h"
#include "base/events.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace shell {

using json = nlohmann::ordered_json;

enum class RunEvent { exit_requested, exit };
enum class WindowEvent { resized, moved, destroyed, focus_gained, focus_lost, scale_changed, other };
enum class PageLoad { started, finished };

// One call of a program command from the page. `respond` and `respond_bytes`
// may be called from any thread, exactly once in all.
struct CommandCall {
  std::string name;
  json args;
  std::function<void(command::Result)> respond;
  std::function<void(command::BytesResult)> respond_bytes;
};

struct Handlers {
  std::function<void()> setup;                                       // main thread, once, loop ready
  std::function<void(RunEvent)> run_event;                           // main thread
  std::function<void(std::string_view label, WindowEvent)> window_event;  // main thread
  std::function<void(PageLoad)> page_load;                           // main thread
  // Main thread: a later launch handed over its arguments (program path first)
  // and its working directory; that launch then exits with code 0.
  std::function<void(std::vector<std::string> args, std::string cwd)> second_launch;
  // Main thread. Returns false when the command is unknown: the shell then
  // answers "Command {name} not found".
  std::function<bool(CommandCall&&)> command;
  // A blocking-pool thread, once per load of the page: the start state its
  // document carries (JSON text), or empty for none.
  std::function<std::string()> start_state;
};

struct Options {
  bool single_instance = true;   // off in the end-to-end test mode
  std::vector<std::string> args; // the process's arguments, program path first
  // The end-to-end test mode: developer extras and console lines on. With the
  // argument "--automation" in this mode (or whenever single_instance is off),
  // WebKitWebDriver may drive the main web view (tests/e2e/README.md).
  bool test_mode = false;
  // Where the web view keeps its storage; empty: $MURRELET_DATA_DIR/webview when
  // that is set, else <XDG data>/dev.murrelet.app/webview.
  std::string web_data_dir{};
};

// Runs the application until it exits; returns the process exit code.
// Exit code 0 at once for a second launch handed to the running instance.
int run(Options options, Handlers handlers);

// Posts `work` to the main loop (runs it inline when already on the main thread
// and `inline_if_main` is set).
void post_to_main(std::function<void()> work, bool inline_if_main = false);
bool on_main_thread();
// Runs `work` on the main thread once `delay` has passed (a main-loop time-out).
void after(std::chrono::milliseconds delay, std::function<void()> work);
// Runs `work` on the main thread and waits for it (inline when already there).
// Fails when the main loop does not get to it within `limit`.
std::expected<void, std::string> call_on_main(std::function<void()> work,
                                              std::chrono::milliseconds limit = std::chrono::seconds(5));

// Sends events and channel messages to the page (any thread).
std::shared_ptr<events::Emitter> emitter();

// Main thread: creates the window labelled "main" from the build-time window
// definition (hidden, transparent, undecorated, always on top, no taskbar entry)
// with its web view loading murrelet://localhost/index.html.
std::expected<void, std::string> build_main_window();
bool has_main_window();
// Main thread: the main window's GTK window and its web view; null when there is none.
GtkWidget* main_gtk_window();
WebKitWebView* main_web_view();
// Main thread: shows the main window at its defined size and brings it forward.
void show_main_window();
// Main thread: make the window and the web view fully transparent.
std::expected<void, std::string> set_transparent_background();

// The arguments a restart starts the program with (program path first).
std::vector<std::string> remembered_args();
void set_remembered_args(std::vector<std::string> args);

// Ends the event loop (the run events follow); with restart, the program is
// started again with the remembered arguments once the loop has ended.
void request_exit(int code = 0);
void request_restart();

// "GdkX11Display" (GDK's display type once GTK has started) or "none".
std::string display_type_name();

}  // namespace shell

namespace shell::opener {
// Any thread (GIO and D-Bus only, no window work); each may block briefly, so
// command tasks are the better place to call them than the main thread.
// Hands an http(s), mailto or tel address to the system's handler; other
// schemes fail with "Not allowed to open url {url}".
std::expected<void, std::string> open_url(const std::string& url);
// Hands a file or folder to the system's default handler.
std::expected<void, std::string> open_path(const std::string& path);
// Shows `path` selected in the file manager (org.freedesktop.FileManager1, at
// most 3 s), or opens its folder when no file manager answers.
std::expected<void, std::string> reveal(const std::string& path);
}  // namespace shell::opener

