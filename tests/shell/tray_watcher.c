// A stand-in for a desktop's tray: owns "org.kde.StatusNotifierWatcher" on the
// session bus and accepts status-notifier items, as a panel's watcher does.
// Prints "owned" once the name is held and "item <sender> <path>" for each
// registered item, one line each, on standard output. Ends on SIGTERM.
#include <gio/gio.h>
#include <glib-unix.h>
#include <stdio.h>

// GDBus checks incoming calls and property reads against this description before the handlers run,
// so a name changed here must change in on_call and on_get too.
static const char* kIntrospection =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierHostRegistered'/>"
    "</interface></node>";

// Owns its strings, each "<bus name> <object path>" in order of registration. Entries are only
// added, so an item that registers twice is listed twice.
static GPtrArray* items;

static void on_call(GDBusConnection* bus, const gchar* sender, const gchar* path, const gchar* iface,
                    const gchar* method, GVariant* params, GDBusMethodInvocation* call, gpointer data) {
  (void)path, (void)iface, (void)data;
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* service = NULL;
    // "&s" borrows the string from params, so service must not be freed.
    g_variant_get(params, "(&s)", &service);
    // An item names either its bus name or its object path on the sender.
    gchar* entry = service[0] == '/' ? g_strdup_printf("%s %s", sender, service)
                                     : g_strdup_printf("%s /StatusNotifierItem", service);
    // From sender ":1.42", "/Tray" becomes ":1.42 /Tray", while the service "org.app" becomes
    // "org.app /StatusNotifierItem". The array gets its own copy because entry is freed below.
    g_ptr_array_add(items, g_strdup(entry));
    printf("item %s\n", entry);
    // Standard output is block-buffered on a pipe, so without the flush a waiting reader would not
    // see the line.
    fflush(stdout);
    g_dbus_connection_emit_signal(bus, NULL, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", entry), NULL);
    g_free(entry);
  }
  // Host registration lands here directly: it is acknowledged but not recorded. NULL sends the
  // empty reply that both methods declare.
  g_dbus_method_invocation_return_value(call, NULL);
}

static GVariant* on_get(GDBusConnection* bus, const gchar* sender, const gchar* path, const gchar* iface,
                        const gchar* name, GError** error, gpointer data) {
  (void)bus, (void)sender, (void)path, (void)iface, (void)error, (void)data;
  if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  // Only RegisteredStatusNotifierItems is left at this point. The explicit "as" type makes an
  // empty list valid as well.
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (guint i = 0; i < items->len; ++i) g_variant_builder_add(&list, "s", (const char*)items->pdata[i]);
  return g_variant_builder_end(&list);
}

static const GDBusInterfaceVTable kVtable = {on_call, on_get, NULL, {0}};

// Runs once the bus connection exists but before the name is requested, so the object can already
// answer when clients see the name appear.
static void on_bus(GDBusConnection* bus, const gchar* name, gpointer data) {
  (void)name;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, NULL);
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &kVtable, data, NULL, NULL);
  // The registration holds its own reference to the interface description, so the node can go.
  g_dbus_node_info_unref(node);
}

static void on_owned(GDBusConnection* bus, const gchar* name, gpointer data) {
  (void)bus, (void)name, (void)data;
  printf("owned\n");
  fflush(stdout);
}

// Also called when the bus cannot be reached, in which case bus is NULL.
static void on_lost(GDBusConnection* bus, const gchar* name, gpointer loop) {
  (void)bus, (void)name;
  fprintf(stderr, "tray watcher: could not own the name\n");
  g_main_loop_quit(loop);
}

// GLib runs this from the main loop rather than in signal context, so quitting the loop here is
// allowed.
static gboolean on_term(gpointer loop) {
  g_main_loop_quit(loop);
  return G_SOURCE_REMOVE;
}

int main(void) {
  items = g_ptr_array_new_with_free_func(g_free);
  GMainLoop* loop = g_main_loop_new(NULL, FALSE);
  // Returns at once; the callbacks arrive while the loop runs, each with loop as its data.
  guint id = g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus,
                            on_owned, on_lost, loop, NULL);
  g_unix_signal_add(SIGTERM, on_term, loop);
  g_main_loop_run(loop);
  g_bus_unown_name(id);
  return 0;
}
