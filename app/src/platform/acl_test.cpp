/*
 * Runs check with the permissions that config::get() returns, so the tables fix the configured
 * grants as well as the matching code. A changed grant or URL pattern can fail these tests while
 * acl.cpp stays the same.
 */
#include "platform/acl.h"

#include <gtest/gtest.h>

namespace shell::acl {
namespace {

using json = nlohmann::json;

// The label and the name must both be granted: destroy passes from "main" and fails from "other".
// The row with a trailing space shows that names are compared exactly.
TEST(Acl, OnlyGrantedOperationsOfTheMainWindowPass) {
  const auto& p = config::get().permissions;
  struct Case {
    const char* label;
    const char* op;
    bool allowed;
  } cases[] = {
      {"main", "plugin:window|start_dragging", true},
      {"main", "plugin:window|destroy", true},
      {"main", "plugin:clipboard-manager|read_text", true},
      {"main", "plugin:process|exit", true},
      {"main", "plugin:app|shell_version", true},
      // Setters go through the program's own commands, never the page.
      {"main", "plugin:window|set_size", false},
      {"main", "plugin:window|show", false},
      {"main", "plugin:window|hide", false},
      {"main", "plugin:window|set_always_on_top", false},
      {"main", "plugin:window|set_focus", false},
      {"main", "plugin:global-shortcut|register", false},
      {"main", "plugin:updater|check", false},
      {"main", "plugin:dialog|message", false},
      {"main", "plugin:clipboard-manager|write_html", false},
      {"main", "plugin:opener|open_path", false},
      {"main", "plugin:window|destroy ", false},
      {"other", "plugin:window|destroy", false},
  };
  for (const auto& c : cases) {
    // Empty arguments are enough, as check reads them for open_url alone.
    auto result = check(p, c.label, c.op, json::object());
    EXPECT_EQ(result.has_value(), c.allowed) << c.label << " " << c.op;
    if (!c.allowed) EXPECT_EQ(result.error(), std::string("Command ") + c.op + " not allowed by ACL");
  }
}

TEST(Acl, OpenUrlIsLimitedToMailTelAndWeb) {
  const auto& p = config::get().permissions;
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://example.com/a?b", true}, {"http://example.com", true},   {"HTTPS://example.com", true},
      {"mailto:someone@example.com", true}, {"tel:+15551234", true},     {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},    {"murrelet://localhost/", false}, {"ftp://example.com", false},
      {"https://", false},               {"https:example.com", false},   {"mailto:", false},
  };
  for (const auto& c : cases) {
    auto result = check(p, "main", "plugin:opener|open_url", json{{"url", c.url}});
    EXPECT_EQ(result.has_value(), c.allowed) << c.url;
    if (!c.allowed) EXPECT_EQ(result.error(), std::string("Not allowed to open url ") + c.url);
  }
  // With no url the call fails on its arguments before a pattern is tried, and with another error
  // text than a refused address.
  EXPECT_FALSE(check(p, "main", "plugin:opener|open_url", json::object()));
}

TEST(Acl, ShellOperationsAreToldFromCommands) {
  EXPECT_TRUE(is_shell_operation("plugin:window|destroy"));
  EXPECT_FALSE(is_shell_operation("read_pad"));
  // Has the word but not the colon, so the prefix test has to include it.
  EXPECT_FALSE(is_shell_operation("pluginwindow"));
}

}  // namespace
}  // namespace shell::acl
