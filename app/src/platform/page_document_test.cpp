#include "platform/page_document.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using shell::page_document::inline_script_sources;
using shell::page_document::start_state_block;
using shell::page_document::with_script_sources;
using shell::page_document::with_start_state;

// The JSON inside the block, with its escapes read back by a JSON parser.
nlohmann::json carried(const std::string& document) {
  const std::string open = R"(<script type="application/json" id="start-state">)";
  const auto from = document.find(open);
  const auto to = document.find("</script>", from);
  EXPECT_NE(from, std::string::npos);
  EXPECT_NE(to, std::string::npos);
  return nlohmann::json::parse(document.substr(from + open.size(), to - from - open.size()));
}

TEST(PageDocument, TheStateGoesBeforeTheBodyEndsAndReadsBackExactly) {
  const std::string document = "<html><body><div id=\"root\"></div>\n</body>\n</html>";
  struct Case {
    const char* what;
    std::string pad;
  };
  const Case cases[] = {
      {"plain text", "hello pad"},
      {"markup that would end the block", "</script><script>alert(1)</script><!-- & &amp; -->"},
      {"a closing tag in another case", "</SCRIPT ><img src=x onerror=alert(1)>"},
      {"line and paragraph separators", "a\u2028b\u2029c"},
      {"other scripts and quotes", "\"quoted\" \\ back\nslash 日本語 مرحبا 🙂"},
  };
  for (const auto& c : cases) {
    const std::string json = nlohmann::json{{"pad", c.pad}}.dump();
    const std::string out = with_start_state(document, json);
    EXPECT_EQ(carried(out).at("pad"), c.pad) << c.what;
    // Only the block was added, and exactly where the body ends.
    EXPECT_EQ(out, "<html><body><div id=\"root\"></div>\n" + start_state_block(json) + "</body>\n</html>") << c.what;
    const std::string block = start_state_block(json);
    const std::string inside = block.substr(block.find('>') + 1, block.size() - block.find('>') - 1 - 9);
    EXPECT_EQ(inside.find_first_of("<>&"), std::string::npos) << c.what;
    EXPECT_EQ(inside.find("\u2028"), std::string::npos) << c.what;
  }
}

TEST(PageDocument, NothingToCarryOrNoBodyLeavesTheDocumentAlone) {
  EXPECT_EQ(with_start_state("<html><body></body></html>", ""), "<html><body></body></html>");
  EXPECT_EQ(with_start_state("<html>no end</html>", R"({"pad":""})"), "<html>no end</html>");
}

// SHA-256 of "abc" and of "" in base64.
constexpr const char* kAbc = "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='";
constexpr const char* kEmpty = "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='";

TEST(PageDocument, OnlyTheInlineScriptsThatRunAreNamed) {
  const struct {
    const char* document;
    std::vector<std::string> sources;
  } cases[] = {
      {R"(<head><script type="module">abc</script></head>)", {kAbc}},
      {R"(<script>abc</script><script></script>)", {kAbc, kEmpty}},
      // A file's script and a data block never run as inline scripts.
      {R"(<script type="module" crossorigin src="/assets/index.js"></script>)", {}},
      {R"(<script type="application/json" id="start-state">abc</script>)", {}},
      {R"(<p>no scripts</p>)", {}},
      // A script left open is not named.
      {R"(<script>abc)", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(inline_script_sources(c.document), c.sources) << c.document;

  // The pad carried in the document changes nothing: its block is data.
  const std::string document = R"(<head><script type="module">abc</script></head><body></body>)";
  EXPECT_EQ(inline_script_sources(with_start_state(document, R"({"pad":"<script>abc</script>"})")),
            std::vector<std::string>{kAbc});
}

TEST(PageDocument, ThePolicyAllowsTheNamedScriptsOnly) {
  const std::vector<std::string> one{kAbc};
  const struct {
    const char* policy;
    std::vector<std::string> sources;
    const char* expected;
  } cases[] = {
      {"default-src 'self'; script-src 'self' blob:; img-src data:", one,
       "default-src 'self'; script-src 'self' blob: 'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='; img-src data:"},
      // Without a script-src the defaults still hold for files, and the digest is added.
      {"default-src 'self'; img-src data:", one,
       "default-src 'self'; img-src data:; script-src 'self' 'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='"},
      // A directive whose name only starts the same is another directive.
      {"script-src-elem 'self'", one,
       "script-src-elem 'self'; script-src 'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='"},
      {"default-src 'self'; script-src 'self'", {}, "default-src 'self'; script-src 'self'"},
  };
  for (const auto& c : cases) EXPECT_EQ(with_script_sources(c.policy, c.sources), c.expected) << c.policy;
}

}  // namespace
