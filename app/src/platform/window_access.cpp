// The main window's geometry and monitors in physical pixels, for the desktop
// shell's window modes. GDK works in logical units; physical = logical x scale.
#include "platform/window_access.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cmath>
#include <future>
#include <memory>

#include "platform/internal.h"

namespace shell::window_access {
namespace {

const std::string kGone = "main window is gone";

GtkWindow* main_window() {
  auto* w = detail::state().window;
  return w ? GTK_WINDOW(w) : nullptr;
}

int window_scale(GtkWindow* window) { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window))); }

std::int32_t to_logical(std::int64_t physical, int scale) {
  return static_cast<std::int32_t>(std::llround(static_cast<double>(physical) / scale));
}

// Runs `work` on the main thread and hands back its answer; from another thread
// the caller waits, but not forever: a main loop that has stopped answers no more.
template <class F>
auto on_main(F work) -> decltype(work()) {
  using R = decltype(work());
  if (shell::on_main_thread()) return work();
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  shell::post_to_main([promise, work = std::move(work)]() mutable { promise->set_value(work()); });
  if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
    return R(std::unexpected(std::string("the window toolkit did not answer in time")));
  return future.get();
}

// Runs `work` with the main window, or answers that it is gone.
template <class F>
auto with_window(F work) {
  return on_main([work = std::move(work)]() -> decltype(work(std::declval<GtkWindow*>())) {
    GtkWindow* window = main_window();
    if (!window) return std::unexpected(kGone);
    return work(window);
  });
}

Monitor describe(GdkMonitor* monitor) {
  GdkRectangle geo, work;
  gdk_monitor_get_geometry(monitor, &geo);
  gdk_monitor_get_workarea(monitor, &work);
  const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  const char* model = gdk_monitor_get_model(monitor);
  Monitor m;
  if (model && *model) m.name = model;
  m.geometry = {geo.x * scale, geo.y * scale, geo.width * scale, geo.height * scale};
  m.work_area = {work.x * scale, work.y * scale, work.width * scale, work.height * scale};
  m.scale = scale;
  return m;
}

GdkDisplay* display_of(GtkWindow* window) { return gtk_widget_get_display(GTK_WIDGET(window)); }

gboolean present_now(gpointer) {
  GtkWindow* window = main_window();
  if (!window) return G_SOURCE_REMOVE;
  gtk_widget_show_all(GTK_WIDGET(window));
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  if (native && GDK_IS_X11_WINDOW(native)) {
    // The server's time counts as a user action, so the window manager lets it take the focus.
    gtk_window_present_with_time(window, gdk_x11_get_server_time(native));
  } else {
    gtk_window_present(window);
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

bool exists() { return shell::has_main_window(); }

Answer<bool> is_minimised() {
  return with_window([](GtkWindow* window) -> Answer<bool> {
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
    return native && (gdk_window_get_state(native) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  });
}

Answer<bool> is_visible() {
  return with_window([](GtkWindow* window) -> Answer<bool> { return gtk_widget_get_visible(GTK_WIDGET(window)) != 0; });
}

Answer<bool> is_resizable() {
  return with_window([](GtkWindow* window) -> Answer<bool> { return gtk_window_get_resizable(window) != 0; });
}

Answer<bool> is_focused() {
  return with_window([](GtkWindow* window) -> Answer<bool> { return gtk_window_is_active(window) != 0; });
}

Answer<Box> outer_rect() {
  return with_window([](GtkWindow* window) -> Answer<Box> {
    const int scale = window_scale(window);
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
    if (native && gtk_widget_get_mapped(GTK_WIDGET(window))) {
      GdkRectangle frame;  // asks the server, so it is never older than the last placement it saw
      gdk_window_get_frame_extents(native, &frame);
      return Box{frame.x * scale, frame.y * scale, frame.width * scale, frame.height * scale};
    }
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(window, &x, &y);  // not shown: the place it will be shown at
    gtk_window_get_size(window, &w, &h);
    return Box{x * scale, y * scale, w * scale, h * scale};
  });
}

Answer<Box> inner_size() {
  return with_window([](GtkWindow* window) -> Answer<Box> {
    const int scale = window_scale(window);
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
    int w = 0, h = 0;
    if (native && gtk_widget_get_mapped(GTK_WIDGET(window))) {
      int x = 0, y = 0;
      gdk_window_get_geometry(native, &x, &y, &w, &h);
    } else {
      gtk_window_get_size(window, &w, &h);
    }
    return Box{0, 0, w * scale, h * scale};
  });
}

Answer<std::optional<Monitor>> monitor_at(std::int32_t x, std::int32_t y) {
  return with_window([x, y](GtkWindow* window) -> Answer<std::optional<Monitor>> {
    GdkDisplay* display = display_of(window);
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      Monitor m = describe(gdk_display_get_monitor(display, i));
      const auto& g = m.geometry;
      if (x >= g.x && static_cast<std::int64_t>(x) < static_cast<std::int64_t>(g.x) + g.w && y >= g.y &&
          static_cast<std::int64_t>(y) < static_cast<std::int64_t>(g.y) + g.h)
        return m;
    }
    return std::optional<Monitor>{};
  });
}

Answer<std::optional<Monitor>> current_monitor() {
  return with_window([](GtkWindow* window) -> Answer<std::optional<Monitor>> {
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
    if (!native) return std::optional<Monitor>{};
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(display_of(window), native);
    return monitor ? std::optional<Monitor>(describe(monitor)) : std::nullopt;
  });
}

Answer<std::optional<Monitor>> primary_monitor() {
  return with_window([](GtkWindow* window) -> Answer<std::optional<Monitor>> {
    GdkDisplay* display = display_of(window);
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // X servers without a marked primary output (Xvfb among them): the first one.
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    return monitor ? std::optional<Monitor>(describe(monitor)) : std::nullopt;
  });
}

Answer<std::vector<Monitor>> monitors() {
  return with_window([](GtkWindow* window) -> Answer<std::vector<Monitor>> {
    GdkDisplay* display = display_of(window);
    std::vector<Monitor> out;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
      out.push_back(describe(gdk_display_get_monitor(display, i)));
    return out;
  });
}

Answer<std::pair<double, double>> pointer_position() {
  return with_window([](GtkWindow* window) -> Answer<std::pair<double, double>> {
    GdkSeat* seat = gdk_display_get_default_seat(display_of(window));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::unexpected(std::string("no pointer device"));
    double x = 0, y = 0;
    gdk_device_get_position_double(pointer, nullptr, &x, &y);
    const int scale = window_scale(window);
    return std::pair{x * scale, y * scale};
  });
}

Answer<void> set_size(std::uint32_t w, std::uint32_t h) {
  return with_window([w, h](GtkWindow* window) -> Answer<void> {
    const int scale = window_scale(window);
    const int lw = std::max(1, to_logical(w, scale)), lh = std::max(1, to_logical(h, scale));
    gtk_window_resize(window, lw, lh);
    // GTK sends a shown window's move at once but its resize only at the next
    // layout; asking the server now keeps the caller's order of the two, so a
    // window manager never sees the new place with the old size.
    if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window)); native && gtk_widget_get_mapped(GTK_WIDGET(window)))
      gdk_window_resize(native, lw, lh);
    return {};
  });
}

Answer<void> set_position(std::int32_t x, std::int32_t y) {
  return with_window([x, y](GtkWindow* window) -> Answer<void> {
    const int scale = window_scale(window);
    const int lx = to_logical(x, scale), ly = to_logical(y, scale);
    gtk_window_move(window, lx, ly);
    // As with the size: the server hears the move now, in the caller's order, instead of
    // at GTK's next layout, where a resize sent earlier could reach the window manager
    // first and have it pushed against the screen edge.
    if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window)); native && gtk_widget_get_mapped(GTK_WIDGET(window)))
      gdk_window_move(native, lx, ly);
    return {};
  });
}

Answer<void> set_size_limits(std::optional<Limits> limits) {
  return with_window([limits](GtkWindow* window) -> Answer<void> {
    GdkGeometry hints{};
    int mask = 0;
    if (limits) {
      hints.min_width = limits->min_w;
      hints.min_height = limits->min_h;
      hints.max_width = limits->max_w;
      hints.max_height = limits->max_h;
      mask = GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(mask));
    // The window manager must know the new limits before the size and place that follow.
    if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window)); native && gtk_widget_get_mapped(GTK_WIDGET(window)))
      gdk_window_set_geometry_hints(native, &hints, static_cast<GdkWindowHints>(mask));
    return {};
  });
}

Answer<void> set_resizable(bool resizable) {
  return with_window([resizable](GtkWindow* window) -> Answer<void> {
    gtk_window_set_resizable(window, resizable);
    return {};
  });
}

Answer<void> unminimise() {
  return with_window([](GtkWindow* window) -> Answer<void> {
    gtk_window_deiconify(window);
    return {};
  });
}

Answer<void> show() {
  return with_window([](GtkWindow* window) -> Answer<void> {
    gtk_widget_show(GTK_WIDGET(window));
    return {};
  });
}

Answer<void> hide() {
  return with_window([](GtkWindow* window) -> Answer<void> {
    gtk_widget_hide(GTK_WIDGET(window));
    return {};
  });
}

Answer<void> set_keep_above(bool above) {
  return with_window([above](GtkWindow* window) -> Answer<void> {
    gtk_window_set_keep_above(window, above);
    return {};
  });
}

Answer<void> set_on_all_workspaces(bool all) {
  return with_window([all](GtkWindow* window) -> Answer<void> {
    if (all) {
      gtk_window_stick(window);
    } else {
      gtk_window_unstick(window);
    }
    return {};
  });
}

Answer<void> present_focused_later() {
  return with_window([](GtkWindow*) -> Answer<void> {
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, present_now, nullptr, nullptr);
    return {};
  });
}

}  // namespace shell::window_access
