#include "platform/plugins.h"

namespace {
std::string not_yet(std::string_view what) { return std::string(what) + " are not available in this build of murrelet yet"; }
}  // namespace

namespace shell::global_shortcuts {
std::expected<void, std::string> claim(std::string_view, std::function<void()>) {
  return std::unexpected(not_yet("global shortcuts"));
}
void release(std::string_view) {}
}  // namespace shell::global_shortcuts

namespace shell::tray_icon {
std::expected<void, std::string> build(const std::vector<MenuItem>&, std::function<void(std::string_view)>) {
  return std::unexpected(not_yet("tray icons"));
}
bool host_available() { return false; }
}  // namespace shell::tray_icon

namespace shell::autostart {
std::expected<bool, std::string> is_enabled() { return std::unexpected(not_yet("launch-at-sign-in settings")); }
std::expected<void, std::string> set_enabled(bool) { return std::unexpected(not_yet("launch-at-sign-in settings")); }
}  // namespace shell::autostart

namespace shell::updater {
std::expected<std::vector<Release>, std::string> check() { return std::unexpected(not_yet("updates")); }
}  // namespace shell::updater
