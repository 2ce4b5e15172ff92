// The page's read-only window facts and the two window operations it may do
// itself: start a window-manager move and close the window.
#include <gtk/gtk.h>

#include <fmt/format.h>

#include "platform/config.h"
#include "platform/internal.h"

namespace shell::window_ops {
namespace {

using json = nlohmann::ordered_json;

// A null monitor becomes JSON null, so callers can pass on whatever GDK returned without testing
// it. GDK reports geometry in its own units, so positions and sizes are multiplied by this
// monitor's scale factor: at scale 2, a width of 1920 is answered as 3840.
json monitor_json(GdkMonitor* monitor) {
  if (!monitor) return nullptr;
  GdkRectangle geo, work;
  gdk_monitor_get_geometry(monitor, &geo);
  gdk_monitor_get_workarea(monitor, &work);
  int scale = gdk_monitor_get_scale_factor(monitor);
  // GDK may have no model string for a monitor, in which case "name" is null instead of a missing
  // key.
  const char* model = gdk_monitor_get_model(monitor);
  return {{"name", model ? json(model) : json(nullptr)},
          {"position", {{"x", geo.x * scale}, {"y", geo.y * scale}}},
          {"size", {{"width", geo.width * scale}, {"height", geo.height * scale}}},
          {"workArea",
           {{"position", {{"x", work.x * scale}, {"y", work.y * scale}}},
            {"size", {{"width", work.width * scale}, {"height", work.height * scale}}}}},
          {"scaleFactor", scale}};
}

// Answers one named query about the window, using the GTK/GDK objects fetched up front. The
// comparisons run in order and the first match returns; a name that matches none ends in the error
// at the bottom. Only `monitor_from_point` reads `args`.
std::expected<json, std::string> fact(GtkWindow* window, std::string_view op, const json& args) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  // A window that is not yet realized has no GdkWindow. The state is then zero, so the flag
  // queries below answer false instead of dereferencing null.
  GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
  // GTK returns null for a window without a title, and that is answered as an empty string.
  if (op == "title") return json(gtk_window_get_title(window) ? gtk_window_get_title(window) : "");
  if (op == "scale_factor") return json(scale);
  if (op == "theme") {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return json(dark ? "dark" : "light");
  }
  if (op == "inner_position" || op == "outer_position") {
    int x = 0, y = 0;
    // The frame extents include the window manager's decorations but need a GdkWindow. Without
    // one, the outer position falls back to the same GTK call as the inner one.
    if (gdk && op == "outer_position") {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      x = frame.x, y = frame.y;
    } else {
      gtk_window_get_position(window, &x, &y);
    }
    return json{{"x", x * scale}, {"y", y * scale}};
  }
  if (op == "inner_size" || op == "outer_size") {
    int w = 0, h = 0;
    // Same split as for positions: the frame's size with decorations when a GdkWindow exists,
    // otherwise GTK's own window size.
    if (gdk && op == "outer_size") {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      w = frame.width, h = frame.height;
    } else {
      gtk_window_get_size(window, &w, &h);
    }
    return json{{"width", w * scale}, {"height", h * scale}};
  }
  // Comparing with 0 here and with FALSE below makes a C++ bool, so the page gets true or false; a
  // bare gboolean is an int and would become a number.
  if (op == "is_fullscreen") return json((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  if (op == "is_minimized") return json((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
  if (op == "is_maximized") return json((state & GDK_WINDOW_STATE_MAXIMIZED) != 0);
  if (op == "is_focused") return json(gtk_window_is_active(window) != FALSE);
  if (op == "is_decorated") return json(gtk_window_get_decorated(window) != FALSE);
  if (op == "is_resizable") return json(gtk_window_get_resizable(window) != FALSE);
  if (op == "is_maximizable" || op == "is_minimizable") return json(false);
  if (op == "is_closable") return json(gtk_window_get_deletable(window) != FALSE);
  if (op == "is_visible") return json(gtk_widget_get_visible(GTK_WIDGET(window)) != FALSE);
  if (op == "is_enabled") return json(gtk_widget_get_sensitive(GTK_WIDGET(window)) != FALSE);
  // Either source is enough: the state GDK reports now, or the "main" entry in the configuration.
  // A configured window therefore answers true even while the state flag is unset.
  if (op == "is_always_on_top") {
    const auto* def = config::find_window(config::get(), "main");
    return json((state & GDK_WINDOW_STATE_ABOVE) != 0 || (def && def->always_on_top));
  }
  if (op == "current_monitor")
    return gdk ? monitor_json(gdk_display_get_monitor_at_window(display, gdk)) : json(nullptr);
  if (op == "primary_monitor") return monitor_json(gdk_display_get_primary_monitor(display));
  if (op == "available_monitors") {
    json list = json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
      list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    return list;
  }
  if (op == "monitor_from_point") {
    if (!args.is_object() || !args.contains("x") || !args.contains("y") || !args["x"].is_number() ||
        !args["y"].is_number())
      return std::unexpected(std::string("invalid args `x` for command `monitor_from_point`: missing field `x`"));
    // The cast drops the fraction, so 1919.9 is tested as 1919.
    int x = static_cast<int>(args["x"].get<double>()), y = static_cast<int>(args["y"].get<double>());
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      GdkRectangle g;
      gdk_monitor_get_geometry(m, &g);
      int s = gdk_monitor_get_scale_factor(m);
      // The right and bottom edges are exclusive. With two monitors side by side, each 1920 wide
      // at scale 1, x = 1919 belongs to the first and x = 1920 to the second. If areas overlap,
      // the lower index wins.
      if (x >= g.x * s && x < (g.x + g.width) * s && y >= g.y * s && y < (g.y + g.height) * s) return monitor_json(m);
    }
    return json(nullptr);
  }
  if (op == "cursor_position") {
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return json{{"x", x * scale}, {"y", y * scale}};
  }
  if (op == "get_all_windows") return json::array({"main"});
  return std::unexpected(fmt::format("shell operation plugin:window|{} is not available", op));
}

}  // namespace

// Handles the two operations that act on the window itself and hands every other name to `fact`.
// Each path calls `respond` exactly once.
void run(std::string_view op, const json& args, std::function<void(command::Result)> respond) {
  auto& s = detail::state();
  if (!s.window) return respond(std::unexpected(json("main window is gone")));
  auto* window = GTK_WINDOW(s.window);
  if (op == "destroy") {
    // The answer goes out before the widget is destroyed, so `respond` runs while the window still
    // exists.
    respond(json(nullptr));
    gtk_widget_destroy(s.window);
    return;
  }
  if (op == "start_dragging") {
    GdkDisplay* display = gtk_widget_get_display(s.window);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    // These are root coordinates in GDK units, which is what the move call takes, so they are not
    // multiplied by the scale factor as the answers to the page are. The 1 passed below is the
    // primary mouse button.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
    return respond(json(nullptr));
  }
  auto result = fact(window, op, args);
  respond(result ? command::Result(*result) : command::Result(std::unexpected(json(result.error()))));
}

}  // namespace shell::window_ops
