#pragma once
// Reading "settings.json" into a record: retries for passing failures, a copy
// kept aside of a file that cannot be read, and the retention gate (`readInFull`).
#include <atomic>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

#include "settings/settings.h"

struct AppContext;

namespace settings {

// How reading the file whole as text went wrong.
struct ReadError {
  // unusable: not a regular file, or larger than the settings may be; no retry mends it.
  enum class Kind { not_found, invalid_utf8, unusable, other };
  Kind kind = Kind::other;
  std::string description;  // the system's description
};
using ReadOutcome = std::expected<std::string, ReadError>;

// Settings and window state are small: beyond this a file is not one of ours.
inline constexpr std::size_t kReadLimit = 4u << 20;

// Reads the file whole as UTF-8 text (regular files only, at most kReadLimit bytes).
ReadOutcome read_text(const std::filesystem::path& path);

// The data directory's "settings.json".
std::filesystem::path settings_path();

// The one place where a read becomes a record. Never fails: a missing file gives
// the fresh-install record; an unreadable one the fresh-install record marked
// `readFailed` (and a copy kept aside); an out-of-range retention key is read as
// absent and closes the retention gate. Does not tell the window-settings cache.
Settings settings_from_read(const std::filesystem::path& path, const ReadOutcome& outcome);

// A retention hold that settings.json could not take: every record read from
// `path` in this process reads as held (`retentionUnconfirmed`, `readInFull`
// false) until the user's confirmation is written and releases it.
void hold_in_memory(const std::filesystem::path& path);
void release_memory_hold(const std::filesystem::path& path);
bool held_in_memory(const std::filesystem::path& path);

// Reads up to 5 times while the failure may pass (waits 100, 250, 500, 1000 ms),
// then tells the window-settings cache. Never fails.
Settings read_settings_retrying(const std::filesystem::path& path);

// Whether a file holding `value` reads as a record: an object whose known keys all
// decode (a retention value out of range only closes the retention gate).
bool decodes_as_record(json value);

// Keeps a byte copy of an unreadable file at "<path>.bad", written through a
// temporary sibling. Returns true when such a copy now holds the file's bytes.
bool keep_bad_copy(const std::filesystem::path& path);

// Reads the data directory's file once and tells the window-settings cache.
// The notes folder's History limits are not shown in it. Never fails.
Settings load_settings(AppContext& app);

// The page's load: retries, shows the notes folder's History limits and, the
// first time a read succeeds in this process, has the window settings applied.
Settings load_settings_retrying(AppContext& app);

// True until the first `load_settings_retrying` that read the file without failure.
extern std::atomic<bool> WINDOW_SETTINGS_PENDING;

// Applies the window settings and reclaims the toggle shortcut for a record the
// page has just loaded. Registered once by the desktop shell at start-up; it is
// called on a command task and must hand its work to the event-loop thread
// itself, in order: `window_mode::apply_window_settings`, then `shortcut::reclaim_toggle`.
using WindowSettingsApplier = void (*)(AppContext& app, const Settings& record);
void set_window_settings_applier(WindowSettingsApplier applier);

// The seven retention keys in the order they are checked; `historyLimit` and
// `recordingsLimit` must be at least 1.
inline constexpr const char* kRetentionKeys[] = {"historyLimit",       "recordingsLimit", "historyKeepDays",
                                                 "recordingsKeepDays", "historyKeepForever", "historyOff",
                                                 "recordingsOff"};
// Whether a JSON value passes the range check of a retention key.
bool retention_value_passes(std::string_view key, const json& value);

}  // namespace settings
