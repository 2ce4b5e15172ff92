/*
 * Pins the pixel arithmetic that sizes and places the main window, and the text forms of its
 * values. Most tests run a table of inputs and literal expected results through one loop, so a new
 * situation is usually one more row. The functions under test are called with plain values and
 * share no state, so the tests can run in any order.
 */
#include "shell/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace geometry {
namespace {

using json = nlohmann::json;

// The bottom right row works out as x = 1920 - 200 - 8 = 1712 and y = 1040 - 40 - 8 = 992. Areas
// need not start at the origin: on the second monitor x = 1920 + 2560 - 200 - 8 = 4272.
TEST(PillRect, SitsInItsCornerOrShrinksIntoTheArea) {
  struct Case {
    const char* what;
    Rect area;
    DockCorner corner;
    std::uint32_t w, h;
    // Already physical, like the pill's size: the row at scale 2 passes 16 and 400 by 80, because
    // pill_rect does no scaling of its own.
    std::int32_t margin;
    // Even an empty area gives a rectangle of one pixel, whose far edges, 9 + 1, meet the area's
    // corner at 10.
    Rect want;
  } cases[] = {
      {"bottom right", {0, 0, 1920, 1040}, DockCorner::bottomRight, 200, 40, 8, {1712, 992, 200, 40}},
      {"bottom right at scale 2", {0, 0, 1920, 1040}, DockCorner::bottomRight, 400, 80, 16, {1504, 944, 400, 80}},
      {"top left", {0, 0, 1920, 1040}, DockCorner::topLeft, 200, 40, 8, {8, 8, 200, 40}},
      {"bottom left", {0, 0, 1920, 1040}, DockCorner::bottomLeft, 200, 40, 8, {8, 992, 200, 40}},
      {"second monitor, top right", {1920, 0, 2560, 1400}, DockCorner::topRight, 200, 40, 8, {4272, 8, 200, 40}},
      {"monitor left of the origin", {-1280, -200, 1280, 1024}, DockCorner::bottomLeft, 200, 40, 8,
       {-1272, 776, 200, 40}},
      {"area smaller than the pill", {0, 0, 100, 30}, DockCorner::topLeft, 200, 40, 8, {0, 0, 100, 30}},
      {"area smaller than the pill, right corner", {50, 50, 100, 30}, DockCorner::bottomRight, 200, 40, 8,
       {50, 50, 100, 30}},
      {"empty area", {10, 10, 0, 0}, DockCorner::bottomRight, 200, 40, 8, {9, 9, 1, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(pill_rect(c.area, c.corner, c.w, c.h, c.margin), c.want) << c.what;
}

// Each length is scaled on its own, so 88 at 1.25 becomes 110 and at 1.5 becomes 132.
TEST(PixelRules, SizesAtEachScale) {
  struct Case {
    double scale;
    Size pill, dictating;
    std::int32_t margin;
    Size expanded_default;
  } cases[] = {
      {1.0, {200, 40}, {280, 88}, 8, {440, 560}},
      {1.25, {250, 50}, {350, 110}, 10, {550, 700}},
      {1.5, {300, 60}, {420, 132}, 12, {660, 840}},
      {2.0, {400, 80}, {560, 176}, 16, {880, 1120}},
      // Not usable: taken as 1.0.
      {0.0, {200, 40}, {280, 88}, 8, {440, 560}},
      {-1.0, {200, 40}, {280, 88}, 8, {440, 560}},
      {std::nan(""), {200, 40}, {280, 88}, 8, {440, 560}},
      {std::numeric_limits<double>::infinity(), {200, 40}, {280, 88}, 8, {440, 560}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pill_size_physical(false, c.scale), c.pill) << c.scale;
    EXPECT_EQ(pill_size_physical(true, c.scale), c.dictating) << c.scale;
    EXPECT_EQ(margin_physical(c.scale), c.margin) << c.scale;
    // The default size lies within the expanded limits, so clamping leaves it alone and only the
    // scaling shows.
    EXPECT_EQ(expanded_physical(kExpandedDefault, c.scale), c.expanded_default) << c.scale;
  }
  // Halves round away from zero; tiny scales never give an empty length.
  EXPECT_EQ(to_physical(5, 1.1), 6u);  // 5.5
  // 8 * 0.01 is 0.08, which rounds to 0 and is then raised to 1.
  EXPECT_EQ(to_physical(8, 0.01), 1u);
  // The product, 8000000000, does not fit 32 bits and stops at the maximum instead of wrapping.
  EXPECT_EQ(to_physical(4000000000u, 2.0), std::numeric_limits<std::uint32_t>::max());
}

// The limits are logical, so a saved size is clamped before scaling and a recorded one after it.
TEST(PixelRules, SavedAndRecordedExpandedSizesStayWithinLimits) {
  EXPECT_EQ(expanded_physical({100, 2000}, 1.0), (Size{320, 900}));
  // 100 by 2000 is clamped to 320 by 900 and then doubled. Scaling first would give 200 by 4000
  // and end at 320 by 900.
  EXPECT_EQ(expanded_physical({100, 2000}, 2.0), (Size{640, 1800}));
  EXPECT_EQ(expanded_logical({1100, 1400}, 2.0), (Size{550, 700}));
  EXPECT_EQ(expanded_logical({2000, 100}, 1.0), (Size{720, 240}));
  EXPECT_EQ(expanded_logical({880, 1120}, 2.0), (Size{440, 560}));
  // NaN counts as scale 1.0, so the pill's size is raised to the expanded minimum.
  EXPECT_EQ(expanded_logical({200, 40}, std::nan("")), (Size{320, 240}));
}

// A rectangle past the far edges moves back by its own size: 1920 - 440 = 1480 and 1040 - 560 =
// 480. One that is too tall loses height first, after which y = 0 is the only place left.
TEST(FitInto, KeepsAsMuchOfThePlaceAsTheAreaAllows) {
  const Rect area{0, 0, 1920, 1040};
  struct Case {
    const char* what;
    Rect r, want;
  } cases[] = {
      {"inside stays", {100, 100, 440, 560}, {100, 100, 440, 560}},
      {"past the right edge", {1700, 100, 440, 560}, {1480, 100, 440, 560}},
      {"above the top", {100, -50, 440, 560}, {100, 0, 440, 560}},
      {"taller than the area", {100, 100, 440, 2000}, {100, 0, 440, 1040}},
      {"far off on another monitor", {5000, 3000, 440, 560}, {1480, 480, 440, 560}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fit_into(c.r, area), c.want) << c.what;
    EXPECT_TRUE(inside(fit_into(c.r, area), area)) << c.what;
  }
  // Edges saturate instead of wrapping.
  EXPECT_EQ(right(Rect{std::numeric_limits<std::int32_t>::max() - 5, 0, 100, 1}),
            std::numeric_limits<std::int32_t>::max());
  // Half pixels are dropped here: 100.5 becomes 100 and 20.5 becomes 20, unlike the rounding in
  // to_physical.
  EXPECT_EQ(centre(Rect{0, 0, 201, 41}), (Point{100, 20}));
}

TEST(Overlaps, TouchingEdgesDoNotCount) {
  const Rect monitor{0, 0, 1920, 1080};
  EXPECT_TRUE(overlaps({1900, 10, 200, 40}, monitor));
  // The monitor's last column is 1919, so a rectangle starting at 1920 shares nothing with it. The
  // next one ends at -200 + 200 = 0 and only touches the left edge.
  EXPECT_FALSE(overlaps({1920, 10, 200, 40}, monitor));
  EXPECT_FALSE(overlaps({-200, 10, 200, 40}, monitor));
}

TEST(DockCornerJson, ExactNamesOrTheOneKeyObjectForm) {
  EXPECT_EQ(read_corner(json("bottomRight")), DockCorner::bottomRight);
  EXPECT_EQ(read_corner(json::parse(R"({"topLeft": null})")), DockCorner::topLeft);
  // The inner quotes make each entry a JSON string, so the name is what gets refused, not the
  // syntax. Log-style capitals are refused too.
  for (const char* bad : {"\"BottomRight\"", "\"bottom-right\"", "\"middle\""}) {
    auto read = read_corner(json::parse(bad));
    ASSERT_FALSE(read) << bad;
    EXPECT_NE(read.error().find("unknown variant"), std::string::npos) << read.error();
    EXPECT_NE(read.error().find("`topLeft`, `topRight`, `bottomLeft`, `bottomRight`"), std::string::npos);
  }
  EXPECT_FALSE(read_corner(json(3)));
  EXPECT_FALSE(read_corner(json::parse(R"({"topLeft": 1})")));
  EXPECT_EQ(to_log(DockCorner::bottomLeft), "BottomLeft");
  EXPECT_EQ(to_json_name(DockCorner::topRight), "topRight");
}

TEST(LogForms, RectScaleAndMonitorName) {
  EXPECT_EQ(to_log(Rect{1712, 992, 200, 40}), "Rect { x: 1712, y: 992, w: 200, h: 40 }");
  EXPECT_EQ(shortest(1.0), "1");
  EXPECT_EQ(shortest(1.25), "1.25");
  EXPECT_EQ(optional_name(std::nullopt), "None");
  EXPECT_EQ(optional_name(std::string("DP-1")), "Some(\"DP-1\")");
  // The name a"b\c gains one backslash before the quote and one before its own backslash.
  EXPECT_EQ(optional_name(std::string("a\"b\\c")), "Some(\"a\\\"b\\\\c\")");
}

}  // namespace
}  // namespace geometry
