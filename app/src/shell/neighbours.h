#pragma once
// What the window modes need of the desktop shell's other modules. The tray,
// web view health and corner snapping are not in this build; until they are,
// these stand-ins give the answers that hold without them.
#include <string>

namespace tray {
// Whether a tray host is present. Without a tray icon there is never one, so
// a pill is never tray-only and is never hidden away.
bool host_available();
}  // namespace tray

namespace webview_health {
// A short description of the web view's health for the surface log line.
std::string describe();
}  // namespace webview_health

namespace virtual_desktops {
// Shows the main window on every workspace (on) or only the current one.
void set_floating(bool on);
}  // namespace virtual_desktops
