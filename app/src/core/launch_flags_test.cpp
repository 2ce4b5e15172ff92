/*
 * Checks that finding a flag and stripping flags agree on what counts as one: the exact,
 * case-sensitive argument.
 */
#include "core/launch_flags.h"

#include <gtest/gtest.h>

using restart::LaunchAction;

// The first two cases swap the same flags to show that order, not a fixed preference, decides.
TEST(LaunchFlags, FirstExactFlagWins) {
  struct Case {
    std::vector<std::string> args;
    std::optional<LaunchAction> action;
  } cases[] = {
      {{"murrelet", "--toggle", "--dictate"}, LaunchAction::toggle},
      {{"murrelet", "--dictate", "--toggle"}, LaunchAction::dictate},
      {{"murrelet", "--dictate=1", "--DICTATE"}, std::nullopt},
      {{"murrelet", "--dictatex"}, std::nullopt},
      {{"murrelet"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(restart::first_launch_action(c.args), c.action);
}

TEST(LaunchFlags, RestartArgumentsDropEveryFlag) {
  using V = std::vector<std::string>;
  EXPECT_EQ(restart::without_launch_actions(V{"m", "--dictate", "--x"}), (V{"m", "--x"}));
  EXPECT_EQ(restart::without_launch_actions(V{"m", "--toggle", "--toggle"}), (V{"m"}));
  // Near misses are ordinary arguments and must survive a restart.
  EXPECT_EQ(restart::without_launch_actions(V{"m", "--dictate=1", "--DICTATE"}), (V{"m", "--dictate=1", "--DICTATE"}));
  EXPECT_EQ(restart::without_launch_actions(V{"m"}), (V{"m"}));
}
