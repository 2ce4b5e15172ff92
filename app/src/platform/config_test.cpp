/*
 * Pins what the embedded configuration must say and what parse() must refuse. The tests read the
 * shared object from get(), look up the window by label and compare against literals, so a
 * deliberate change to the configuration document has to be repeated here. The icon test also
 * opens the listed files under MURRELET_CONFIG_DIR, which the build must define.
 */
#include "platform/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace shell::config {
namespace {

TEST(Config, EmbeddedConfigurationDescribesTheProgram) {
  const Config& c = get();
  EXPECT_EQ(c.version, "0.9.1");
  EXPECT_EQ(c.identifier, "dev.murrelet.app");
  EXPECT_EQ(c.product_name, "murrelet");
  ASSERT_EQ(c.windows.size(), 1u);
  const WindowDefinition* main = find_window(c, "main");
  // Ends the test when the window is missing, since the lines below dereference the pointer.
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->url, "index.html");
  EXPECT_EQ(main->title, "murrelet");
  EXPECT_EQ(main->width, 200);
  EXPECT_EQ(main->height, 40);
  EXPECT_TRUE(main->transparent);
  EXPECT_FALSE(main->decorations);
  EXPECT_FALSE(main->visible);
  EXPECT_TRUE(main->always_on_top);
  EXPECT_TRUE(main->skip_taskbar);
  EXPECT_FALSE(main->resizable);
  EXPECT_TRUE(main->closable);
  EXPECT_EQ(find_window(c, "other"), nullptr);
}

TEST(Config, ContentSecurityPolicy) {
  const std::string& csp = get().content_security_policy;
  EXPECT_EQ(csp,
            "default-src 'self'; img-src 'self' asset: http://asset.localhost data:; "
            "style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
            "script-src 'self' 'wasm-unsafe-eval' blob:; worker-src 'self' blob:; child-src 'self' blob:; "
            "media-src 'self' blob:; connect-src 'self' blob: ipc: http://ipc.localhost");
  EXPECT_EQ(csp.size(), 296u);
}

TEST(Config, GrantsExactly112DistinctShellOperations) {
  const auto& allow = get().permissions.allow;
  EXPECT_EQ(allow.size(), 112u);
  // A set drops duplicates, so an operation listed twice would leave fewer than 112.
  EXPECT_EQ(std::set<std::string>(allow.begin(), allow.end()).size(), 112u);
  EXPECT_EQ(get().permissions.windows, std::vector<std::string>{"main"});
}

TEST(Config, DefaultIconIs32x32Rgba) { EXPECT_EQ(default_icon_rgba().size(), 4096u); }

// Each icon the configuration lists ships beside it, in the form its name says.
TEST(Config, ListedIconsExistInTheirFormats) {
  // Compared by index, so the order counts. The icon.ico signature starts with zero bytes and
  // needs its explicit length of 4; taken from a plain literal it would be empty.
  const std::pair<const char*, std::string_view> want[] = {
      {"icons/32x32.png", "\x89PNG"},
      {"icons/128x128.png", "\x89PNG"},
      {"icons/128x128@2x.png", "\x89PNG"},
      {"icons/icon.icns", "icns"},
      {"icons/icon.ico", std::string_view("\0\0\1\0", 4)},
  };
  const auto& listed = get().bundle_icons;
  ASSERT_EQ(listed.size(), std::size(want));
  for (std::size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(listed[i], want[i].first);
    std::ifstream file(std::filesystem::path(MURRELET_CONFIG_DIR) / listed[i], std::ios::binary);
    // Sized to the signature, so a file shorter than that fails the read.
    std::string head(want[i].second.size(), '\0');
    ASSERT_TRUE(file.read(head.data(), static_cast<std::streamsize>(head.size()))) << listed[i] << " is missing";
    EXPECT_EQ(head, want[i].second) << listed[i];
  }
}

TEST(Config, RefusesBrokenDocuments) {
  EXPECT_FALSE(parse("{"));
  // Well-formed JSON is not enough: a document with only a version is refused, and so is a
  // repeated key.
  EXPECT_FALSE(parse("{\"version\": \"1\"}"));
  EXPECT_FALSE(parse("{\"version\": \"1\", \"version\": \"2\"}"));
}

}  // namespace
}  // namespace shell::config
