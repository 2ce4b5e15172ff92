#pragma once
// The tray icon (a status-notifier item with four menu items: open, hide,
// settings, quit) and whether the desktop session has a tray at all: the
// owner of "org.kde.StatusNotifierWatcher" on the session bus, asked once and
// then followed, so that hiding the pill to the tray is offered only with one.
#include <atomic>
#include <chrono>
#include <expected>
#include <optional>
#include <string>

struct AppContext;
namespace native_labels { struct NativeLabels; }

namespace tray {

using Instant = std::chrono::steady_clock::time_point;

// Last known answer, and whether the four items exist (the tray was built).
extern std::atomic<bool> HOST;
extern std::atomic<bool> ITEMS;

// Main thread: builds the menu, its items and the icon.
std::expected<void, std::string> build(AppContext& app);
// Sets the four item texts (when the tray exists).
void relabel(AppContext& app, const native_labels::NativeLabels& labels);
// The "hide" item is enabled exactly while the window is expanded and the
// notes folder has been ready at least once.
void refresh_hide_item(AppContext& app, bool expanded);
// What a chosen menu item does.
void on_menu(AppContext& app, std::string_view id);

// The window lost focus (main thread, from the window events).
void note_blur(Instant now = std::chrono::steady_clock::now());
std::optional<Instant> last_blur();
// The two halves of a left click on the icon.
void on_left_down(AppContext& app, Instant now = std::chrono::steady_clock::now());
void on_left_up(AppContext& app);
// Whether a press counts as made on a focused window: focused then, or the
// window lost focus at most 400 ms before it.
bool counts_as_focused(bool focused_at_press, Instant press, std::optional<Instant> blur);

// One synchronous question to the session bus (at most 1000 ms).
bool detect_host();
// The remembered answer; the first call asks.
bool host_available();
// Start-up: the first answer, then following the name's owner.
void watch_host(AppContext& app);
void subscribe_host(AppContext& app);
void host_changed(AppContext& app, bool present);

}  // namespace tray
