#pragma once
// Where llama.cpp's and ggml's own log goes: standard error, where the
// desktop program files every line not starting with "murrelet-repair:" as
// the library's. Debug chatter is dropped. The last error line is kept so a
// failure can say what the library complained about.
#include <string>

namespace library_log {

// Installs the router; call before the library is started.
void install();

// The last error the library logged since the previous call (empty if none).
std::string take_last_error();

}  // namespace library_log
