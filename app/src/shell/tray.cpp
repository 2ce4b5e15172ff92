/*
 * Runs the tray icon: its menu, its left click, and the watch on whether the desktop has a tray
 * host at all. Menu choices and clicks become requests to the shortcut functions, which show or
 * hide the window. A click is judged by the focus remembered at its press and by the last blur,
 * each kept behind its own lock. HOST holds the latest answer about the tray host, and a change of
 * it is announced as an event and leads to the window settings being applied again. ITEMS stays
 * false until the icon is built, and label or enable updates before that are dropped.
 */
#include "shell/tray.h"

#include <gio/gio.h>

#include <mutex>

#include "base/context.h"
#include "notes/notes.h"
#include "platform/log.h"
#include "platform/plugins.h"
#include "platform/shell.h"
#include "settings/settings.h"
#include "settings/window_cache.h"
#include "shell/actions.h"
#include "shell/native_labels.h"
#include "shell/timers.h"
#include "shell/window_mode.h"

namespace tray {
namespace {

constexpr std::string_view kTarget = "murrelet_lib::tray";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
// The longest gap between losing the focus and the press at which the window still counts as
// focused.
constexpr auto kBlurGrace = std::chrono::milliseconds(400);

std::once_flag g_host_asked;
std::mutex g_press_lock;
// When the button went down, and whether the window had the focus then; empty between clicks.
std::optional<std::pair<Instant, bool>> g_press;
std::mutex g_blur_lock;
std::optional<Instant> g_blur;
GDBusConnection* g_host_bus = nullptr;  // main thread

std::string host_text(bool present) {
  return present ? "present" : "none (no StatusNotifierWatcher on the session bus); Tray only is unavailable";
}

bool notes_ready_once(AppContext& app) { return app.notes && app.notes->ready_once(); }

// A failure to deliver the event is swallowed, so the menu action or host change that sends it
// still goes on.
void send(AppContext& app, std::string_view event, const nlohmann::json& payload) {
  try {
    if (app.events) app.events->emit(event, payload);
  } catch (...) {
  }
}

void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                      gpointer data) {
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(sss)"))) return;
  const gchar *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
  // The "&s" formats lend pointers into params: nothing is freed here, and the strings must not be
  // kept after the callback.
  g_variant_get(params, "(&s&s&s)", &name, &old_owner, &new_owner);
  if (g_strcmp0(name, kWatcher) != 0) return;
  // An empty new owner means that the name was given up, so the host is gone.
  host_changed(*static_cast<AppContext*>(data), new_owner && *new_owner);
}

}  // namespace

std::atomic<bool> HOST{false};
std::atomic<bool> ITEMS{false};

std::expected<void, std::string> build(AppContext& app) {
  const bool expanded = window_mode::store(app)->get().mode == window_state::WindowMode::expanded;
  shell::tray_icon::Options options;
  {
    // Held until the icon is built and ITEMS is set, so the labels read here cannot be changed
    // under this lock before relabel is able to reach the items.
    std::lock_guard lock(native_labels::labels_lock());
    const auto labels = native_labels::stored_labels().value_or(native_labels::NativeLabels::defaults());
    options.items = {{"open", labels.trayOpen, true},
                     {"hide", labels.trayHide, expanded && notes_ready_once(app)},
                     {"settings", labels.traySettings, true},
                     {"quit", labels.trayQuit, true}};
    options.id = "murrelet";
    options.tooltip = "murrelet";
    // Both callbacks keep a reference to app, which therefore has to outlive the icon.
    options.on_item = [&app](std::string_view id) { on_menu(app, id); };
    // The host reports a left click whole (the item's Activate): its press and
    // release are now, and the focus rule of the press still applies.
    options.on_activate = [&app] {
      on_left_down(app);
      on_left_up(app);
    };
    if (auto built = shell::tray_icon::build(options); !built) return built;
    ITEMS.store(true);
  }
  return {};
}

void relabel(AppContext&, const native_labels::NativeLabels& labels) {
  if (!ITEMS.load()) return;
  const std::pair<const char*, std::string> texts[] = {
      {"open", labels.trayOpen}, {"hide", labels.trayHide}, {"settings", labels.traySettings}, {"quit", labels.trayQuit}};
  for (const auto& [id, text] : texts) {
    // Each item makes its own trip to the main thread, and a failure is logged without stopping
    // the remaining items.
    std::expected<void, std::string> done;
    auto reached = shell::call_on_main([&] { done = shell::tray_icon::set_label(id, text); });
    if (!reached) done = std::unexpected(reached.error());
    if (!done) logging::warn(kTarget, "could not relabel a tray item: {}", done.error());
  }
}

void refresh_hide_item(AppContext& app, bool expanded) {
  if (!ITEMS.load()) return;
  // Worked out on the calling thread; only the finished bool travels to the main thread.
  const bool enabled = expanded && notes_ready_once(app);
  timers::on_main([enabled] { (void)shell::tray_icon::set_enabled("hide", enabled); });
}

void on_menu(AppContext& app, std::string_view id) {
  if (id == "open") {
    shortcut::request_toggle(app, false);  // a pill expands, a pad comes forward; never collapses
  } else if (id == "hide") {
    shortcut::request_hide(app);
  } else if (id == "settings") {
    // The window is requested first, then told to open its settings.
    shortcut::request_toggle(app, false);
    send(app, "open-settings", nullptr);
  } else if (id == "quit") {
    shell::request_exit(0);
  }
}

void note_blur(Instant now) {
  std::lock_guard lock(g_blur_lock);
  g_blur = now;
}

std::optional<Instant> last_blur() {
  std::lock_guard lock(g_blur_lock);
  return g_blur;
}

// Decides whether a click found the window in use, although clicking the icon may itself have
// taken the focus. With a press at 1000 ms, a blur at 700 ms is 300 ms old and counts as focused,
// while one at 500 ms is 500 ms old and does not.
bool counts_as_focused(bool focused_at_press, Instant press, std::optional<Instant> blur) {
  if (focused_at_press) return true;
  if (!blur) return false;
  // A blur later than the press counts as no time at all.
  const auto since = press > *blur ? press - *blur : Instant::duration::zero();
  return since <= kBlurGrace;
}

void on_left_down(AppContext& app, Instant now) {
  // Asked before the lock is taken, so g_press_lock is not held during a call into the window
  // code.
  const bool focused = shortcut::window_focused(app);
  std::lock_guard lock(g_press_lock);
  g_press = std::pair{now, focused};
}

void on_left_up(AppContext& app) {
  std::optional<std::pair<Instant, bool>> press;
  {
    std::lock_guard lock(g_press_lock);
    // Taking the press out clears it, so it serves one release only; a release without a press
    // falls back on the focus of the moment.
    press = std::exchange(g_press, std::nullopt);
  }
  // Clicking the icon takes the focus from the pad: what counts is the focus
  // at the press, or just before it.
  const bool focused =
      press ? counts_as_focused(press->second, press->first, last_blur()) : shortcut::window_focused(app);
  shortcut::request_toggle(app, focused);
}

// Asks the session bus whether the watcher name has an owner. No bus, an error or no reply within
// 1000 ms all count as no host. The call blocks the calling thread meanwhile.
bool detect_host() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kWatcher),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

bool host_available() {
  // The bus is asked once per process; later calls return HOST, which host_changed keeps up to
  // date.
  std::call_once(g_host_asked, [] {
    HOST.store(detect_host());
    logging::info(kTarget, "tray host: {}", host_text(HOST.load()));
  });
  return HOST.load();
}

void watch_host(AppContext& app) {
  host_available();
  timers::on_main([&app] { subscribe_host(app); });
}

void subscribe_host(AppContext& app) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    logging::warn(kTarget, "tray host: no session bus to follow the tray host on");
    return;
  }
  // The watcher name is passed as the first-argument filter, so the bus delivers changes of that
  // name alone. The callback gets app as a bare pointer, so app must live as long as the
  // subscription.
  g_dbus_connection_signal_subscribe(bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                                     "/org/freedesktop/DBus", kWatcher, G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed,
                                     &app, nullptr);
  // The reference to the connection is kept so that it stays alive for the subscription; one from
  // an earlier call is released.
  if (g_host_bus) g_object_unref(g_host_bus);
  g_host_bus = bus;
  // A change between the first answer and the subscription is caught here.
  host_changed(app, detect_host());
}

void host_changed(AppContext& app, bool present) {
  // Makes sure the first answer is already stored; a first query running later would overwrite the
  // value set below.
  host_available();
  // An unchanged answer ends here, so the repeated check in subscribe_host normally causes no log
  // line, event or settings work.
  if (HOST.exchange(present) == present) return;
  logging::info(kTarget, "tray host: {}", host_text(present));
  send(app, "tray-available", present);
  // Hiding to the tray is offered again, or no longer: the window settings decide anew.
  auto record = settings::Settings::defaults();
  // Only these two window settings are filled in from the cache; the rest of the record keeps its
  // defaults.
  const auto window = settings::window_settings(app);
  record.alwaysOnTop = window.alwaysOnTop;
  record.whenHidden = window.whenHidden;
  // The record is captured by value because the task may run after this function has returned.
  timers::on_main([&app, record] { window_mode::apply_window_settings(app, record); });
}

}  // namespace tray
