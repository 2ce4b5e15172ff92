// The bridge's reading of the arguments the page posts (JSON.stringify's text,
// lone surrogates escaped as it writes them), and the arguments of the page's
// process exit.
#include <gtest/gtest.h>

#include "platform/bridge_message.h"
#include "platform/internal.h"

namespace shell {
namespace {

using nlohmann::json;

TEST(BridgeMessage, ArgumentsReadAsTheyWereWhateverTheirKinds) {
  struct Case {
    std::string body;
    json args;
  } cases[] = {
      {R"({"text":"héllo 😀"})", {{"text", "héllo 😀"}}},
      {R"({"text":"a\u0000b","more":"é 😀"})", {{"text", std::string("a\0b", 3)}, {"more", "é 😀"}}},
      {"{}", json::object()},
      {"", json::object()},
      {R"({"text":"x","n":2,"list":["y"],"flag":false})", {{"text", "x"}, {"n", 2}, {"list", {"y"}}, {"flag", false}}},
      {R"(["x"])", {"x"}},
      // A pair of surrogates is one character, written by JSON.stringify as itself or escaped.
      {R"({"text":"\ud83d\ude00"})", {{"text", "😀"}}},
  };
  for (const auto& c : cases) {
    auto message = bridge_message::read(c.body);
    auto* call = std::get_if<bridge_message::Call>(&message);
    ASSERT_TRUE(call) << c.body;
    EXPECT_EQ(json(call->args), c.args) << c.body;
  }
}

TEST(BridgeMessage, ArgumentsKeepTheOrderThePageWroteThem) {
  auto message = bridge_message::read(R"({"z":1,"a":{"y":2,"b":3}})");
  auto* call = std::get_if<bridge_message::Call>(&message);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->args.dump(), R"({"z":1,"a":{"y":2,"b":3}})");
}

TEST(BridgeMessage, ALoneSurrogateIsAnArgumentErrorNamingTheArgument) {
  const std::string cause = "it holds text that is not valid Unicode (a lone UTF-16 surrogate)";
  struct Case {
    std::string cmd;
    std::string body;
    std::string error;
  } cases[] = {
      {"write_pad", R"({"text":"lone \ud800"})", "invalid args `text` for command `write_pad`: " + cause},
      {"write_pad", R"({"title":"fine","text":"lone \udc00 after a good one"})",
       "invalid args `text` for command `write_pad`: " + cause},
      {"update_settings", R"({"patch":{"x":["ok","\udc00 low"]},"other":1})",
       "invalid args `patch` for command `update_settings`: " + cause},
      {"write_pad", R"({"text":"\ud800\ud800"})", "invalid args `text` for command `write_pad`: " + cause},
      // The name itself is the bad text: no name to show.
      {"c", R"({"fine":1,"\ud800":2})", "invalid args for command `c`: " + cause},
      {"c", R"(["\ud800"])", "invalid args for command `c`: " + cause},
  };
  for (const auto& c : cases) {
    auto message = bridge_message::read(c.body);
    auto* bad = std::get_if<bridge_message::BadArgument>(&message);
    ASSERT_TRUE(bad) << c.body;
    EXPECT_EQ(bridge_message::error_text(c.cmd, *bad), c.error) << c.body;
  }
}

TEST(BridgeMessage, TextThatIsNoJsonIsAnArgumentErrorWithTheReadersWords) {
  for (const std::string body : {"{", "{\"text\":", "nope", "{\"a\":1}{"}) {
    auto message = bridge_message::read(body);
    auto* bad = std::get_if<bridge_message::BadArgument>(&message);
    ASSERT_TRUE(bad) << body;
    EXPECT_TRUE(bridge_message::error_text("c", *bad).starts_with("invalid args ")) << body;
    EXPECT_EQ(bad->cause.find("surrogate"), std::string::npos) << body;
  }
}

TEST(ProcessExit, OnlyAnIntegerCodeExits) {
  struct Case {
    json args;
    std::expected<int, std::string> code;
  } cases[] = {
      {{{"code", 0}}, 0},
      {{{"code", 3}}, 3},
      {{{"code", -1}}, -1},
      {json::object(), std::unexpected(std::string("invalid args `code` for command `exit`: missing field `code`"))},
      {json(nullptr), std::unexpected(std::string("invalid args `code` for command `exit`: missing field `code`"))},
      {{{"code", "0"}},
       std::unexpected(std::string("invalid args `code` for command `exit`: invalid type: string \"0\", expected i32"))},
      {{{"code", 1.5}},
       std::unexpected(
           std::string("invalid args `code` for command `exit`: invalid type: floating point `1.5`, expected i32"))},
      {{{"code", 4294967296LL}},
       std::unexpected(
           std::string("invalid args `code` for command `exit`: invalid value: integer `4294967296`, expected i32"))},
  };
  for (const auto& c : cases) EXPECT_EQ(detail::exit_code_arg(c.args), c.code) << c.args.dump();
}

}  // namespace
}  // namespace shell
