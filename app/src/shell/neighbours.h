#pragma once
// What the window modes need of the tray, which is not in this build yet:
// the answer that holds without it.
#include <string>

namespace tray {
// Whether a tray host is present. Without a tray icon there is never one, so
// a pill is never tray-only and is never hidden away.
bool host_available();
}  // namespace tray
