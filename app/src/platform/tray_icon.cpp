// The tray icon: a StatusNotifierItem with a menu, through
// libayatana-appindicator3. The menu travels to the tray host over D-Bus
// (com.canonical.dbusmenu); a chosen item comes back as its "activate" signal
// on the main thread.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <filesystem>
#include <map>
#include <span>
#include <string>

#include <fmt/format.h>

#include "platform/config.h"
#include "platform/internal.h"
#include "platform/plugins.h"

namespace shell::tray_icon {
namespace {

struct Tray {
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::map<std::string, GtkWidget*> items;
  std::function<void(std::string_view)> on_item;
};

Tray& tray() {
  static Tray t;
  return t;
}

void on_activate(GtkMenuItem*, gpointer data) {
  const std::string id = static_cast<const char*>(data);
  auto& t = tray();
  if (t.on_item) detail::guarded("tray menu handler", [&] { t.on_item(id); });
}

// The host reads the icon from a file: the built-in picture is written once
// into the user's runtime folder (or the temporary folder).
std::expected<std::string, std::string> icon_file(std::span<const std::uint8_t> rgba, int size) {
  if (rgba.size() != static_cast<std::size_t>(size) * size * 4)
    return std::unexpected(std::string("the built-in tray icon has the wrong size"));
  std::filesystem::path dir = std::filesystem::path(g_get_user_runtime_dir()) / "murrelet";
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return std::unexpected(fmt::format("could not create {}: {}", dir.string(), error.message()));
  // One file for every run (the picture never changes), replaced whole so a
  // host reading it never sees half a picture.
  const auto path = dir / "tray-icon.png";
  const auto temp = dir / fmt::format("tray-icon.png.{}.tmp", getpid());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(const_cast<guchar*>(rgba.data()), GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4,
                                               nullptr, nullptr);
  GError* gerror = nullptr;
  const bool saved = gdk_pixbuf_save(pixbuf, temp.c_str(), "png", &gerror, nullptr);
  g_object_unref(pixbuf);
  if (!saved || ::rename(temp.c_str(), path.c_str()) != 0) {
    std::string text = gerror ? gerror->message : std::strerror(errno);
    g_clear_error(&gerror);
    ::unlink(temp.c_str());
    return std::unexpected(fmt::format("could not write the tray icon: {}", text));
  }
  return path.string();
}

template <class F>
std::expected<void, std::string> on_item(std::string_view id, F change) {
  auto& t = tray();
  auto it = t.items.find(std::string(id));
  if (it == t.items.end()) return std::unexpected(fmt::format("no tray item {}", id));
  change(it->second);
  return {};
}

}  // namespace

std::expected<void, std::string> build(const Options& options) {
  auto& t = tray();
  if (!on_main_thread()) return std::unexpected(std::string("the tray is built on the main thread only"));
  if (t.indicator) return std::unexpected(std::string("the tray icon exists already"));
  auto icon = icon_file(config::default_icon_rgba(), 32);
  if (!icon) return std::unexpected(icon.error());

  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : options.items) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.label.c_str());
    gtk_widget_set_sensitive(widget, item.enabled);
    g_signal_connect_data(widget, "activate", G_CALLBACK(on_activate), g_strdup(item.id.c_str()),
                          [](gpointer data, GClosure*) { g_free(data); }, GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    gtk_widget_show(widget);
    t.items[item.id] = widget;
  }
  AppIndicator* indicator =
      app_indicator_new(options.id.c_str(), icon->c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!indicator) {
    t.items.clear();
    gtk_widget_destroy(menu);
    return std::unexpected(std::string("the tray icon could not be created"));
  }
  app_indicator_set_title(indicator, options.tooltip.c_str());
  app_indicator_set_icon_full(indicator, icon->c_str(), options.tooltip.c_str());
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  t.indicator = indicator;
  t.menu = menu;
  t.on_item = options.on_item;
  return {};
}

bool exists() { return tray().indicator != nullptr; }

std::expected<void, std::string> set_label(std::string_view id, std::string_view label) {
  if (!on_main_thread()) return std::unexpected(std::string("tray items change on the main thread only"));
  return on_item(id, [&](GtkWidget* widget) { gtk_menu_item_set_label(GTK_MENU_ITEM(widget), std::string(label).c_str()); });
}

std::expected<void, std::string> set_enabled(std::string_view id, bool enabled) {
  if (!on_main_thread()) return std::unexpected(std::string("tray items change on the main thread only"));
  return on_item(id, [&](GtkWidget* widget) { gtk_widget_set_sensitive(widget, enabled); });
}

}  // namespace shell::tray_icon
