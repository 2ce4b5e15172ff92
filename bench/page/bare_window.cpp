// The anchor of the page benchmarks: a bare GTK window holding one WebKitGTK
// web view, with nothing of our program in it. It loads the address it is
// given and, started by WebKitWebDriver with "--automation", lets the driver
// drive that view, so a benchmark measures a bare page the same way as ours.
//
//   bare_window [--size WxH] [--automation] [URL]
//
// Prints "bare ready" once the first load has finished.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

WebKitWebView* main_view = nullptr;
GtkWidget* main_window = nullptr;
bool reported_ready = false;

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED || reported_ready) return;
  reported_ready = true;
  std::printf("bare ready\n");
  std::fflush(stdout);
}

void on_view_close(WebKitWebView*, gpointer) {
  if (main_window) gtk_widget_destroy(main_window);
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer) { return main_view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "bare_window");
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  int width = 440, height = 560;
  bool automation = false;
  std::string url = "about:blank";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) {
      automation = true;
    } else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2) {
        std::fprintf(stderr, "--size wants WxH\n");
        return 2;
      }
    } else if (argv[i][0] == '-') {
      std::fprintf(stderr, "usage: bare_window [--size WxH] [--automation] [URL]\n");
      return 2;
    } else {
      url = argv[i];
    }
  }
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
  main_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(main_window), "bare");
  gtk_window_set_default_size(GTK_WINDOW(main_window), width, height);
  main_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                           "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  g_signal_connect(main_view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(main_view, "close", G_CALLBACK(on_view_close), nullptr);
  g_signal_connect(main_window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(main_window), GTK_WIDGET(main_view));
  gtk_widget_show_all(main_window);
  webkit_web_view_load_uri(main_view, url.c_str());
  gtk_main();
  return 0;
}
