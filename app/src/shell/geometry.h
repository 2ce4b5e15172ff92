#pragma once
// The vocabulary of the main window's sizes and places: rectangles in physical
// pixels, the pill's dock corner, the fixed logical sizes and the pixel rules
// every placement shares. Pure functions only.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace geometry {

// A rectangle in physical desktop pixels (window: outer position, inner size).
struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  bool operator==(const Rect&) const = default;
};

// "Rect { x: 1712, y: 992, w: 200, h: 40 }".
std::string to_log(const Rect& r);

enum class DockCorner : std::uint8_t { topLeft, topRight, bottomLeft, bottomRight };

bool is_right(DockCorner c);
bool is_bottom(DockCorner c);
// "topLeft" ... as in JSON; "TopLeft" ... in log lines.
std::string_view to_json_name(DockCorner c);
std::string_view to_log(DockCorner c);
// Reads "topRight" or the one-key object form {"topRight": null}; anything else
// fails with the reader's unknown-variant (or invalid-type) message.
std::expected<DockCorner, std::string> read_corner(const nlohmann::json& value);
std::expected<DockCorner, std::string> read_corner(const nlohmann::ordered_json& value);

// Logical sizes (see also the pixel rules below).
struct Size {
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  bool operator==(const Size&) const = default;
};
inline constexpr Size kPill{200, 40};
inline constexpr Size kDictatingPill{280, 88};
inline constexpr Size kExpandedMin{320, 240};
inline constexpr Size kExpandedMax{720, 900};
inline constexpr Size kExpandedDefault{440, 560};
inline constexpr std::uint32_t kMargin = 8;
// Largest difference of scale factors at which a saved expanded position is trusted.
inline constexpr double kScaleTolerance = 0.01;

// The scale factor when finite and above zero, else 1.0.
double usable_scale(double raw);
// round(v * usable scale), halves away from zero, within 1..UINT32_MAX.
std::uint32_t to_physical(std::uint32_t logical, double raw_scale);
// A physical length back to logical with the same rounding and range.
std::uint32_t to_logical(std::uint32_t physical, double raw_scale);

Size pill_size(bool dictating);
Size pill_size_physical(bool dictating, double raw_scale);
std::int32_t margin_physical(double raw_scale);
// A saved logical expanded size: clamped to the limits, then made physical.
Size expanded_physical(Size logical, double raw_scale);
// A physical expanded size made logical, then clamped to the limits.
Size expanded_logical(Size physical, double raw_scale);

// Coordinate plus length, saturating at the signed 32-bit limits.
std::int32_t add_sat(std::int32_t coordinate, std::int64_t length);
std::int32_t right(const Rect& r);
std::int32_t bottom(const Rect& r);
struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Point&) const = default;
};
Point centre(const Rect& r);
bool inside(const Rect& r, const Rect& area);
// Shrinks to the area and pushes inside it, keeping as much of the place as it can.
Rect fit_into(const Rect& r, const Rect& area);
// Whether the two rectangles share some area (touching edges do not count).
bool overlaps(const Rect& a, const Rect& b);

// The pill's rectangle in `corner` of the work area, `margin` from both edges,
// fitted into the area. All physical.
Rect pill_rect(const Rect& area, DockCorner corner, std::uint32_t w, std::uint32_t h, std::int32_t margin);

// The shortest decimal form of a double that reads back the same, as the log
// lines write scale factors ("1", "1.25").
std::string shortest(double value);
// Some("name") or None, quotes and backslashes in the name escaped.
std::string optional_name(const std::optional<std::string>& name);

}  // namespace geometry
