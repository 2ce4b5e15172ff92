#pragma once
// The shell's plug-ins whose behaviour arrives later: global shortcuts (X11 key
// grabs), the tray icon, launch at sign-in (an XDG autostart entry) and the
// updater. Their interfaces are fixed here so callers can be written against
// them; until then every operation fails with a text that says so.
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace shell::global_shortcuts {
// Claims `accelerator` (e.g. "Ctrl+Alt+Space") for the whole desktop; `on_press`
// runs on the shortcut thread when it is pressed.
std::expected<void, std::string> claim(std::string_view accelerator, std::function<void()> on_press);
void release(std::string_view accelerator);
}  // namespace shell::global_shortcuts

namespace shell::tray_icon {
struct MenuItem {
  std::string id;
  std::string label;
};
// Builds the tray icon with its menu; `on_item` gets the chosen item's id.
std::expected<void, std::string> build(const std::vector<MenuItem>& menu, std::function<void(std::string_view)> on_item);
// Whether a tray host (StatusNotifierWatcher) is on the session bus.
bool host_available();
}  // namespace shell::tray_icon

namespace shell::autostart {
std::expected<bool, std::string> is_enabled();
std::expected<void, std::string> set_enabled(bool enabled);
}  // namespace shell::autostart

namespace shell::updater {
struct Release {
  std::string version;
  std::string notes;
};
// Looks for a newer signed release at the build-time endpoint.
std::expected<std::vector<Release>, std::string> check();
}  // namespace shell::updater
