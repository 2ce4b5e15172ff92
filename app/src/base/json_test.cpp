/*
 * Pins down what the JSON helpers accept and the exact text they produce: repeated keys and deep
 * nesting on the way in, and indentation, short floats and the description of a wrong value on the
 * way out. Most expected strings are compared whole, so a change of wording or spacing fails here.
 * The tests share no state.
 */
#include "base/json.h"
#include "base/json_depth.h"

#include <gtest/gtest.h>

TEST(StrictJson, RefusesDuplicateKeysAtAnyDepthWhenAsked) {
  // Without the second argument a repeated key is accepted; with true the same text is refused.
  EXPECT_TRUE(json_util::parse(R"({"a":1,"a":2})"));
  auto top = json_util::parse(R"({"a":1,"a":2})", true);
  ASSERT_FALSE(top);
  EXPECT_EQ(top.error(), "duplicate field `a`");
  EXPECT_FALSE(json_util::parse(R"({"x":{"b":1,"b":1}})", true));
  EXPECT_TRUE(json_util::parse(R"({"x":{"b":1},"y":{"b":1}})", true));
  EXPECT_FALSE(json_util::parse("{", true));
}

TEST(StrictJson, PrettyUsesTwoSpaces) {
  auto v = json_util::parse(R"({"a":[1],"b":{}})");
  EXPECT_EQ(json_util::pretty(*v), "{\n  \"a\": [\n    1\n  ],\n  \"b\": {}\n}");
}

TEST(StrictJson, RefusesNestingDeeperThanTheCapWithoutExhaustingTheStack) {
  auto nested = [](std::size_t depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  struct Case {
    const char* name;
    std::string text;
    bool readable;
  };
  // The unclosed brackets must give the depth error rather than a syntax error, so depth has to be
  // checked before the text is parsed. In the string case 1001 brackets sit between quotes, the
  // last after an escaped quote, so the real depth is 1.
  const Case cases[] = {
      {"arrays at the cap", nested(json_util::kMaxDepth, '[', ']'), true},
      {"arrays one past the cap", nested(json_util::kMaxDepth + 1, '[', ']'), false},
      {"a million arrays", nested(1'000'000, '[', ']'), false},
      {"objects a hundred thousand deep", [] {
         std::string t;
         for (int i = 0; i < 100'000; ++i) t += "{\"a\":";
         return t + "1" + std::string(100'000, '}');
       }(),
       false},
      {"unclosed brackets", std::string(100'000, '['), false},
      {"brackets inside a string do not count", "[\"" + std::string(1000, '[') + "\\\"[\"]", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = json_util::parse(c.text);
    auto ordered = json_util::parse_ordered(c.text, true);
    EXPECT_EQ(parsed.has_value(), c.readable);
    EXPECT_EQ(ordered.has_value(), c.readable);
    // error() may only be read when there is no value, so a text that was wrongly accepted is
    // skipped here after failing above.
    if (!c.readable && !parsed) {
      EXPECT_EQ(parsed.error(), "nested deeper than 64 levels");
    }
  }
}

TEST(Float32, WrittenInTheFloatsShortestForm) {
  const std::pair<float, std::string_view> cases[] = {
      {0.1f, "0.1"},       {0.0f, "0.0"},          {1.0f, "1.0"},
      {0.3333333f, "0.3333333"}, {1.0000305f, "1.0000305"}, {3.051851e-05f, "3.051851e-05"},
      {0.123456789f, "0.12345679"},
  };
  for (const auto& [value, text] : cases) {
    // Widened to double, 0.1f would print as 0.10000000149011612; the wrapper has to keep the
    // float's own short form.
    EXPECT_EQ(json_util::json(json_util::float32(value)).dump(), text) << value;
    EXPECT_EQ(static_cast<float>(json_util::float32(value)), value);
  }
}

// A wrong value's text ends up in logged messages: a long string shows only its
// start, cut on a character, and nothing in it can break the line.
TEST(FoundWord, ShowsAShortEscapedStartOfAWrongString) {
  // The two bytes of the accented letter are bytes 64 and 65, so a cut at 64 bytes would split it
  // and the shown start must end after the 63 letters.
  const std::string long_text = std::string(63, 'a') + "\xc3\xa9" + std::string(8 << 20, 'b');
  const struct {
    nlohmann::json value;
    std::string expected;
  } cases[] = {
      {nlohmann::json("0"), "string \"0\""},
      {nlohmann::json("two\nlines"), "string \"two\\nlines\""},
      {nlohmann::json(long_text), "string \"" + std::string(63, 'a') + "\"… (" + std::to_string(long_text.size()) + " bytes)"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_util::found_word(c.value), c.expected);
}
