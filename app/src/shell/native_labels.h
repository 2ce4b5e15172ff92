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
  // Each text trimmed of white space; an empty one keeps its default. The four
  // menu items have every "&" doubled (a single "&" would mark a mnemonic; the
  // tray shows "&&" as one "&"), the notice is kept as written. Two mends on
  // top: text that is not UTF-8 keeps its default (nothing can show it), and in
  // a menu item a control character or a line or paragraph separator becomes a
  // space (an item is one line, and a NUL would cut its text short).
  NativeLabels sanitised() &&;
  bool operator==(const NativeLabels&) const = default;
};

// The object with all five keys (others ignored) or an array of five strings.
std::expected<NativeLabels, std::string> read(const nlohmann::json& value);

// The stored record (none until the page sent one); the tray reads it when built.
std::mutex& labels_lock();
std::optional<NativeLabels>& stored_labels();  // under labels_lock()

// Cleans, relabels the tray (when it exists) and stores, under the labels lock.
void set_native_labels(AppContext& app, NativeLabels labels);

}  // namespace native_labels
