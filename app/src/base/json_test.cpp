#include "base/json.h"

#include <gtest/gtest.h>

TEST(StrictJson, RefusesDuplicateKeysAtAnyDepthWhenAsked) {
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

TEST(Float32, WrittenInTheFloatsShortestForm) {
  const std::pair<float, std::string_view> cases[] = {
      {0.1f, "0.1"},       {0.0f, "0.0"},          {1.0f, "1.0"},
      {0.3333333f, "0.3333333"}, {1.0000305f, "1.0000305"}, {3.051851e-05f, "3.051851e-05"},
      {0.123456789f, "0.12345679"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(json_util::json(json_util::float32(value)).dump(), text) << value;
    EXPECT_EQ(static_cast<float>(json_util::float32(value)), value);
  }
}
