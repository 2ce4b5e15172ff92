#pragma once
// What a global shortcut, a launch argument or a second launch asks for:
// "dictate" asks the page to start dictation (or holds the request until the
// page listens); "toggleWindow" expands the pill, raises a pad behind other
// windows or asks the page to collapse a focused one. The tray's items use the
// same requests. Any thread: window work is handed to the main thread.
#include <cstdint>
#include <string_view>
#include <vector>
#include <string>

struct AppContext;

namespace shortcut {

inline constexpr std::uint64_t kExpandFallbackMs = 400;

void dispatch(AppContext& app, std::string_view action);
// True when the main window has focus, and when there is none or it cannot be told.
bool window_focused(AppContext& app);
void request_toggle(AppContext& app, bool focused);
void request_expand(AppContext& app);
void request_hide(AppContext& app);

}  // namespace shortcut
