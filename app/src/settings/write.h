#pragma once
// Writing "settings.json": one atomic writer of JSON values and the ways of
// changing the file on top of it (whole record, patch, save over a failed read,
// retention confirmation), with the History limits routed to the notes folder.
//
// Every read-modify-write of the file runs under one process-wide lock
// (`settings_file_lock`). It is taken before the note-store lock and must never
// be taken while holding the note-store lock.
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "settings/history_route.h"
#include "settings/settings.h"

struct AppContext;

namespace settings {

using Done = std::expected<void, std::string>;

// Serialises every read-modify-write of "settings.json" in this process.
// Recursive so that the operations below may call one another.
std::recursive_mutex& settings_file_lock();

// Pretty JSON (2 spaces, no final newline) through a temporary sibling, flushed
// and renamed over `path`; then tells the window-settings cache.
Done write_json_atomic(const std::filesystem::path& path, const json& value);

// The record's 44 stored keys; keys of a readable file that the record does not
// know are carried over.
Done write_settings_atomic(const std::filesystem::path& path, const Settings& record);

// Merges the patch's keys into the file's object (a missing file starts from the
// fresh-install record). The patch is first read by the reading rules: a value
// that would make the file unreadable or a retention value out of range refuses
// it, and the file is left byte for byte as it was. A file that cannot be read
// is never merged into. Keys the record does not know are kept.
Done update_settings_at(const std::filesystem::path& path, json patch);

// The page's patch: `notesFolder` ignored; History keys also go to the notes folder.
Done update_settings(AppContext& app, json patch);

// The page's whole-record save.
Done save_settings(AppContext& app, Settings record);

// `record` with `notesFolder` and `retentionUnconfirmed` taken from the file.
Settings keeping_files_own(Settings record, const std::filesystem::path& path,
                           const std::optional<std::filesystem::path>& open_folder);

std::expected<KeptSettings, std::string> save_settings_over_failed_read(AppContext& app, Settings shown,
                                                                        json changes, bool confirm);

// Marks the file's retention values unconfirmed (the opposite of a confirmation):
// retention removes nothing until the user confirms them. A missing file starts
// from the fresh-install record; an unreadable one is left as it is.
Done hold_retention_at(const std::filesystem::path& path);
std::expected<Settings, std::string> confirm_retention_at(const std::filesystem::path& path);
std::expected<Settings, std::string> confirm_retention(AppContext& app);

// The History limits of `record` with the patch's History keys put over them.
std::expected<HistoryLimits, std::string> patched_history(const Settings& record, const json& patch);
HistoryLimits history_of(const Settings& record);

// Records the limits in the open notes folder when they differ from its own.
void route_history(AppContext& app, const HistoryLimits& limits);

// `record` with the open notes folder's History limits in place of its own.
Settings showing_folder_history(AppContext& app, Settings record);

// The History limits last shown to the page or last recorded in the folder.
class HistoryShown {
 public:
  std::optional<HistoryLimits> get() const;
  void set(const HistoryLimits& limits);
  void clear();  // for tests

 private:
  mutable std::mutex lock_;
  std::optional<HistoryLimits> limits_;
};
extern HistoryShown HISTORY_SHOWN;

// Refusal of a record whose retention values are out of range (a count limit of 0).
Done check_retention_range(const Settings& record);

}  // namespace settings
