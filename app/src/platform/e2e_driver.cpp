// Test mode only: lets WebKit's own WebDriver (WebKitWebDriver) drive the real
// page in the main window. WebKitWebDriver starts the program with
// "--automation"; the web context then accepts the driver's session and hands it
// the main web view.
#include <webkit2/webkit2.h>

#include <algorithm>

#include "platform/internal.h"
#include "platform/log.h"

namespace shell::e2e_driver {
namespace {

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer) {
  auto& s = detail::state();
  if (!s.view) {
    if (auto built = build_main_window(); !built) {
      logging::error(detail::kTarget, "automation: could not build the main window: {}", built.error());
      return nullptr;
    }
  }
  show_main_window();
  return s.view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  logging::info(detail::kTarget, "automation session started");
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "murrelet");
  webkit_application_info_set_version(info, 0, 9, 1);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), nullptr);
}

}  // namespace

bool requested() {
  const auto& s = detail::state();
  return detail::test_mode() &&
         std::find(s.options.args.begin(), s.options.args.end(), std::string("--automation")) != s.options.args.end();
}

void enable(WebKitWebContext* context) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
}

}  // namespace shell::e2e_driver
