// The tray icon as a desktop's tray host meets it on a session bus of the
// test's own: a watcher stand-in on a connection of its own takes the item's
// registration, reads its properties and its dbusmenu menu, and clicks: the
// icon (Activate) and a menu item (the "clicked" event).
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <unistd.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/internal.h"
#include "platform/plugins.h"

namespace shell {
namespace {

constexpr const char* kWatcherXml =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "</interface></node>";

// Runs the main context until `done`, for at most 20 s.
bool pump_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The tray host's side: its own connection, holding the watcher's name.
struct Host {
  GDBusConnection* bus = nullptr;
  std::string item_sender, item_path;

  ~Host() {
    if (bus) g_object_unref(bus);
  }

  static void on_register(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                          GVariant* params, GDBusMethodInvocation* call, gpointer data) {
    auto* host = static_cast<Host*>(data);
    const gchar* service = nullptr;
    g_variant_get(params, "(&s)", &service);
    host->item_sender = sender;
    host->item_path = service;
    g_dbus_method_invocation_return_value(call, nullptr);
  }

  bool start(const char* address) {
    bus = g_dbus_connection_new_for_address_sync(
        address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!bus) return false;
    static const GDBusInterfaceVTable vtable = {on_register, nullptr, nullptr, {}};
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    GVariant* owned = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                           g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 0u));
    if (owned) g_variant_unref(owned);
    return owned != nullptr;
  }

  // A call answered while the main context runs (the item lives in this very thread).
  GVariant* call(const char* dest, const char* path, const char* iface, const char* method, GVariant* params) {
    struct Reply {
      bool done = false;
      GVariant* value = nullptr;
    } reply;
    g_dbus_connection_call(
        bus, dest, path, iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* r = static_cast<Reply*>(data);
          r->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          r->done = true;
        },
        &reply);
    pump_until([&] { return reply.done; });
    return reply.value;
  }

  GVariant* item_property(const char* name) {
    GVariant* reply = call(item_sender.c_str(), item_path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }

  struct Entry {
    int id;
    std::string label;
    bool enabled;
  };
  // The menu's items, as GetLayout gives them.
  std::vector<Entry> menu(const std::string& menu_path) {
    std::vector<Entry> out;
    GVariant* reply = call(item_sender.c_str(), menu_path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!reply) return out;
    GVariant* layout = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      gint32 id = 0;
      GVariant* props = nullptr;
      g_variant_get_child(child, 0, "i", &id);
      props = g_variant_get_child_value(child, 1);
      const gchar* label = "";
      gboolean enabled = TRUE;
      g_variant_lookup(props, "label", "&s", &label);
      g_variant_lookup(props, "enabled", "b", &enabled);
      out.push_back({id, label, enabled != FALSE});
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(reply);
    return out;
  }
};

TEST(TrayIcon, AHostSeesTheItemItsMenuAndItsClicks) {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address) GTEST_SKIP() << "needs a session bus";
  detail::state().main_thread = std::this_thread::get_id();
  // The icon file goes to a runtime folder of the test's own.
  char runtime[] = "/tmp/murrelet-tray-XXXXXX";
  ASSERT_TRUE(mkdtemp(runtime));
  setenv("XDG_RUNTIME_DIR", runtime, 1);

  Host host;
  ASSERT_TRUE(host.start(address));
  std::vector<std::string> chosen;
  int clicks = 0;
  tray_icon::Options options;
  options.id = "murrelet";
  options.tooltip = "murrelet";
  options.items = {{"open", "Open && go", true}, {"hide", "snake_case", false}, {"quit", "Quit", true}};
  options.on_item = [&](std::string_view id) { chosen.emplace_back(id); };
  options.on_activate = [&] { ++clicks; };
  ASSERT_TRUE(tray_icon::build(options));
  EXPECT_TRUE(tray_icon::exists());
  EXPECT_FALSE(tray_icon::build(options));  // one tray per process

  // The item registers with the watcher by a well-known name it holds; the
  // host calls it there, at the item's usual path.
  ASSERT_TRUE(pump_until([&] { return !host.item_path.empty(); }));
  const std::string name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
  EXPECT_EQ(host.item_path, name);
  host.item_sender = name;
  host.item_path = "/StatusNotifierItem";

  // A themed icon: its name is found in the folder IconThemePath names, as an
  // icon theme and as a plain folder of icons.
  GVariant* icon_name = host.item_property("IconName");
  GVariant* theme_path = host.item_property("IconThemePath");
  ASSERT_TRUE(icon_name && theme_path);
  const std::string icon = g_variant_get_string(icon_name, nullptr);
  const std::filesystem::path theme = g_variant_get_string(theme_path, nullptr);
  g_variant_unref(icon_name);
  g_variant_unref(theme_path);
  EXPECT_EQ(icon.find('/'), std::string::npos) << "a name, not a file: " << icon;
  EXPECT_TRUE(theme.string().starts_with(runtime)) << theme;
  for (const auto& file : {theme / "hicolor" / "32x32" / "apps" / (icon + ".png"), theme / (icon + ".png")}) {
    GdkPixbuf* picture = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
    ASSERT_TRUE(picture) << file;
    EXPECT_EQ(gdk_pixbuf_get_width(picture), 32);
    EXPECT_EQ(gdk_pixbuf_get_height(picture), 32);
    g_object_unref(picture);
  }

  // What the host reads: a click is the item's own action, the menu is dbusmenu, the picture 32 x 32 ARGB.
  GVariant* is_menu = host.item_property("ItemIsMenu");
  ASSERT_TRUE(is_menu);
  EXPECT_FALSE(g_variant_get_boolean(is_menu));
  g_variant_unref(is_menu);
  GVariant* menu_path = host.item_property("Menu");
  ASSERT_TRUE(menu_path);
  const std::string menu = g_variant_get_string(menu_path, nullptr);
  g_variant_unref(menu_path);
  GVariant* pixmaps = host.item_property("IconPixmap");
  ASSERT_TRUE(pixmaps);
  ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
  gint32 width = 0, height = 0;
  GVariant* pixels = nullptr;
  g_variant_get_child(pixmaps, 0, "(ii@ay)", &width, &height, &pixels);
  EXPECT_EQ(width, 32);
  EXPECT_EQ(height, 32);
  EXPECT_EQ(g_variant_n_children(pixels), 32u * 32u * 4u);
  g_variant_unref(pixels);
  g_variant_unref(pixmaps);

  // The labels as the host shows them ("_" is dbusmenu's mnemonic mark), and the enabled states.
  std::vector<Host::Entry> items;
  ASSERT_TRUE(pump_until([&] { return (items = host.menu(menu)).size() == 3; }));
  EXPECT_EQ(items[0].label, "Open & go");
  EXPECT_EQ(items[1].label, "snake__case");
  EXPECT_FALSE(items[1].enabled);
  EXPECT_TRUE(items[2].enabled);

  // A relabel and a change of state reach the host.
  ASSERT_TRUE(tray_icon::set_label("hide", "Masquer && cacher"));
  ASSERT_TRUE(tray_icon::set_enabled("hide", true));
  EXPECT_FALSE(tray_icon::set_label("nothing", "x"));
  items = host.menu(menu);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[1].label, "Masquer & cacher");
  EXPECT_TRUE(items[1].enabled);
  // Line breaks and control characters reach the host as given.
  ASSERT_TRUE(tray_icon::set_label("hide", "two\nlines\x07\t."));
  items = host.menu(menu);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[1].label, "two\nlines\x07\t.");

  // A click on a menu item names it; a left click on the icon is Activate.
  GVariant* done = host.call(host.item_sender.c_str(), menu.c_str(), "com.canonical.dbusmenu", "Event",
                             g_variant_new("(isvu)", items[2].id, "clicked", g_variant_new_int32(0), 0u));
  ASSERT_TRUE(done);
  g_variant_unref(done);
  ASSERT_TRUE(pump_until([&] { return !chosen.empty(); }));
  EXPECT_EQ(chosen, std::vector<std::string>{"quit"});
  for (int i = 0; i < 2; ++i) {
    GVariant* activated = host.call(host.item_sender.c_str(), host.item_path.c_str(), "org.kde.StatusNotifierItem",
                                    "Activate", g_variant_new("(ii)", 10, 20));
    ASSERT_TRUE(activated);
    g_variant_unref(activated);
  }
  EXPECT_EQ(clicks, 2);
  // A middle click is not a left click.
  GVariant* secondary = host.call(host.item_sender.c_str(), host.item_path.c_str(), "org.kde.StatusNotifierItem",
                                  "SecondaryActivate", g_variant_new("(ii)", 10, 20));
  ASSERT_TRUE(secondary);
  g_variant_unref(secondary);
  EXPECT_EQ(clicks, 2);
  std::filesystem::remove_all(runtime);
}

}  // namespace
}  // namespace shell
