/*
 * Runs the pure decision function over all four combinations of its two flags, without touching
 * the environment.
 */
#include "core/display_backend.h"

#include <gtest/gtest.h>

TEST(DisplayBackend, X11UnlessTheUserChose) {
  auto chosen = display_backend::choose(true, true);
  EXPECT_EQ(chosen.message, "murrelet: GDK_BACKEND is already set; leaving it alone.");
  EXPECT_FALSE(chosen.set_x11);
  EXPECT_EQ(display_backend::choose(true, false).message, chosen.message);

  auto wayland = display_backend::choose(false, true);
  EXPECT_TRUE(wayland.message.starts_with("murrelet: WAYLAND_DISPLAY is set. Native Wayland cannot position"));
  EXPECT_TRUE(wayland.set_x11);

  // With neither variable set, X11 is still forced, but silently.
  auto neither = display_backend::choose(false, false);
  EXPECT_TRUE(neither.message.empty());
  EXPECT_TRUE(neither.set_x11);
}
