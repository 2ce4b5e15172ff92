/*
 * Checks the rule that turns the test mode on and the order in which the data folder's sources are
 * tried. The mode is tested on plain values, because enabled() keeps its first answer, while the
 * folder test changes the real environment of the process.
 */
#include "base/paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>

TEST(TestMode, OnlyEmptyZeroUnsetAndInvalidTextLeaveItOff) {
  struct Case {
    const char* value;
    bool on;
  } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"1", true},     {"00", true},
               {"false", true},  {"no", true}, {" 0", true}, {"\xff\xfe", false}};
  for (const auto& c : cases) EXPECT_EQ(e2e::enabled_for(c.value), c.on) << (c.value ? c.value : "(unset)");
}

// The steps build on each other: each removes the source that won before, until none is left and
// only the working directory remains.
TEST(DataDir, OverrideWinsUnlessEmpty) {
  setenv("XDG_DATA_HOME", "/xdg", 1);
  setenv("MURRELET_DATA_DIR", "relative/dir", 1);
  EXPECT_EQ(*paths::data_dir(), "relative/dir");
  setenv("MURRELET_DATA_DIR", "", 1);
  EXPECT_EQ(*paths::data_dir(), "/xdg/dev.murrelet.app");
  unsetenv("MURRELET_DATA_DIR");
  EXPECT_EQ(*paths::direct_data_dir(), "/xdg/dev.murrelet.app");
  unsetenv("XDG_DATA_HOME");
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(*paths::data_dir(), "/home/u/.local/share/dev.murrelet.app");
  unsetenv("HOME");
  auto none = paths::data_dir();
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().starts_with("no app data directory: "));
  EXPECT_EQ(paths::data_dir_or_cwd(), ".");
}
