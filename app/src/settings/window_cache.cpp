/*
 * Keeps the three window settings of one watched file in memory and looks up shortcut
 * accelerators. Readers pass their records to saw and the writer passes its JSON to wrote; both
 * are ignored unless the path is the watched one, so watch has to come first. A miss in
 * window_settings reads the file and primes the cache. One shared_mutex guards the path and the
 * subset, shared for lookups and exclusive for changes.
 */
#include "settings/window_cache.h"

#include <mutex>
#include <vector>

#include "base/context.h"
#include "settings/read.h"

namespace settings {
namespace {

// Components without the empty ones, so "a//b" and "a/b/" both read as a, b.
std::vector<std::filesystem::path> components(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> parts;
  for (const auto& part : path)
    if (!part.empty()) parts.push_back(part);
  return parts;
}

// Compares spelling only and never asks the disk: "/d/./x" and "/d/x" differ.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return components(a) == components(b);
}

}  // namespace

WindowSettings window_subset(const Settings& record) {
  return WindowSettings{record.alwaysOnTop, record.whenHidden, record.snapEnabled};
}

void WindowSettingsCache::watch(std::filesystem::path path) {
  std::unique_lock lock(lock_);
  // Watching the same path again keeps the subset, so repeated calls cost no new read.
  if (watched_ && same_path(*watched_, path)) return;
  watched_ = std::move(path);
  subset_.reset();
}

// Takes lock_ itself, and the mutex is not recursive, so saw and wrote call this before locking.
bool WindowSettingsCache::is(const std::filesystem::path& path) const {
  std::shared_lock lock(lock_);
  return watched_ && same_path(*watched_, path);
}

void WindowSettingsCache::saw(const std::filesystem::path& path, const Settings& record) {
  // A stand-in for an unreadable file says nothing about the user's choices.
  if (record.readFailed || !is(path)) return;
  const auto subset = window_subset(record);
  std::unique_lock lock(lock_);
  subset_ = subset;
}

void WindowSettingsCache::wrote(const std::filesystem::path& path, const json& value) {
  if (!is(path)) return;
  // Decoded before locking, so readers don't wait for it.
  auto decoded = from_json(value);
  std::unique_lock lock(lock_);
  if (decoded) subset_ = window_subset(*decoded);
  else subset_.reset();
}

std::optional<WindowSettings> WindowSettingsCache::cached() const {
  std::shared_lock lock(lock_);
  return subset_;
}

std::shared_ptr<WindowSettingsCache> window_settings_cache() {
  static const auto cache = std::make_shared<WindowSettingsCache>();
  return cache;
}

WindowSettings window_settings(AppContext&) {
  auto cache = window_settings_cache();
  if (auto subset = cache->cached()) return *subset;
  const auto path = settings_path();
  // Must precede saw, which drops records of an unwatched path.
  cache->watch(path);
  const Settings record = settings_from_read(path, read_text(path));
  cache->saw(path, record);
  // Answers from the record even when saw refused it; after a failed read the next call therefore
  // reads again.
  return window_subset(record);
}

void watch_window_settings(AppContext& app) {
  auto cache = window_settings_cache();
  if (!app.window_settings) app.window_settings = cache;
  const auto path = settings_path();
  cache->watch(path);
  cache->saw(path, settings_from_read(path, read_text(path)));
}

std::optional<std::string> shortcut_accelerator(AppContext&, std::string_view action) {
  const auto path = settings_path();
  const Settings record = settings_from_read(path, read_text(path));
  window_settings_cache()->saw(path, record);
  return accelerator_in(record, action);
}

std::optional<std::string> accelerator_in(const Settings& record, std::string_view action) {
  auto it = record.shortcuts.find(std::string(action));
  // An empty accelerator means the action has no shortcut.
  if (it == record.shortcuts.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

}  // namespace settings
