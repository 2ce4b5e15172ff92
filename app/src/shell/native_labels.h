#pragma once
// The texts the program shows outside the page (the tray's four items and a
// notice for a window that stopped working), sent by the page in the user's
// language. Kept in memory only; every start begins with the English defaults.
#include <expected>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

struct AppContext;

namespace native_labels {

struct NativeLabels {
  std::string trayOpen = "Open murrelet";
  std::string trayHide = "Hide";
  std::string traySettings = "Settings";
  std::string trayQuit = "Quit";
  std::string windowGone =
      "The murrelet window stopped working and could not be recovered, so it is hidden.\n\n"
      "To get it back, quit murrelet from its tray icon and open it again.";

  static NativeLabels defaults() { return {}; }
  // Trimmed, control characters taken out, capped in length; an empty text
  // keeps its default. "&" stays itself: the tray shows labels as they are.
  NativeLabels sanitised() &&;
  bool operator==(const NativeLabels&) const = default;
};

inline constexpr std::size_t kMostItemChars = 64;
inline constexpr std::size_t kMostNoticeChars = 1000;

// The object with all five keys (others ignored) or an array of five strings.
std::expected<NativeLabels, std::string> read(const nlohmann::json& value);

// The stored record (none until the page sent one); the tray reads it when built.
std::mutex& labels_lock();
std::optional<NativeLabels>& stored_labels();  // under labels_lock()

// Cleans, relabels the tray (when it exists) and stores, under the labels lock.
void set_native_labels(AppContext& app, NativeLabels labels);

}  // namespace native_labels
