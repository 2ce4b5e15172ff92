// A stand-in for a desktop keyring whose only collection is locked and whose
// unlock prompt nobody answers: owns "org.freedesktop.secrets" on the session
// bus; every search finds one locked item, an unlock returns a prompt that
// never completes unless it is dismissed, and every other call is taken and
// never answered. Prints, one line each on standard output: "owned" once the
// name is held, "searched" for each search, "unlock" for each unlock asked,
// "prompted" and "dismissed" as the prompt is shown and taken down, and
// "held <method>" for each call left waiting. Ends on SIGTERM.
#include <gio/gio.h>
#include <glib-unix.h>
#include <stdio.h>

#define COLLECTION "/org/freedesktop/secrets/collection/login"
#define ITEM COLLECTION "/1"
#define PROMPT "/org/freedesktop/secrets/prompt/1"
#define SESSION "/org/freedesktop/secrets/session/1"

// GDBus passes on only the members declared here and answers others with an error itself. on_bus
// picks the interfaces by position, so their order counts.
static const char* kIntrospection =
    "<node>"
    "<interface name='org.freedesktop.Secret.Service'>"
    "<method name='OpenSession'><arg type='s' direction='in'/><arg type='v' direction='in'/>"
    "<arg type='v' direction='out'/><arg type='o' direction='out'/></method>"
    "<method name='SearchItems'><arg type='a{ss}' direction='in'/><arg type='ao' direction='out'/>"
    "<arg type='ao' direction='out'/></method>"
    "<method name='Unlock'><arg type='ao' direction='in'/><arg type='ao' direction='out'/>"
    "<arg type='o' direction='out'/></method>"
    "<method name='GetSecrets'><arg type='ao' direction='in'/><arg type='o' direction='in'/>"
    "<arg type='a{o(oayays)}' direction='out'/></method>"
    "<method name='ReadAlias'><arg type='s' direction='in'/><arg type='o' direction='out'/></method>"
    "<property name='Collections' type='ao' access='read'/>"
    "</interface>"
    "<interface name='org.freedesktop.Secret.Item'>"
    "<method name='Delete'><arg type='o' direction='out'/></method>"
    "<property name='Locked' type='b' access='read'/>"
    "<property name='Attributes' type='a{ss}' access='read'/>"
    "<property name='Label' type='s' access='read'/>"
    "<property name='Created' type='t' access='read'/>"
    "<property name='Modified' type='t' access='read'/>"
    "</interface>"
    "<interface name='org.freedesktop.Secret.Prompt'>"
    "<method name='Prompt'><arg type='s' direction='in'/></method>"
    "<method name='Dismiss'/>"
    "<signal name='Completed'><arg type='b'/><arg type='v'/></signal>"
    "</interface>"
    "</node>";

static GPtrArray* held;  // calls never answered, kept so they stay open

static void say(const char* what, const char* detail) {
  printf(detail ? "%s %s\n" : "%s\n", what, detail);
  // Output to a pipe would sit in the buffer, so each line is flushed at once for whoever waits on
  // it.
  fflush(stdout);
}

// An empty array has no child to take its type from, so the type is named.
static GVariant* no_paths(void) { return g_variant_new_array(G_VARIANT_TYPE_OBJECT_PATH, NULL, 0); }

// Serves all three interfaces and goes by the method name alone, which works because no two of
// them share one.
static void on_call(GDBusConnection* bus, const gchar* sender, const gchar* path, const gchar* iface,
                    const gchar* method, GVariant* params, GDBusMethodInvocation* call, gpointer data) {
  (void)sender, (void)path, (void)iface, (void)data;
  if (g_strcmp0(method, "OpenSession") == 0) {
    const gchar* algorithm = NULL;
    g_variant_get(params, "(&sv)", &algorithm, NULL);
    // The error's name matters: GDBus turns it into G_DBUS_ERROR_NOT_SUPPORTED, on which libsecret
    // falls back from its encrypted session to a plain one.
    if (g_strcmp0(algorithm, "plain") != 0) {
      g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.NotSupported", "plain only");
      return;
    }
    g_dbus_method_invocation_return_value(call, g_variant_new("(vo)", g_variant_new_string(""), SESSION));
  } else if (g_strcmp0(method, "SearchItems") == 0) {
    GVariant* locked = g_variant_new_objv((const gchar* const[]){ITEM}, 1);
    // The reply lists unlocked items first and locked ones second, so the empty list comes first.
    // @ao takes a ready-made GVariant.
    g_dbus_method_invocation_return_value(call, g_variant_new("(@ao@ao)", no_paths(), locked));
    say("searched", NULL);
  } else if (g_strcmp0(method, "Unlock") == 0) {
    // Nothing unlocked and a prompt path: the client has to call Prompt there and wait for its
    // Completed signal.
    g_dbus_method_invocation_return_value(call, g_variant_new("(@aoo)", no_paths(), PROMPT));
    say("unlock", NULL);
  } else if (g_strcmp0(method, "Prompt") == 0) {
    // Shown, and left for a user who never comes.
    g_dbus_method_invocation_return_value(call, NULL);
    say("prompted", NULL);
  } else if (g_strcmp0(method, "Dismiss") == 0) {
    g_dbus_method_invocation_return_value(call, NULL);
    // The TRUE says the prompt was dismissed. Completed is sent nowhere else, so a client that
    // does not call Dismiss waits on.
    g_dbus_connection_emit_signal(bus, NULL, PROMPT, "org.freedesktop.Secret.Prompt", "Completed",
                                  g_variant_new("(bv)", TRUE, g_variant_new_string("")), NULL);
    say("dismissed", NULL);
  } else {
    // GetSecrets, ReadAlias and Delete land here. No reply is sent, so the client waits until its
    // own time-out or cancel.
    g_ptr_array_add(held, g_object_ref(call));
    say("held", method);
  }
}

static GVariant* on_get(GDBusConnection* bus, const gchar* sender, const gchar* path, const gchar* iface,
                        const gchar* name, GError** error, gpointer data) {
  (void)bus, (void)sender, (void)path, (void)iface, (void)error, (void)data;
  if (g_strcmp0(name, "Collections") == 0) return g_variant_new_objv((const gchar* const[]){COLLECTION}, 1);
  // Stays TRUE whatever has been asked before, so no unlock ever takes effect.
  if (g_strcmp0(name, "Locked") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(name, "Attributes") == 0) return g_variant_new_array(G_VARIANT_TYPE("{ss}"), NULL, 0);
  if (g_strcmp0(name, "Label") == 0) return g_variant_new_string("");
  // Left for Created and Modified, whose declared type t is a 64-bit unsigned number; a value of
  // another type would not match the XML.
  return g_variant_new_uint64(0);
}

static const GDBusInterfaceVTable kVtable = {on_call, on_get, NULL, {0}};

// GDBus runs this once connected but before it asks for the name, so the objects are in place
// before a client can find them by it.
static void on_bus(GDBusConnection* bus, const gchar* name, gpointer data) {
  (void)name, (void)data;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, NULL);
  g_dbus_connection_register_object(bus, "/org/freedesktop/secrets", node->interfaces[0], &kVtable, NULL, NULL, NULL);
  g_dbus_connection_register_object(bus, ITEM, node->interfaces[1], &kVtable, NULL, NULL, NULL);
  g_dbus_connection_register_object(bus, PROMPT, node->interfaces[2], &kVtable, NULL, NULL, NULL);
  g_dbus_node_info_unref(node);
}

static void on_owned(GDBusConnection* bus, const gchar* name, gpointer data) {
  (void)bus, (void)name, (void)data;
  say("owned", NULL);
}

// Also called, with no connection, when the session bus cannot be reached.
static void on_lost(GDBusConnection* bus, const gchar* name, gpointer loop) {
  (void)bus, (void)name;
  fprintf(stderr, "could not own org.freedesktop.secrets\n");
  g_main_loop_quit(loop);
}

// Runs from the main loop, not inside the signal handler, so it may call GLib freely; main then
// goes on to its clean-up.
static gboolean on_term(gpointer loop) {
  g_main_loop_quit(loop);
  return G_SOURCE_REMOVE;
}

int main(void) {
  held = g_ptr_array_new_with_free_func(g_object_unref);
  GMainLoop* loop = g_main_loop_new(NULL, FALSE);
  // With DO_NOT_QUEUE, a name already held by another keyring leads to on_lost at once instead of
  // a wait in line for it. The loop is handed to all three callbacks.
  guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.secrets", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                               on_bus, on_owned, on_lost, loop, NULL);
  g_unix_signal_add(SIGTERM, on_term, loop);
  g_main_loop_run(loop);
  g_bus_unown_name(owner);
  g_ptr_array_unref(held);
  g_main_loop_unref(loop);
  return 0;
}
