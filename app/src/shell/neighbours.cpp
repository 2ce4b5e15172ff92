#include "shell/neighbours.h"

namespace tray {
bool host_available() { return false; }
}  // namespace tray
