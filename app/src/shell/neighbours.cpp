#include "shell/neighbours.h"

#include "platform/log.h"
#include "shell/window_host.h"

namespace tray {
bool host_available() { return false; }
}  // namespace tray

namespace webview_health {
std::string describe() { return "web view health not watched"; }
}  // namespace webview_health

namespace virtual_desktops {
void set_floating(bool on) {
  auto& window = window_mode::host();
  if (!window.exists()) return;
  if (auto done = window.set_on_all_workspaces(on); !done)
    logging::warn("murrelet_lib::virtual_desktops", "could not set the window's workspaces: {}", done.error());
}
}  // namespace virtual_desktops
