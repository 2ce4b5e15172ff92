#pragma once
// State shared by the shell's own modules (not part of the shell's interface).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/log.h"
#include "platform/shell.h"

namespace shell::detail {

inline constexpr std::string_view kTarget = "murrelet_lib::shell";

struct State {
  Handlers handlers;
  Options options;
  GtkApplication* app = nullptr;
  GtkWidget* window = nullptr;    // the window labelled "main", or null
  WebKitWebView* view = nullptr;  // its web view
  WebKitWebContext* context = nullptr;
  std::thread::id main_thread;
  std::string program_path;       // this executable, for restarts
  std::mutex args_lock;
  std::vector<std::string> remembered_args;
  std::atomic<bool> restart{false};
  std::atomic<int> exit_code{0};
  std::atomic<bool> has_window{false};  // mirrors `window` for other threads
  std::mutex display_lock;
  std::string display_type = "none";    // GDK's display type, once GTK started
  bool exiting = false;           // main thread only
  bool setup_done = false;        // main thread only
};

State& state();

// Runs a handler of the core from a main-loop callback: an exception must not
// unwind through GTK, so it is logged and dropped.
template <class F>
void guarded(std::string_view what, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    logging::error(kTarget, "{} failed: {}", what, e.what());
  } catch (...) {
    logging::error(kTarget, "{} failed", what);
  }
}

// Fields of the page's arguments read without trusting their types: a value of
// the wrong type reads as missing.
inline std::string text_field(const nlohmann::ordered_json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}
inline bool flag_field(const nlohmann::ordered_json& object, const char* key) {
  if (!object.is_object()) return false;
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// The end-to-end test mode: said so, or implied by running without
// single-instance hand-over (which only the test mode leaves out).
inline bool test_mode() { return state().options.test_mode || !state().options.single_instance; }

// Runs a shell operation ("plugin:<family>|<op>") that passed the allow-list;
// answers through `respond` (main thread, possibly later).
// The `code` of the page's "plugin:process|exit": an integer that fits 32 bits,
// else the "invalid args" text.
std::expected<int, std::string> exit_code_arg(const nlohmann::ordered_json& args);

void run_shell_operation(const std::string& name, const nlohmann::ordered_json& args,
                         std::function<void(command::Result)> respond);

// The web context every web view of the program shares (created on first use).
WebKitWebContext* web_context();

}  // namespace shell::detail

namespace shell::scheme {
// Serves murrelet://localhost/ from the embedded page.
void register_page_scheme(WebKitWebContext* context);
// Starts reading the start state the document carries when `uri` is the
// page's document, for the request a navigation to it is about to make.
void read_start_state_ahead(std::string_view uri);
}

namespace shell::opener {
// The schemes that leave the page for the system's handler (the rest of the
// opener is in shell.h).
bool is_external_scheme(std::string_view url);
}

namespace shell::dialogs {
void save(const nlohmann::ordered_json& options, std::function<void(command::Result)> respond);
void open(const nlohmann::ordered_json& options, std::function<void(command::Result)> respond);
// alert() and confirm() of the page as the desktop's message dialogs.
void route_script_dialogs(WebKitWebView* view);
}

namespace shell::clipboard {
void read_text(std::function<void(command::Result)> respond);
void write_text(const std::string& text);
}

namespace shell::os_info {
// "plugin:os|<op>" answers: os_type, platform, family, arch, version, locale, exe_extension.
std::expected<nlohmann::ordered_json, std::string> fact(std::string_view op);
}

namespace shell::window_ops {
// "plugin:window|<op>" on the main window.
void run(std::string_view op, const nlohmann::ordered_json& args, std::function<void(command::Result)> respond);
}

namespace shell::e2e_driver {
// Test mode with "--automation": WebKitWebDriver drives the main web view.
bool requested();
void enable(WebKitWebContext* context);
}
