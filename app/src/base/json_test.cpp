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
