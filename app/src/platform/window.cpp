// The main window and its web view, built from the window definition; the
// navigation lock; window events reported to the core.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>

#include "platform/bridge.h"
#include "platform/config.h"
#include "platform/internal.h"
#include "platform/log.h"

namespace shell {

using detail::kTarget;
using detail::state;

namespace {

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};
Geometry last_geometry;

void report(WindowEvent event) {
  auto& s = state();
  if (s.handlers.window_event) detail::guarded("window-event handler", [&] { s.handlers.window_event("main", event); });
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* e, gpointer) {
  Geometry now{e->x, e->y, e->width, e->height};
  bool moved = now.x != last_geometry.x || now.y != last_geometry.y;
  bool resized = now.width != last_geometry.width || now.height != last_geometry.height;
  last_geometry = now;
  if (resized) report(WindowEvent::resized);
  if (moved) report(WindowEvent::moved);
  return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer) {
  report(WindowEvent::focus_gained);
  bridge::send_event("shell://focus-changed", true);
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer) {
  report(WindowEvent::focus_lost);
  bridge::send_event("shell://focus-changed", false);
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
  // The page may keep the window open; it closes it with "plugin:window|destroy".
  if (bridge::has_listener("shell://close-requested")) {
    bridge::send_event("shell://close-requested", nullptr);
    return TRUE;
  }
  return FALSE;
}

void on_scale_changed(GObject*, GParamSpec*, gpointer) { report(WindowEvent::scale_changed); }

void on_destroy(GtkWidget*, gpointer) {
  auto& s = state();
  s.window = nullptr;
  s.view = nullptr;
  s.has_window = false;
  report(WindowEvent::destroyed);
  // The program has one window: closing it ends the program.
  request_exit(0);
}

bool navigation_allowed(std::string_view uri) {
  std::string_view origin = bridge::page_origin;
  if (uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/')) return true;
  // Documents that share our origin: empty frames and blobs the page made.
  if (uri == "about:blank" || uri == "about:srcdoc") return true;
  return uri.starts_with("blob:") && uri.substr(5).starts_with(origin);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string uri = raw ? raw : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && navigation_allowed(uri)) {
    scheme::read_start_state_ahead(uri);
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  // Only the user's own click on a link leaves the program: a script setting
  // `location`, a form sent or a meta refresh must not open the browser.
  const bool clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                       webkit_navigation_action_is_user_gesture(action);
  if (opener::is_external_scheme(uri) && clicked && !webkit_navigation_action_is_redirect(action)) {
    if (auto opened = opener::open_url(uri); !opened)
      logging::warn(kTarget, "could not open {}: {}", uri, opened.error());
  } else {
    logging::warn(kTarget, "refused {} to {}",
                  type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? "a new window" : "navigation", uri);
  }
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  // New windows are never created; links that want one are handled by the policy above.
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  logging::warn(kTarget, "refused a new window for {}", uri ? uri : "");
  return nullptr;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  auto& s = state();
  if (event == WEBKIT_LOAD_STARTED) {
    bridge::page_started();
    if (s.handlers.page_load) detail::guarded("page-load handler", [&] { s.handlers.page_load(PageLoad::started); });
  } else if (event == WEBKIT_LOAD_FINISHED) {
    if (s.handlers.page_load) detail::guarded("page-load handler", [&] { s.handlers.page_load(PageLoad::finished); });
  }
}

void on_view_close(WebKitWebView*, gpointer) {
  // The web view asked to close (a test driver ending its session): same as closing the window.
  if (auto* window = state().window) gtk_widget_destroy(window);
}

std::filesystem::path web_data_dir() {
  auto& s = state();
  if (!s.options.web_data_dir.empty()) return s.options.web_data_dir;
  // Beside the program's other files, so a test's private data directory also
  // gives the page a fresh local storage.
  const char* data = std::getenv("MURRELET_DATA_DIR");
  if (data && *data) return std::filesystem::path(data) / "webview";
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg) return std::filesystem::path(xdg) / "dev.murrelet.app" / "webview";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : ".") / ".local/share/dev.murrelet.app/webview";
}

}  // namespace

namespace detail {

WebKitWebContext* web_context() {
  auto& s = state();
  if (s.context) return s.context;
  auto dir = web_data_dir();
  // The page's storage holds the user's text: private to the user like the rest.
  for (const char* sub : {"data", "cache"}) g_mkdir_with_parents((dir / sub).c_str(), 0700);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", (dir / "data").c_str(), "base-cache-directory", (dir / "cache").c_str(), nullptr);
  s.context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
  g_object_unref(data);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(s.context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "murrelet");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "murrelet");
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(bridge::command_scheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(bridge::command_scheme).c_str());
  scheme::register_page_scheme(s.context);
  if (e2e_driver::requested()) e2e_driver::enable(s.context);
  bridge::register_command_scheme(s.context);
  return s.context;
}

}  // namespace detail

std::expected<void, std::string> build_main_window() {
  auto& s = state();
  if (s.window) return std::unexpected(std::string("a window labelled main exists already"));
  const auto* def = config::find_window(config::get(), "main");
  if (!def) return std::unexpected(std::string("no window labelled main in the configuration"));

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), def->title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), def->width, def->height);
  gtk_widget_set_size_request(window, def->width, def->height);
  gtk_window_set_resizable(GTK_WINDOW(window), def->resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), def->decorations);
  gtk_window_set_keep_above(GTK_WINDOW(window), def->always_on_top);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), def->skip_taskbar);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(window), def->skip_taskbar);
  gtk_window_set_deletable(GTK_WINDOW(window), def->closable);
  if (def->transparent) {
    // The visual must be chosen before the window is realised.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
      gtk_widget_set_visual(window, rgba);
    gtk_widget_set_app_paintable(window, TRUE);
  }
  auto icon = config::default_icon_rgba();
  if (icon.size() == 32 * 32 * 4) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4,
                                                 nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
    g_object_unref(pixbuf);
  }
  if (s.app) gtk_application_add_window(s.app, GTK_WINDOW(window));

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", detail::web_context(),
                                            "user-content-manager", content, "is-controlled-by-automation",
                                            e2e_driver::requested() ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // The page is a small window of text with no 3D, video or canvas: painting it
  // in software is as quick, and entering the accelerated mode (which the pill's
  // fade-in alone triggers) costs the web process some 45 MiB for as long as it
  // runs, most of it on machines without a GPU.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (detail::test_mode()) {
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  }
  bridge::attach(view);
  // Under WebKitWebDriver the driver answers the page's dialogs itself.
  if (!e2e_driver::requested()) dialogs::route_script_dialogs(view);

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), nullptr);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), nullptr);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), nullptr);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), nullptr);
  g_signal_connect(window, "notify::scale-factor", G_CALLBACK(on_scale_changed), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), nullptr);

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  s.window = window;
  s.view = view;
  s.has_window = true;
#ifdef MURRELET_DEV_URL
  std::string url = std::string(bridge::page_origin) + "/";  // the development server serves the entry at "/"
#else
  std::string url = std::string(bridge::page_origin) + "/" + def->url;
#endif
  webkit_web_view_load_uri(view, url.c_str());
  if (def->visible) show_main_window();
  return {};
}

bool has_main_window() { return state().has_window; }
GtkWidget* main_gtk_window() { return state().window; }
WebKitWebView* main_web_view() { return state().view; }

void show_main_window() {
  auto& s = state();
  if (!s.window) return;
  gtk_widget_show(s.window);
  gtk_window_present(GTK_WINDOW(s.window));
  const auto* def = config::find_window(config::get(), "main");
  if (def && def->always_on_top) gtk_window_set_keep_above(GTK_WINDOW(s.window), TRUE);
}

std::expected<void, std::string> set_transparent_background() {
  auto& s = state();
  if (!s.window || !s.view) return std::unexpected(std::string("main window is gone"));
  GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(s.view, &clear);
  gtk_widget_set_app_paintable(s.window, TRUE);
  if (!gdk_screen_get_rgba_visual(gtk_widget_get_screen(s.window)))
    return std::unexpected(std::string("the screen has no RGBA visual; the window cannot be transparent"));
  return {};
}

}  // namespace shell
