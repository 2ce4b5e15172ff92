#include "platform/page_document.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using shell::page_document::start_state_block;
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

}  // namespace
