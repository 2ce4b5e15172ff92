// The tray icon: a StatusNotifierItem of our own on the session bus, with its
// menu exported by libdbusmenu-glib (com.canonical.dbusmenu). Being our own
// item, it hears the host's left click on the icon: the item's Activate method.
// As the common hosts expect, it holds a well-known name of the form
// org.kde.StatusNotifierItem-<pid>-<n>, registers with the host's watcher
// (org.kde.StatusNotifierWatcher) by that name, now and whenever a watcher
// appears again, names a themed icon found under IconThemePath (and gives its
// pixels too), and opens the same menu itself when a host asks by ContextMenu.
// Every call and callback runs on the main thread.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <algorithm>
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

constexpr std::string_view kTarget = "murrelet_lib::tray";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/StatusNotifierItem/Menu";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kIconName = "murrelet-tray";
constexpr int kIconSize = 32;

// What a host reads of the item. Methods a host calls: Activate (left click),
// SecondaryActivate (middle click), ContextMenu (hosts that cannot show the
// dbusmenu menu themselves: the item shows it) and Scroll, which does nothing.
constexpr const char* kItemXml =
    "<node><interface name='org.kde.StatusNotifierItem'>"
    "<property name='Category' type='s' access='read'/>"
    "<property name='Id' type='s' access='read'/>"
    "<property name='Title' type='s' access='read'/>"
    "<property name='Status' type='s' access='read'/>"
    "<property name='WindowId' type='i' access='read'/>"
    "<property name='IconThemePath' type='s' access='read'/>"
    "<property name='IconName' type='s' access='read'/>"
    "<property name='IconPixmap' type='a(iiay)' access='read'/>"
    "<property name='OverlayIconName' type='s' access='read'/>"
    "<property name='OverlayIconPixmap' type='a(iiay)' access='read'/>"
    "<property name='AttentionIconName' type='s' access='read'/>"
    "<property name='AttentionIconPixmap' type='a(iiay)' access='read'/>"
    "<property name='AttentionMovieName' type='s' access='read'/>"
    "<property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
    "<property name='ItemIsMenu' type='b' access='read'/>"
    "<property name='Menu' type='o' access='read'/>"
    "<method name='ContextMenu'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>"
    "<method name='Activate'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>"
    "<method name='SecondaryActivate'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>"
    "<method name='Scroll'><arg name='delta' type='i' direction='in'/><arg name='orientation' type='s' direction='in'/></method>"
    "<signal name='NewTitle'/><signal name='NewIcon'/><signal name='NewAttentionIcon'/>"
    "<signal name='NewOverlayIcon'/><signal name='NewToolTip'/>"
    "<signal name='NewStatus'><arg name='status' type='s'/></signal>"
    "</interface></node>";

struct Tray {
  GDBusConnection* bus = nullptr;
  guint object_id = 0;
  guint name_id = 0;
  guint watch_id = 0;
  std::string name;  // the well-known name; empty when it could not be had
  DbusmenuServer* server = nullptr;
  DbusmenuMenuitem* root = nullptr;
  std::map<std::string, DbusmenuMenuitem*> items;
  // The same menu for ContextMenu, made when a host first asks for it.
  GtkWidget* popup = nullptr;
  std::map<std::string, GtkWidget*> popup_items;
  std::vector<MenuItem> entries;  // the items' ids, labels and states, in order
  std::string id, title, theme_path;
  std::vector<std::uint8_t> argb;  // the picture as the protocol carries it
  std::function<void(std::string_view)> on_item;
  std::function<void()> on_activate;
};

Tray& tray() {
  static Tray t;
  return t;
}

// Writes the picture as PNG to `path`, replaced whole so a host reading it
// never sees half a picture.
std::expected<void, std::string> write_png(GdkPixbuf* pixbuf, const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return std::unexpected(fmt::format("could not create {}: {}", path.parent_path().string(), error.message()));
  const auto temp = path.parent_path() / fmt::format("{}.{}.tmp", path.filename().string(), getpid());
  GError* gerror = nullptr;
  if (!gdk_pixbuf_save(pixbuf, temp.c_str(), "png", &gerror, nullptr) || ::rename(temp.c_str(), path.c_str()) != 0) {
    std::string text = gerror ? gerror->message : std::strerror(errno);
    g_clear_error(&gerror);
    ::unlink(temp.c_str());
    return std::unexpected(fmt::format("could not write the tray icon: {}", text));
  }
  return {};
}

// The themed icon: hosts look IconName up in the folder IconThemePath names,
// some as an icon theme (hicolor/32x32/apps/<name>.png), some as a plain
// folder of icons (<name>.png), so the picture is written in both places, in
// the user's runtime folder (or the temporary folder). The picture never
// changes, so every run writes the same files. Answers the folder.
std::expected<std::string, std::string> icon_theme(std::span<const std::uint8_t> rgba, int size) {
  const std::filesystem::path dir = std::filesystem::path(g_get_user_runtime_dir()) / "murrelet" / "icons";
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(const_cast<guchar*>(rgba.data()), GDK_COLORSPACE_RGB, TRUE, 8, size, size,
                                               size * 4, nullptr, nullptr);
  const std::string file = std::string(kIconName) + ".png";
  auto written = write_png(pixbuf, dir / "hicolor" / fmt::format("{}x{}", size, size) / "apps" / file);
  if (written) written = write_png(pixbuf, dir / file);
  g_object_unref(pixbuf);
  if (!written) return std::unexpected(written.error());
  return dir.string();
}

// RGBA rows to the ARGB words, most significant byte first, of IconPixmap.
std::vector<std::uint8_t> to_argb(std::span<const std::uint8_t> rgba) {
  std::vector<std::uint8_t> out(rgba.size());
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    out[i] = rgba[i + 3];
    out[i + 1] = rgba[i];
    out[i + 2] = rgba[i + 1];
    out[i + 3] = rgba[i + 2];
  }
  return out;
}

GVariant* pixmaps(bool with_icon) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  if (with_icon) {
    const auto& argb = tray().argb;
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&list, "(ii@ay)", kIconSize, kIconSize, bytes);
  }
  return g_variant_builder_end(&list);
}

GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** error,
                       gpointer) {
  const auto& t = tray();
  const std::string_view n = name;
  if (n == "Category") return g_variant_new_string("ApplicationStatus");
  if (n == "Id") return g_variant_new_string(t.id.c_str());
  if (n == "Title") return g_variant_new_string(t.title.c_str());
  if (n == "Status") return g_variant_new_string("Active");
  if (n == "WindowId") return g_variant_new_int32(0);
  if (n == "IconName") return g_variant_new_string(kIconName);
  if (n == "IconThemePath") return g_variant_new_string(t.theme_path.c_str());
  if (n == "IconPixmap") return pixmaps(true);
  if (n == "OverlayIconName" || n == "AttentionIconName" || n == "AttentionMovieName") return g_variant_new_string("");
  if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return pixmaps(false);
  if (n == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", pixmaps(false), t.title.c_str(), "");
  // A click on the icon is the item's own action; the menu opens on a right click.
  if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (n == "Menu") return g_variant_new_object_path(kMenuPath);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

void on_popup_item(GtkMenuItem*, gpointer data) {
  const std::string id = static_cast<const char*>(data);
  auto& t = tray();
  if (t.on_item) detail::guarded("tray menu handler", [&] { t.on_item(id); });
}

GtkWidget* popup_menu() {
  auto& t = tray();
  if (t.popup) return t.popup;
  t.popup = gtk_menu_new();
  g_object_ref_sink(t.popup);
  for (const auto& entry : t.entries) {
    // GTK's mnemonic labels read "_" as dbusmenu does.
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(menu_label(entry.label).c_str());
    gtk_widget_set_sensitive(item, entry.enabled);
    g_signal_connect_data(item, "activate", G_CALLBACK(on_popup_item), g_strdup(entry.id.c_str()),
                          [](gpointer data, GClosure*) { g_free(data); }, GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(t.popup), item);
    t.popup_items[entry.id] = item;
  }
  gtk_widget_show_all(t.popup);
  return t.popup;
}

// A host that shows no menu of its own asks the item to: the menu opens at the
// point it names (the screen's coordinates, where the user clicked).
void show_popup(int x, int y) {
  GdkWindow* screen = gdk_get_default_root_window();
  if (!screen) return;
  const GdkRectangle at{x, y, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(popup_menu()), screen, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
}

void call_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                 GDBusMethodInvocation* call, gpointer) {
  // Answered first: the host never waits on what the click does.
  g_dbus_method_invocation_return_value(call, nullptr);
  auto& t = tray();
  if (g_strcmp0(method, "Activate") == 0 && t.on_activate) detail::guarded("tray click handler", [&] { t.on_activate(); });
  if (g_strcmp0(method, "ContextMenu") == 0 && g_variant_is_of_type(params, G_VARIANT_TYPE("(ii)"))) {
    gint32 x = 0, y = 0;
    g_variant_get(params, "(ii)", &x, &y);
    detail::guarded("tray context menu", [&] { show_popup(x, y); });
  }
}

constexpr GDBusInterfaceVTable kItemVtable = {call_method, get_property, nullptr, {}};

void on_registered(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error)) {
    g_variant_unref(reply);
    logging::info(kTarget, "tray icon registered with the tray host");
    return;
  }
  logging::warn(kTarget, "the tray host did not take the tray icon: {}", error->message);
  g_clear_error(&error);
}

// A watcher came up (at start, or a panel restarted): the item registers by
// its well-known name (the host finds the item at /StatusNotifierItem there),
// or, without one, by its object path, the host taking our unique name from
// the call.
void on_watcher(GDBusConnection* bus, const gchar*, const gchar* owner, gpointer) {
  const auto& t = tray();
  const std::string& service = t.name.empty() ? std::string(kItemPath) : t.name;
  g_dbus_connection_call(bus, owner, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", service.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                         on_registered, nullptr);
}

// The watcher is followed once the name is settled, so every registration names it.
void watch_watcher() {
  auto& t = tray();
  if (t.watch_id) return;
  t.watch_id = g_bus_watch_name_on_connection(t.bus, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher, nullptr,
                                              nullptr, nullptr);
}

void on_name_acquired(GDBusConnection*, const gchar*, gpointer) { watch_watcher(); }

void on_name_lost(GDBusConnection*, const gchar* name, gpointer) {
  auto& t = tray();
  if (t.watch_id && !t.name.empty()) return;  // had it: the bus is going away
  logging::warn(kTarget, "the tray icon could not have the name {}; it registers by its path instead", name);
  t.name.clear();
  watch_watcher();
}

void on_item_activated(DbusmenuMenuitem*, guint, gpointer data) {
  const std::string id = static_cast<const char*>(data);
  auto& t = tray();
  if (t.on_item) detail::guarded("tray menu handler", [&] { t.on_item(id); });
}

template <class F>
std::expected<void, std::string> on_item(std::string_view id, F change) {
  auto& t = tray();
  auto it = t.items.find(std::string(id));
  if (it == t.items.end()) return std::unexpected(fmt::format("no tray item {}", id));
  change(it->second);
  return {};
}

void release(Tray& t) {
  if (t.watch_id) g_bus_unwatch_name(t.watch_id);
  if (t.name_id) g_bus_unown_name(t.name_id);
  if (t.popup) {
    gtk_widget_destroy(t.popup);
    g_object_unref(t.popup);
  }
  if (t.object_id) g_dbus_connection_unregister_object(t.bus, t.object_id);
  if (t.server) g_object_unref(t.server);
  if (t.root) g_object_unref(t.root);
  if (t.bus) g_object_unref(t.bus);
  t = Tray{};
}

}  // namespace

std::string menu_label(std::string_view label) {
  std::string text(label);
  // A menu text is a C string: a NUL would end it there.
  std::replace(text.begin(), text.end(), '\0', ' ');
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    char* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    text = valid;
    g_free(valid);
  }
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&') {
      const bool doubled = i + 1 < text.size() && text[i + 1] == '&';
      out += doubled ? "&" : "_";
      if (doubled) ++i;
    } else if (text[i] == '_') {
      out += "__";
    } else {
      out += text[i];
    }
  }
  return out;
}

std::expected<void, std::string> build(const Options& options) {
  auto& t = tray();
  if (!on_main_thread()) return std::unexpected(std::string("the tray is built on the main thread only"));
  if (t.bus) return std::unexpected(std::string("the tray icon exists already"));
  const auto rgba = config::default_icon_rgba();
  if (rgba.size() != static_cast<std::size_t>(kIconSize) * kIconSize * 4)
    return std::unexpected(std::string("the built-in tray icon has the wrong size"));
  auto theme = icon_theme(rgba, kIconSize);
  if (!theme) return std::unexpected(theme.error());

  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::string text = fmt::format("no session bus: {}", error->message);
    g_clear_error(&error);
    return std::unexpected(text);
  }
  t.bus = bus;
  t.id = options.id;
  t.title = options.tooltip;
  t.theme_path = *theme;
  t.entries = options.items;
  t.argb = to_argb(rgba);
  t.on_item = options.on_item;
  t.on_activate = options.on_activate;

  t.root = dbusmenu_menuitem_new();
  for (const auto& item : options.items) {
    DbusmenuMenuitem* entry = dbusmenu_menuitem_new();
    dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_LABEL, menu_label(item.label).c_str());
    dbusmenu_menuitem_property_set_bool(entry, DBUSMENU_MENUITEM_PROP_ENABLED, item.enabled);
    g_signal_connect_data(entry, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_item_activated),
                          g_strdup(item.id.c_str()), [](gpointer data, GClosure*) { g_free(data); }, GConnectFlags(0));
    dbusmenu_menuitem_child_append(t.root, entry);
    g_object_unref(entry);  // the root holds it
    t.items[item.id] = entry;
  }
  t.server = dbusmenu_server_new(kMenuPath);
  dbusmenu_server_set_root(t.server, t.root);

  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, &error);
  if (node) {
    t.object_id = g_dbus_connection_register_object(bus, kItemPath, node->interfaces[0], &kItemVtable, nullptr,
                                                    nullptr, &error);
    g_dbus_node_info_unref(node);
  }
  if (!t.object_id) {
    std::string text = fmt::format("the tray icon could not be put on the session bus: {}", error->message);
    g_clear_error(&error);
    release(t);
    return std::unexpected(text);
  }
  // One item per process, so its number is always 1.
  t.name = fmt::format("org.kde.StatusNotifierItem-{}-1", getpid());
  t.name_id = g_bus_own_name_on_connection(bus, t.name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_name_acquired,
                                           on_name_lost, nullptr, nullptr);
  return {};
}

bool exists() { return tray().bus != nullptr; }

std::expected<void, std::string> set_label(std::string_view id, std::string_view label) {
  if (!on_main_thread()) return std::unexpected(std::string("tray items change on the main thread only"));
  auto& t = tray();
  for (auto& entry : t.entries)
    if (entry.id == id) entry.label = label;
  if (auto it = t.popup_items.find(std::string(id)); it != t.popup_items.end())
    gtk_menu_item_set_label(GTK_MENU_ITEM(it->second), menu_label(label).c_str());
  return on_item(id, [&](DbusmenuMenuitem* item) {
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, menu_label(label).c_str());
  });
}

std::expected<void, std::string> set_enabled(std::string_view id, bool enabled) {
  if (!on_main_thread()) return std::unexpected(std::string("tray items change on the main thread only"));
  auto& t = tray();
  for (auto& entry : t.entries)
    if (entry.id == id) entry.enabled = enabled;
  if (auto it = t.popup_items.find(std::string(id)); it != t.popup_items.end())
    gtk_widget_set_sensitive(it->second, enabled);
  return on_item(id, [&](DbusmenuMenuitem* item) {
    dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, enabled);
  });
}

}  // namespace shell::tray_icon
