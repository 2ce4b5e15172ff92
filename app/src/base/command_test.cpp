#include "base/command.h"

#include <gtest/gtest.h>

#include <stdexcept>

using nlohmann::json;

TEST(CommandArgs, ReadingFailuresNameKeyCommandAndCause) {
  command::Args args("write_pad", json{{"text", nullptr}, {"n", -1}, {"ids", json::array({1})}});
  EXPECT_EQ(args.text("text").error(),
            "invalid args `text` for command `write_pad`: invalid type: null, expected a string");
  EXPECT_EQ(args.text("other").error(),
            "invalid args `other` for command `write_pad`: command write_pad missing required key other");
  EXPECT_EQ(args.optional_u32("n").error(),
            "invalid args `n` for command `write_pad`: invalid value: integer `-1`, expected u32");
  EXPECT_EQ(args.texts("ids").error(),
            "invalid args `ids` for command `write_pad`: invalid type: integer `1`, expected a string");
}

TEST(CommandArgs, OptionalAbsentAndNullReadAsNotGiven) {
  command::Args args("set_history_label", json{{"id", "a"}, {"label", nullptr}});
  EXPECT_EQ(*args.optional_text("label"), std::nullopt);
  EXPECT_EQ(*args.optional_text("missing"), std::nullopt);
  EXPECT_EQ(*args.text("id"), "a");
}

TEST(CommandArgs, PayloadThatIsNotAnObjectHasNoKeys) {
  command::Args args("write_pad", json::array({"text"}));
  EXPECT_FALSE(args.text("text"));
  EXPECT_EQ(*args.optional_boolean("detached"), std::nullopt);
}

TEST(CommandArgs, IntegersKeepTheirRange) {
  command::Args args("x", json{{"big", 4294967296ull}, {"ok", 7}, {"neg", -5}, {"text", "1"}});
  EXPECT_FALSE(args.optional_u32("big"));
  EXPECT_EQ(**args.optional_u32("ok"), 7u);
  EXPECT_EQ(**args.optional_i64("neg"), -5);
  EXPECT_EQ(args.optional_i64("text").error(),
            "invalid args `text` for command `x`: invalid type: string \"1\", expected i64");
}

TEST(CommandGuard, AFaultBecomesTheCallsError) {
  EXPECT_EQ(command::guarded([]() -> command::Result { return json(7); }), json(7));
  EXPECT_EQ(command::guarded([]() -> command::Result { throw std::runtime_error("disk on fire"); }).error(),
            "unexpected failure: disk on fire");
  EXPECT_EQ(command::guarded([]() -> command::BytesResult { throw 42; }).error(), "unexpected failure");
}
