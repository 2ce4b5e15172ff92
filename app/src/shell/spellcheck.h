#pragma once
// The main window's construction and (later) WebKit's own spell checking.
#include <expected>
#include <string>

namespace spellcheck {

// Main thread: builds the window labelled "main" from the build-time window
// definition, unchanged. Fails with the shell's error (no such definition, or
// the window exists already); the caller logs it and goes on without a window.
std::expected<void, std::string> build_main_window();

}  // namespace spellcheck
