/*
 * Turns settings.json into a Settings record, whatever state the file is in. The path runs from
 * read_text, which checks the UTF-8, to settings_from_read, which parses, drops retention values
 * out of range, decodes, fills in defaults and last applies a hold kept in memory. The load
 * functions wrap that path, one with a single read, the other with retries and the notes folder's
 * limits, and the window-settings cache is told the result. Shared state is the set of held paths,
 * under its own lock, and the atomic applier and pending flag.
 */
#include "settings/read.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "base/atomic.h"
#include "base/context.h"
#include "base/paths.h"
#include "base/stored_file.h"
#include "base/json.h"
#include "platform/log.h"
#include "settings/read_log.h"
#include "settings/window_cache.h"
#include "settings/write.h"

namespace settings {
namespace {

constexpr std::string_view kTarget = "murrelet_lib::settings";
constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::atomic<WindowSettingsApplier> g_applier{nullptr};

// Walks one code point at a time: the lead byte gives the length and each continuation byte adds
// six bits. For E2 82 AC the lead leaves 2, the next byte makes 0x82 and the last 0x20AC, which
// passes the checks below.
bool valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int len = 0;
    std::uint32_t cp = 0;
    if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
    else return false;
    // A sequence cut off by the end of the text is refused before the loop below could read past
    // it.
    if (end - p < len) return false;
    for (int k = 1; k < len; ++k) {
      if ((p[k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    p += len;
  }
  return true;
}


// The file's text as one JSON value, by the reading rules (no byte order mark).
std::expected<json, std::string> parse_settings_text(std::string_view text) {
  if (text.starts_with(kBom)) return std::unexpected(std::string("expected value at line 1 column 1"));
  return json_util::parse(text, false);
}

// The values are defaults, so both retention flags are set against acting on them: a limit of 100
// here says nothing about the limit in the file.
Settings stand_in_for_failed_read(bool retryable) {
  Settings s = Settings::defaults();
  s.readInFull = false;
  s.retentionUnconfirmed = true;
  s.readFailed = true;
  s.readRetryable = retryable;
  return s;
}

}  // namespace

std::atomic<bool> WINDOW_SETTINGS_PENDING{true};

void set_window_settings_applier(WindowSettingsApplier applier) { g_applier.store(applier); }

ReadOutcome read_text(const std::filesystem::path& path) {
  auto bytes = stored_file::read(path, kReadLimit);
  if (!bytes) {
    const int code = bytes.error().code;
    // ENOENT means a fresh install, not a fault. EFBIG and EINVAL would come back the same on
    // another try, so they are kept apart from errors worth retrying.
    const auto kind = code == ENOENT                   ? ReadError::Kind::not_found
                      : code == EFBIG || code == EINVAL ? ReadError::Kind::unusable
                                                        : ReadError::Kind::other;
    return std::unexpected(ReadError{kind, bytes.error().text});
  }
  if (!valid_utf8(*bytes))
    return std::unexpected(ReadError{ReadError::Kind::invalid_utf8, "stream did not contain valid UTF-8"});
  return std::move(*bytes);
}

std::filesystem::path settings_path() { return paths::data_dir_or_cwd() / "settings.json"; }

bool retention_value_passes(std::string_view key, const json& value) {
  if (key == "historyLimit" || key == "recordingsLimit" || key == "historyKeepDays" || key == "recordingsKeepDays") {
    const std::uint64_t lowest = (key == "historyLimit" || key == "recordingsLimit") ? 1 : 0;
    std::uint64_t n = 0;
    // The parser stores 5 as unsigned, but JSON built in code from a signed integer is signed, so
    // both forms are accepted. 100.0 is a float and fails.
    if (value.is_number_unsigned()) n = value.get<std::uint64_t>();
    else if (value.is_number_integer() && value.get<std::int64_t>() >= 0) n = static_cast<std::uint64_t>(value.get<std::int64_t>());
    else return false;
    return n >= lowest && n <= 4294967295ULL;
  }
  return value.is_boolean();
}

// Takes its own copy because it erases from it. Unlike record_of_read, which hands an array on to
// from_json, it refuses anything but an object.
bool decodes_as_record(json value) {
  if (!value.is_object()) return false;
  for (const char* key : kRetentionKeys) {
    auto it = value.find(key);
    if (it != value.end() && !retention_value_passes(key, *it)) value.erase(it);
  }
  return from_json(value).has_value();
}

bool keep_bad_copy(const std::filesystem::path& path) {
  auto bytes = stored_file::read(path, kReadLimit);
  if (!bytes) return false;
  auto bad = path;
  bad += ".bad";
  // An identical copy counts as success without a write, so repeated reads of the same bad file
  // neither rewrite it nor log again.
  if (auto existing = stored_file::read(bad, kReadLimit); existing && *existing == *bytes) return true;
  // Through a temporary sibling, so an earlier copy is never left half written.
  if (auto written = atomic::write_file(bad, *bytes); !written) {
    // The writer's text is "<path>: <description>"; the line wants the description.
    const auto at = written.error().rfind(": ");
    read_log::warn("could not keep a copy of the unreadable settings: {}",
                   at == std::string::npos ? written.error() : written.error().substr(at + 2));
    return false;
  }
  logging::warn(kTarget, "kept a copy of the unreadable settings at {}", bad.string());
  return true;
}

namespace {
std::mutex g_held_lock;
std::set<std::filesystem::path> g_held;  // files whose hold could not be written
}  // namespace

void hold_in_memory(const std::filesystem::path& path) {
  std::lock_guard held(g_held_lock);
  // Normalised so that dir/./settings.json and dir/settings.json share one entry; the erase and
  // the lookup must do the same.
  g_held.insert(path.lexically_normal());
}

void release_memory_hold(const std::filesystem::path& path) {
  std::lock_guard held(g_held_lock);
  g_held.erase(path.lexically_normal());
}

bool held_in_memory(const std::filesystem::path& path) {
  std::lock_guard held(g_held_lock);
  return !g_held.empty() && g_held.contains(path.lexically_normal());
}

static Settings record_of_read(const std::filesystem::path& path, const ReadOutcome& outcome);

Settings settings_from_read(const std::filesystem::path& path, const ReadOutcome& outcome) {
  Settings s = record_of_read(path, outcome);
  if (held_in_memory(path)) {
    s.retentionUnconfirmed = true;
    s.readInFull = false;
  }
  return s;
}

static Settings record_of_read(const std::filesystem::path& path, const ReadOutcome& outcome) {
  const read_log::Scope once_per_state(path);
  if (!outcome) {
    if (outcome.error().kind == ReadError::Kind::not_found) return Settings::defaults();
    read_log::warn("settings.json could not be read ({}); using defaults", outcome.error().description);
    keep_bad_copy(path);
    const auto kind = outcome.error().kind;
    return stand_in_for_failed_read(kind != ReadError::Kind::invalid_utf8 && kind != ReadError::Kind::unusable);
  }

  auto unreadable = [&](const std::string& description) {
    read_log::warn("settings.json is unreadable ({}); using defaults", description);
    keep_bad_copy(path);
    return stand_in_for_failed_read(false);
  };

  auto value = parse_settings_text(*outcome);
  if (!value) return unreadable(value.error());

  bool removed = false;
  if (value->is_object()) {
    for (const char* key : kRetentionKeys) {
      auto it = value->find(key);
      if (it == value->end() || retention_value_passes(key, *it)) continue;
      read_log::warn(
          "settings.json: {} is {}, which is out of range; using the default and removing nothing until it is saved "
          "again",
          key, it->dump(-1, ' ', false, json::error_handler_t::replace));
      // With the key gone, from_json sees it as absent instead of refusing the whole record:
      // {"historyLimit":0,"theme":"dark"} keeps its theme and gets the default limit.
      value->erase(it);
      removed = true;
    }
  }

  auto decoded = from_json(*value);
  if (!decoded) return unreadable(decoded.error());

  if (removed) {
    keep_bad_copy(path);
    Settings s = Settings::with_defaults_filled(std::move(*decoded));
    s.readInFull = false;
    s.retentionUnconfirmed = true;
    return s;
  }
  Settings s = Settings::with_defaults_filled(std::move(*decoded));
  // The file itself can carry the hold, so the gate stays closed even when every value passes the
  // range check.
  if (s.retentionUnconfirmed) s.readInFull = false;
  return s;
}

Settings read_settings_retrying(const std::filesystem::path& path) {
  using namespace std::chrono_literals;
  constexpr std::chrono::milliseconds kWaits[] = {100ms, 250ms, 500ms, 1000ms};
  // Outer scope for all attempts: the inner scopes for the same path follow its decision, so the
  // first failure does not silence the warnings of later attempts.
  const read_log::Scope one_read(path);
  Settings record = settings_from_read(path, read_text(path));
  for (auto wait : kWaits) {
    // Success, a missing file and lasting faults all stop here; a fault that may pass goes on to
    // the next wait.
    if (!record.readRetryable) break;
    std::this_thread::sleep_for(wait);
    record = settings_from_read(path, read_text(path));
  }
  window_settings_cache()->saw(path, record);
  return record;
}

Settings load_settings(AppContext&) {
  const auto path = settings_path();
  Settings record = settings_from_read(path, read_text(path));
  window_settings_cache()->saw(path, record);
  return record;
}

Settings load_settings_retrying(AppContext& app) {
  Settings record = showing_folder_history(app, read_settings_retrying(settings_path()));
  // The order of the tests matters: exchange runs only after a good read, so a failed one leaves
  // the flag set for a later load, and of two loads at once only one gets true. The flag is
  // cleared with or without an applier, so one must be registered before the first load.
  if (!record.readFailed && WINDOW_SETTINGS_PENDING.exchange(false)) {
    if (auto applier = g_applier.load()) applier(app, record);
  }
  return record;
}

}  // namespace settings
