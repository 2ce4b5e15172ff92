/*
 * Pins the exact results of the platform helpers: which addresses may leave for the system, how
 * menu labels and locales are rewritten, and what text the bridge puts into the page. Most tests
 * walk a table of inputs and print the failing input; the bridge's script is searched as text, not
 * run.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/bridge.h"
#include "platform/internal.h"
#include "platform/plugins.h"

namespace shell {
namespace {

TEST(Opener, OnlyWebMailAndPhoneAddressesLeaveForTheSystem) {
  struct Case {
    const char* url;
    bool external;
  } cases[] = {
      {"https://example.com", true}, {"HTTP://example.com/x", true}, {"mailto:a@b.c", true},
      {"tel:+1555", true},           {"http:example.com", false},   {"file:///etc/passwd", false},
      {"javascript:alert(1)", false}, {"murrelet://localhost/", false}, {"about:blank", false},
      {"no scheme", false},
  };
  for (const auto& c : cases) EXPECT_EQ(opener::is_external_scheme(c.url), c.external) << c.url;
  // The refusal must come from open_url itself, not only from the scheme check.
  EXPECT_FALSE(opener::open_url("file:///etc/passwd"));
}

// The tray's labels reach the host in dbusmenu's form, where "_" marks a
// mnemonic: what the page wrote shows as written.
TEST(TrayIcon, LabelsTravelInTheMenuProtocolsOwnForm) {
  // Traced for "&&_&&": each "&&" becomes one "&" and "_" doubles, giving "&__&".
  struct Case {
    std::string label;
    std::string carried;
  } cases[] = {
      {"Quit", "Quit"},
      {"Save && quit", "Save & quit"},
      {"snake_case", "snake__case"},
      {"__init__", "____init____"},
      {"&&_&&", "&__&"},
      {"&Open", "_Open"},  // a lone "&" is a mnemonic mark
      {"Öffnen _&& Schließen", "Öffnen __& Schließen"},
      {"", ""},
      {"bad \xff byte", "bad \xef\xbf\xbd byte"},  // mended to U+FFFD
      {std::string("a\0b\0", 4), "a b "},          // the menu's texts are C strings
  };
  for (const auto& c : cases) EXPECT_EQ(tray_icon::menu_label(c.label), c.carried) << c.label;
}

TEST(OsInfo, LocaleIsTurnedIntoALanguageTag) {
  struct Case {
    const char* lang;
    nlohmann::json tag;
  } cases[] = {
      {"en_GB.UTF-8", "en-GB"}, {"pt_BR", "pt-BR"}, {"de_DE@euro", "de-DE"}, {"C", nullptr}, {"POSIX", nullptr},
  };
  // Both outrank LANG in the usual locale order, so a value from the runner's environment could
  // decide the result.
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  for (const auto& c : cases) {
    setenv("LANG", c.lang, 1);
    EXPECT_EQ(*os_info::fact("locale"), c.tag) << c.lang;
  }
  EXPECT_EQ(*os_info::fact("os_type"), "linux");
  EXPECT_EQ(*os_info::fact("family"), "unix");
  EXPECT_FALSE(os_info::fact("hostname"));
}

TEST(Bridge, ScriptLiteralsSurviveAnyString) {
  nlohmann::json value = {{"t", "a\u2028b</script>\"'\\"}, {"bad", std::string("x\xff")}};
  std::string literal = bridge::js_literal(value);
  // Read as unsigned char, since a signed byte such as 0xe2 would be negative and pass.
  for (unsigned char c : literal) EXPECT_LT(c, 0x80) << literal;
  EXPECT_EQ(nlohmann::json::parse(literal)["t"], value["t"]);
  // The lone 0xff byte comes back as U+FFFD; nlohmann's dump throws on such input by default.
  EXPECT_EQ(nlohmann::json::parse(literal)["bad"], "x\xef\xbf\xbd");
}

TEST(Bridge, InjectedScriptIsLimitedToTheTopFrameOfOurPage) {
  std::string script = bridge::injected_script();
  EXPECT_NE(script.find("window.top !== window"), std::string::npos);
  EXPECT_NE(script.find("\"murrelet://localhost\""), std::string::npos);
  EXPECT_NE(script.find("Object.freeze"), std::string::npos);
}

}  // namespace
}  // namespace shell
