/*
 * Checks the argument readers through the exact error texts they return, and the guard that turns
 * exceptions into errors. Each argument test builds an Args from a literal payload, so numbers
 * reach the readers in the form C++ gave them, signed or unsigned, not as a parser would store
 * them.
 */
#include "base/command.h"

#include <gtest/gtest.h>

#include <stdexcept>

using nlohmann::json;

// Covers four ways to fail: a null where a string is required, an absent key, a number out of
// range and a wrong item inside a list. The null counts as a wrong type, not as a missing key.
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

// What the page may send where a text becomes a path or a label.
TEST(CommandArgs, HostilePathsAndLabelsAreRefused) {
  using namespace std::string_literals;
  // Both strings hold 500 characters, but the wide one takes 1000 bytes, so a limit that counted
  // bytes would refuse it.
  const std::string at_limit(command::kMaxLabelChars, 'x');
  std::string wide_at_limit;
  for (std::size_t i = 0; i < command::kMaxLabelChars; ++i) wide_at_limit += "\u00e9";  // two bytes each
  // The value is JSON built from a std::string where a NUL is inside: the s suffix keeps the bytes
  // after it, while a plain literal would end there.
  struct Case {
    const char* name;
    const char* key;
    command::json value;
    const char* refusal;  // nullptr: accepted as sent
  } cases[] = {
      {"plain path", "path", "/tmp/note.md", nullptr},
      {"NUL before the extension", "path", "/tmp/x\0.md"s, "a path cannot hold a NUL character"},
      {"NUL at the end", "path", "/tmp/x.md\0"s, "a path cannot hold a NUL character"},
      {"label at the limit", "label", at_limit, nullptr},
      {"label at the limit in two-byte characters", "label", wide_at_limit, nullptr},
      {"label one past the limit", "label", at_limit + "y", "longer than 500 characters"},
      {"a hundred megabytes of label", "label", std::string(100u << 20, 'l'), "longer than 500 characters"},
      {"no label", "label", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    // Adds the row's name to a failure message, since an ASSERT inside the loop ends the whole
    // test.
    SCOPED_TRACE(c.name);
    command::Args args("export_history_entry", command::json{{c.key, c.value}});
    command::Result got;
    if (std::string(c.key) == "path") {
      auto path = args.path(c.key);
      got = path ? command::Result(*path) : std::unexpected(path.error());
    } else {
      auto label = args.optional_label(c.key);
      // A label not given becomes JSON null, which equals the nullptr the row sent, so accepted
      // rows share one comparison.
      got = !label ? std::unexpected(label.error()) : command::Result(*label ? command::json(**label) : command::json());
    }
    if (!c.refusal) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, c.value);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), fmt::format("invalid args `{}` for command `export_history_entry`: {}", c.key, c.refusal));
    }
  }
}

TEST(CommandArgs, OptionalAbsentAndNullReadAsNotGiven) {
  command::Args args("set_history_label", json{{"id", "a"}, {"label", nullptr}});
  // The outer dereference opens the expected; what remains is the optional, empty for a null and
  // for an absent key alike.
  EXPECT_EQ(*args.optional_text("label"), std::nullopt);
  EXPECT_EQ(*args.optional_text("missing"), std::nullopt);
  EXPECT_EQ(*args.text("id"), "a");
}

TEST(CommandArgs, PayloadThatIsNotAnObjectHasNoKeys) {
  // Here "text" is an item of an array, not a key, so the required read fails and the optional one
  // gives nothing.
  command::Args args("write_pad", json::array({"text"}));
  EXPECT_FALSE(args.text("text"));
  EXPECT_EQ(*args.optional_boolean("detached"), std::nullopt);
}

TEST(CommandArgs, IntegersKeepTheirRange) {
  // 4294967296 is one more than a u32 can hold. The string "1" shows that digits in a string are
  // not converted.
  command::Args args("x", json{{"big", 4294967296ull}, {"ok", 7}, {"neg", -5}, {"text", "1"}});
  EXPECT_FALSE(args.optional_u32("big"));
  EXPECT_EQ(**args.optional_u32("ok"), 7u);
  EXPECT_EQ(**args.optional_i64("neg"), -5);
  EXPECT_EQ(args.optional_i64("text").error(),
            "invalid args `text` for command `x`: invalid type: string \"1\", expected i64");
}

TEST(CommandGuard, AFaultBecomesTheCallsError) {
  EXPECT_EQ(command::guarded([]() -> command::Result { return json(7); }), json(7));
  // The lambdas state their return type because one that only throws would be deduced as void, and
  // guarded returns whatever type its handler does.
  EXPECT_EQ(command::guarded([]() -> command::Result { throw std::runtime_error("disk on fire"); }).error(),
            "unexpected failure: disk on fire");
  // An int is not a std::exception, so there is no what() to add and the text stays bare.
  EXPECT_EQ(command::guarded([]() -> command::BytesResult { throw 42; }).error(), "unexpected failure");
}
