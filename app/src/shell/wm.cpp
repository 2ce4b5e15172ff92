/*
 * Connects the window to GTK and the window manager: background, allowed window functions,
 * workspaces, monitor changes and the pointer button. Most functions look up the main window at
 * call time and return early, some with a warning, when it or its native window is absent. Monitor
 * changes pass from the GTK signal to on_change, which waits for a quiet period before the window
 * is placed again.
 */
#include "shell/wm.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/log.h"
#include "platform/shell.h"
#include "shell/snap.h"
#include "shell/timers.h"
#include "shell/window_host.h"
#include "shell/window_mode.h"

namespace corners::imp {
void own() {
  if (auto clear = shell::set_transparent_background(); !clear)
    logging::warn("murrelet_lib::corners::imp", "could not clear the webview background: {}", clear.error());
}
}  // namespace corners::imp

namespace gestures {
void decline_os_arrangement() {
  // GTK has no switch of its own for either: the function hints that
  // imp::decline sets are what the window manager reads for both.
  if (!shell::main_gtk_window()) {
    logging::warn("murrelet_lib::gestures", "could not make the window non-maximizable: {}", "main window is gone");
    logging::warn("murrelet_lib::gestures", "could not make the window non-minimizable: {}", "main window is gone");
  }
  imp::decline();
}
}  // namespace gestures

namespace gestures::imp {
namespace {
constexpr std::string_view kTarget = "murrelet_lib::gestures::imp";

void apply_functions(GtkWidget* widget) {
  // Minimize and maximize are left out of the set, which is how they are declined. Before
  // realization there is no native window, and the call does nothing.
  if (GdkWindow* native = gtk_widget_get_window(widget))
    gdk_window_set_functions(native, static_cast<GdkWMFunction>(GDK_FUNC_RESIZE | GDK_FUNC_MOVE | GDK_FUNC_CLOSE));
}
}  // namespace

void decline() {
  GtkWidget* window = shell::main_gtk_window();
  if (!window) {
    logging::warn(kTarget, "no GTK window; leaving the WM's arrangement gestures on");
    return;
  }
  if (!gtk_widget_get_window(window)) {
    // The hints belong to the native window: set them as soon as it exists.
    logging::warn(kTarget, "GTK window is not realised; leaving arrangement gestures on");
    // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK needs. The
    // handler stays connected, so the hints are set again if the widget is realized anew.
    g_signal_connect(window, "realize", G_CALLBACK(+[](GtkWidget* w, gpointer) {
                       apply_functions(w);
                       logging::info(kTarget, "OS window arrangement gestures declined (Motif function hints)");
                     }),
                     nullptr);
    return;
  }
  apply_functions(window);
  logging::info(kTarget, "OS window arrangement gestures declined (Motif function hints)");
}
}  // namespace gestures::imp

namespace virtual_desktops {
void set_floating(bool on) {
  auto& window = window_mode::host();
  if (!window.exists()) return;
  if (auto done = window.set_on_all_workspaces(on); !done)
    logging::warn("murrelet_lib::virtual_desktops", "could not set the window's workspaces: {}", done.error());
}
}  // namespace virtual_desktops

namespace system_changes {

// Number of the latest system change; a waiting timer compares its own number with it.
std::atomic<std::uint64_t> GENERATION{0};

namespace {
void on_monitors_changed(GdkScreen*, gpointer data) { on_change(*static_cast<AppContext*>(data), "Displays"); }
}  // namespace

void watch(AppContext& app) {
  GtkWidget* window = shell::main_gtk_window();
  if (!window) return;
  GdkScreen* screen = gtk_widget_get_screen(window);
  if (!screen) return;
  // The signal keeps a bare pointer to app, so app must outlive the connection.
  g_signal_connect(screen, "monitors-changed", G_CALLBACK(on_monitors_changed), &app);
}

void on_change(AppContext& app, const char* change) {
  logging::info("murrelet_lib::system_changes", "system change: {}; the window is placed again once it settles",
                change);
  snap::cancel_pending();
  const std::uint64_t mine = GENERATION.fetch_add(1) + 1;
  // Of three changes in quick succession, only the third timer finds its number current, so the
  // window is placed once. The reference to app must stay valid until the timer runs.
  timers::after(kSettleMs, [&app, mine] {
    if (GENERATION.load() != mine) return;  // a newer change restarts the wait
    window_mode::replace(app, "after a display, work area or sleep change");
  });
}

}  // namespace system_changes

namespace pointer::imp {
// Asks for the button's state at this moment instead of tracking events. If the window, seat or
// pointer is missing, the answer is false.
bool primary_button_down() {
  GtkWidget* window = shell::main_gtk_window();
  if (!window) return false;
  GdkWindow* native = gtk_widget_get_window(window);
  if (!native) return false;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(native));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return false;
  GdkModifierType mask{};
  // Only the modifier mask is wanted, so the position outputs are null.
  gdk_window_get_device_position(native, pointer, nullptr, nullptr, &mask);
  return (mask & GDK_BUTTON1_MASK) != 0;
}
}  // namespace pointer::imp
