#pragma once

namespace desktop_services {
// Installs the shell's opener and file revealer; called once before the event loop.
void install();
}  // namespace desktop_services
