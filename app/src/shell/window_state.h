#pragma once
// The remembered window: pill or expanded, the dock corner, where each shape
// last stood and how large the pad was, kept in "window.json" in the data
// directory. `StateStore` is the one holder in the process; it writes at once,
// after a quiet period, or unconditionally at exit.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/geometry.h"

struct AppContext;

namespace window_state {

using Point = geometry::Point;
using Size = geometry::Size;

enum class WindowMode : std::uint8_t { pill, expanded };

std::string_view to_json_name(WindowMode mode);  // "pill" / "expanded"
std::string_view to_log(WindowMode mode);        // "Pill" / "Expanded"
std::expected<WindowMode, std::string> read_mode(const nlohmann::json& value);
std::expected<WindowMode, std::string> read_mode(const nlohmann::ordered_json& value);

struct PersistedState {
  WindowMode mode = WindowMode::pill;
  geometry::DockCorner corner = geometry::DockCorner::bottomRight;
  std::optional<std::string> monitorName;
  std::optional<Point> pillPos;
  Size expandedSize = geometry::kExpandedDefault;  // logical pixels
  std::optional<Point> expandedPos;                // physical, like pillPos
  double scaleFactor = 1.0;

  bool operator==(const PersistedState&) const = default;
};

// The seven keys in their fixed order.
nlohmann::ordered_json to_ordered_json(const PersistedState& state);
// The file's text: two-space indentation, no line break after the closing brace.
std::string to_file_text(const PersistedState& state);
// Any JSON layout; a fault anywhere makes the whole text unreadable (message says why).
std::expected<PersistedState, std::string> parse(std::string_view text);

inline constexpr std::string_view kFileName = "window.json";
inline constexpr std::chrono::milliseconds kDebounce{300};

class StateStore : public std::enable_shared_from_this<StateStore> {
 public:
  using Update = std::function<void(PersistedState&)>;

  // Reads "window.json" of the data directory once; never writes.
  static std::shared_ptr<StateStore> load(AppContext& app);
  static std::shared_ptr<StateStore> load_from(std::filesystem::path path);

  PersistedState get() const;
  // Updates the record and writes it on this thread.
  void update_and_save(const Update& update);
  // Updates the record and writes it once no further debounced update came for
  // the quiet period; returns at once.
  void save_debounced(const Update& update);
  // Writes the current record; failures are logged.
  void save_now();

  const std::filesystem::path& path() const { return path_; }

 private:
  StateStore(std::filesystem::path path, PersistedState state) : path_(std::move(path)), state_(std::move(state)) {}
  std::uint64_t apply(const Update& update);

  const std::filesystem::path path_;
  mutable std::mutex lock_;  // the record only; never held during file work
  PersistedState state_;
  std::atomic<std::uint64_t> generation_{0};
  // Held from taking the copy until the rename, so an older copy never
  // replaces a newer one when writes start on several threads.
  std::mutex write_lock_;
};

}  // namespace window_state
