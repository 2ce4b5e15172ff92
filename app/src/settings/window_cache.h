#pragma once
// The window subset of the settings, kept in memory so the desktop shell can
// consult it on the event-loop thread without reading "settings.json".
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "settings/settings.h"

struct AppContext;

namespace settings {

struct WindowSettings {
  bool alwaysOnTop = true;
  WhenHidden whenHidden = WhenHidden::pill;
  bool snapEnabled = true;

  bool operator==(const WindowSettings&) const = default;
};

WindowSettings window_subset(const Settings& record);

class WindowSettingsCache {
 public:
  // Makes `path` the watched file; another path than before empties the cache.
  void watch(std::filesystem::path path);
  // Whether `path` is the watched file (compared component by component).
  bool is(const std::filesystem::path& path) const;
  // A record just read from `path`; one standing in for a failed read is not kept.
  void saw(const std::filesystem::path& path, const Settings& record);
  // The JSON value just written to `path`; a value that does not decode empties the cache.
  void wrote(const std::filesystem::path& path, const json& value);
  std::optional<WindowSettings> cached() const;

 private:
  mutable std::shared_mutex lock_;
  std::optional<std::filesystem::path> watched_;
  std::optional<WindowSettings> subset_;
};

// The one process-wide cache (`AppContext::window_settings` points to it).
std::shared_ptr<WindowSettingsCache> window_settings_cache();

// From the cache; reads the file only when nothing is cached. Never fails.
WindowSettings window_settings(AppContext& app);
// Start-up: watches the data directory's file and primes the cache; also sets
// `app.window_settings` when it is empty.
void watch_window_settings(AppContext& app);
// The saved accelerator of `action`, read afresh from the file; none when unset or empty.
std::optional<std::string> shortcut_accelerator(AppContext& app, std::string_view action);
std::optional<std::string> accelerator_in(const Settings& record, std::string_view action);

}  // namespace settings
