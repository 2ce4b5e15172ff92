/*
 * Calculates window sizes and places in whole pixels, converting between logical and physical
 * lengths by a monitor's scale. Lengths are rounded in one place and never come out below 1, and
 * coordinates are summed in 64 bits and then held to the 32-bit range, so extreme input saturates
 * instead of wrapping. A pill's place is worked out from its corner and then passed through
 * fit_into, which treats each axis alone. The functions keep no state, so they can be called in
 * any order. The rest reads corner names from JSON and writes values for the log.
 */
#include "shell/geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/json.h"

namespace geometry {
namespace {

// Held as 64-bit values so that they match the type of the sums they bound in clamp_i32.
constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();
constexpr double kU32Max = std::numeric_limits<std::uint32_t>::max();

std::int32_t clamp_i32(std::int64_t v) { return static_cast<std::int32_t>(std::clamp(v, kI32Min, kI32Max)); }

// round() rounds halves away from zero; the result is kept within 1..UINT32_MAX.
std::uint32_t rounded_length(double v) {
  // NaN fails both comparisons below and would reach the cast, where its conversion is undefined.
  if (std::isnan(v)) return 1;
  double r = std::round(v);
  if (r < 1) return 1;
  if (r > kU32Max) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

// Indexed by the enumerator's value, and read_corner casts an index back, so both tables must keep
// the order of DockCorner.
constexpr std::string_view kCornerNames[] = {"topLeft", "topRight", "bottomLeft", "bottomRight"};
constexpr std::string_view kCornerLogNames[] = {"TopLeft", "TopRight", "BottomLeft", "BottomRight"};

}  // namespace

// Doubled braces print as single ones.
std::string to_log(const Rect& r) { return fmt::format("Rect {{ x: {}, y: {}, w: {}, h: {} }}", r.x, r.y, r.w, r.h); }

bool is_right(DockCorner c) { return c == DockCorner::topRight || c == DockCorner::bottomRight; }
bool is_bottom(DockCorner c) { return c == DockCorner::bottomLeft || c == DockCorner::bottomRight; }
std::string_view to_json_name(DockCorner c) { return kCornerNames[static_cast<int>(c)]; }
std::string_view to_log(DockCorner c) { return kCornerLogNames[static_cast<int>(c)]; }

std::expected<DockCorner, std::string> read_corner(const nlohmann::json& value) {
  std::string text;
  // Takes "topLeft" as well as {"topLeft": null}; an object with a second key or a value other
  // than null is a type error. Names must match in case too.
  if (value.is_string()) {
    text = value.get<std::string>();
  } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    // The reader's other form of a unit value: an object with the name as its one key.
    text = value.begin().key();
  } else {
    return std::unexpected(json_util::invalid_type(value, "a dock corner"));
  }
  for (int i = 0; i < 4; ++i)
    if (text == kCornerNames[i]) return static_cast<DockCorner>(i);
  return std::unexpected(fmt::format(
      "unknown variant `{}`, expected one of `topLeft`, `topRight`, `bottomLeft`, `bottomRight`", text));
}

// Zero, negative, infinite and NaN scales count as 1, which also keeps to_logical from dividing by
// zero.
double usable_scale(double raw) { return std::isfinite(raw) && raw > 0 ? raw : 1.0; }

std::uint32_t to_physical(std::uint32_t logical, double raw_scale) {
  // At scale 1.5 a length of 41 gives 61.5 and so 62.
  return rounded_length(static_cast<double>(logical) * usable_scale(raw_scale));
}

std::uint32_t to_logical(std::uint32_t physical, double raw_scale) {
  // Going there and back can shift a length: at scale 2, 101 gives 50.5 and so 51, which returns
  // as 102.
  return rounded_length(static_cast<double>(physical) / usable_scale(raw_scale));
}

Size pill_size(bool dictating) { return dictating ? kDictatingPill : kPill; }

Size pill_size_physical(bool dictating, double raw_scale) {
  Size s = pill_size(dictating);
  return {to_physical(s.w, raw_scale), to_physical(s.h, raw_scale)};
}

std::int32_t margin_physical(double raw_scale) {
  // Capped while still unsigned, since a larger value would not fit the signed result.
  return static_cast<std::int32_t>(std::min<std::uint32_t>(to_physical(kMargin, raw_scale), kI32Max));
}

Size expanded_physical(Size logical, double raw_scale) {
  // The limits are logical, so they apply before scaling here and after the division in
  // expanded_logical.
  return {to_physical(std::clamp(logical.w, kExpandedMin.w, kExpandedMax.w), raw_scale),
          to_physical(std::clamp(logical.h, kExpandedMin.h, kExpandedMax.h), raw_scale)};
}

Size expanded_logical(Size physical, double raw_scale) {
  return {std::clamp(to_logical(physical.w, raw_scale), kExpandedMin.w, kExpandedMax.w),
          std::clamp(to_logical(physical.h, raw_scale), kExpandedMin.h, kExpandedMax.h)};
}

std::int32_t add_sat(std::int32_t coordinate, std::int64_t length) {
  return clamp_i32(static_cast<std::int64_t>(coordinate) + length);
}
// The edge is exclusive, the first coordinate past the rectangle: x 1712 and w 200 give 1912.
std::int32_t right(const Rect& r) { return add_sat(r.x, r.w); }
std::int32_t bottom(const Rect& r) { return add_sat(r.y, r.h); }

Point centre(const Rect& r) { return {add_sat(r.x, r.w / 2), add_sat(r.y, r.h / 2)}; }

bool inside(const Rect& r, const Rect& area) {
  // Shared edges count as inside: x 1720 with w 200 ends at 1920 and fits an area that ends there.
  return r.x >= area.x && r.y >= area.y && right(r) <= right(area) && bottom(r) <= bottom(area);
}

namespace {
// One axis of fitting: the length shrunk to the area, the start clamped so the
// end stays inside when it can.
std::pair<std::int32_t, std::uint32_t> fit_axis(std::int32_t start, std::uint32_t length, std::int32_t area_start,
                                                std::uint32_t area_length) {
  // An empty area still yields a length of 1, so the result never has a zero side.
  std::uint32_t fitted = std::min(length, std::max<std::uint32_t>(area_length, 1));
  // The right limit is a difference: ordinary signed arithmetic, kept in range.
  std::int32_t limit = clamp_i32(static_cast<std::int64_t>(add_sat(area_start, area_length)) - fitted);
  // The limit can fall before the area's start: an empty area at 100 gives a length of 1 and a
  // limit of 99. std::clamp needs its bounds in order, hence the min and max.
  std::int32_t lo = std::min(area_start, limit), hi = std::max(area_start, limit);
  return {std::clamp(start, lo, hi), fitted};
}
}  // namespace

Rect fit_into(const Rect& r, const Rect& area) {
  // In an area from 0 to 1920, a start of 1800 with length 200 moves to 1720, and a length of 2500
  // shrinks to 1920 at 0.
  auto [x, w] = fit_axis(r.x, r.w, area.x, area.w);
  auto [y, h] = fit_axis(r.y, r.h, area.y, area.h);
  return {x, y, w, h};
}

bool overlaps(const Rect& a, const Rect& b) {
  // Rectangles that only touch do not overlap. The size checks are needed because an empty
  // rectangle lying within the other would pass the comparisons.
  return a.x < right(b) && b.x < right(a) && a.y < bottom(b) && b.y < bottom(a) && a.w > 0 && a.h > 0 &&
         b.w > 0 && b.h > 0;
}

Rect pill_rect(const Rect& area, DockCorner corner, std::uint32_t w, std::uint32_t h, std::int32_t margin) {
  // For the bottom right corner of a 1920 by 1040 area, a 200 by 40 pill with margin 8 lands at
  // 1920 - 8 - 200 = 1712 and 1040 - (8 + 40) = 992. The casts keep the signed margin from being
  // mixed with unsigned lengths in 32 bits.
  std::int64_t x = is_right(corner)
                       ? static_cast<std::int64_t>(right(area)) - margin - static_cast<std::int64_t>(w)
                       : static_cast<std::int64_t>(area.x) + margin;
  std::int64_t y = is_bottom(corner)
                       ? static_cast<std::int64_t>(bottom(area)) - (static_cast<std::int64_t>(margin) + h)
                       : static_cast<std::int64_t>(area.y) + margin;
  // A pill too large for the area, or pushed out by its margin, is brought back here, at the cost
  // of the margin.
  return fit_into({clamp_i32(x), clamp_i32(y), w, h}, area);
}

// With no precision given, fmt writes the fewest digits that read back as the same double.
std::string shortest(double value) { return fmt::format("{}", value); }

std::string optional_name(const std::optional<std::string>& name) {
  if (!name) return "None";
  std::string escaped;
  for (char c : *name) {
    // Only quotes and backslashes are escaped; other characters pass unchanged.
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return fmt::format("Some(\"{}\")", escaped);
}

// The explicit conversion selects the overload above, so both JSON types accept the same forms.
std::expected<DockCorner, std::string> read_corner(const nlohmann::ordered_json& value) { return read_corner(nlohmann::json(value)); }

}  // namespace geometry
