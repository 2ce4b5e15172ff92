// The bridge's reading of the page's messages, on real JavaScript values, and the
// arguments of the page's process exit.
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include "platform/bridge_message.h"
#include "platform/internal.h"

namespace shell {
namespace {

using nlohmann::json;

// Evaluates the script in a fresh context, so no case sees what another left behind. The result of
// read holds its own strings and JSON, which is why the value and the context can be released
// before it is returned. The scripts wrap their braces in parentheses because a bare leading brace
// would be parsed as a block, not as an object.
bridge_message::Message read_script(const char* script) {
  JSCContext* context = jsc_context_new();
  JSCValue* value = jsc_context_evaluate(context, script, -1);
  auto message = bridge_message::read(value);
  g_object_unref(value);
  g_object_unref(context);
  return message;
}

// Every argument is a string, so read takes the direct path without JSON. The text is 11 bytes of
// UTF-8 but 8 UTF-16 units, and it is accepted because those 8 equal the script string's length.
TEST(BridgeMessage, APlainCallReadsWhole) {
  auto message = read_script(R"(({cmd: "write_pad", token: "t", args: {text: "héllo 😀"}}))");
  auto* call = std::get_if<bridge_message::Call>(&message);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->cmd, "write_pad");
  EXPECT_EQ(call->token, "t");
  EXPECT_EQ(call->args, (json{{"text", "héllo 😀"}}));
}

// The rows cover both ways of reading. Arguments that are all strings, or an empty object, are
// read directly; a number, list or flag among them, an array as args, or no args at all goes
// through JSON, where missing args become an empty object. In the third row the escaped pair joins
// into one character, so the text counts 1+1+4+1+2 = 9 units.
TEST(BridgeMessage, ArgumentsReadAsTheyWereWhateverTheirKinds) {
  struct Case {
    const char* script;
    json args;
  } cases[] = {
      {R"(({cmd: "c", token: "t", args: {text: "a\u0000b", more: "é 😀"}}))", {{"text", std::string("a\0b", 3)}, {"more", "é 😀"}}},
      {R"(({cmd: "c", token: "t", args: {}}))", json::object()},
      // Astral characters count two units; a replacement character is text like any other.
      {R"(({cmd: "c", token: "t", args: {text: "\ufffd 😀😀 \ud83d\ude00", empty: ""}}))",
       {{"text", "\xEF\xBF\xBD 😀😀 😀"}, {"empty", ""}}},
      {R"(({cmd: "c", token: "t", args: {text: "x", n: 2, list: ["y"], flag: false}}))",
       {{"text", "x"}, {"n", 2}, {"list", {"y"}}, {"flag", false}}},
      {R"(({cmd: "c", token: "t", args: ["x"]}))", {"x"}},
      {R"(({cmd: "c", token: "t"}))", json::object()},
  };
  for (const auto& c : cases) {
    auto message = read_script(c.script);
    auto* call = std::get_if<bridge_message::Call>(&message);
    // A wrong alternative leaves a null pointer, so the test ends here instead of going on to the
    // rows that remain.
    ASSERT_TRUE(call) << c.script;
    EXPECT_EQ(call->cmd, "c");
    // Converting to the key-sorted json makes the comparison ignore the order of the arguments.
    EXPECT_EQ(json(call->args), c.args) << c.script;
  }
}

// A lone surrogate defeats both the direct reading and the JSON of the whole message, so read
// tries the arguments one at a time and blames the first that fails. A nested one is reported
// under its top-level name: the bad string inside x gives `patch`, and `other` is never reached.
// In the fourth row the script string has 14 units, but its UTF-8 stops after the first 2.
TEST(BridgeMessage, ALoneSurrogateIsAnArgumentErrorNamingTheArgument) {
  struct Case {
    const char* script;
    const char* error;
  } cases[] = {
      {R"(({cmd: "write_pad", token: "t", args: {text: "lone \ud800"}}))",
       "invalid args `text` for command `write_pad`: it holds text that is not valid Unicode (a lone UTF-16 "
       "surrogate)"},
      {R"(({cmd: "write_pad", token: "t", args: {title: "fine", text: "lone \udc00 after a good one"}}))",
       "invalid args `text` for command `write_pad`: it holds text that is not valid Unicode (a lone UTF-16 "
       "surrogate)"},
      {R"(({cmd: "write_pad", token: "t", args: {text: "\ud83d"}}))",
       "invalid args `text` for command `write_pad`: it holds text that is not valid Unicode (a lone UTF-16 "
       "surrogate)"},
      {R"(({cmd: "write_pad", token: "t", args: {text: "😀\ud83d😀 the rest"}}))",
       "invalid args `text` for command `write_pad`: it holds text that is not valid Unicode (a lone UTF-16 "
       "surrogate)"},
      {R"(({cmd: "update_settings", token: "t", args: {patch: {x: ["ok", "\udc00 low"]}, other: 1}}))",
       "invalid args `patch` for command `update_settings`: it holds text that is not valid Unicode (a lone "
       "UTF-16 surrogate)"},
  };
  for (const auto& c : cases) {
    auto message = read_script(c.script);
    auto* bad = std::get_if<bridge_message::BadArgument>(&message);
    ASSERT_TRUE(bad) << c.script;
    EXPECT_EQ(bad->token, "t");
    EXPECT_EQ(bridge_message::error_text(*bad), c.error);
  }
}

// The first three are not objects. The last two fail in the envelope: a cmd that is not whole
// text, and a token that is a number. The last row needs the lone surrogate in its text, since
// that makes the JSON reading fail and brings the message to the reading by parts, which insists
// on a string token.
TEST(BridgeMessage, WhatIsNoCallStaysNoCall) {
  for (const char* script : {"42", "null", R"("text")", R"(({cmd: "\ud800", token: "t", args: {}}))",
                             R"(({cmd: "write_pad", token: 7, args: {text: "\ud800"}}))"}) {
    auto message = read_script(script);
    EXPECT_TRUE(std::holds_alternative<bridge_message::NotACall>(message)) << script;
  }
}

// Text and fractions are refused, not converted, and null arguments give the same error as a
// missing code. The last row is 2^32, which cut down to 32 bits would become 0 and pass for a
// successful exit.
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
