#include "settings/write.h"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "base/atomic.h"
#include "base/paths.h"
#include "base/json.h"
#include "platform/log.h"
#include "settings/read.h"
#include "settings/read_log.h"
#include "settings/window_cache.h"

namespace settings {
namespace {

constexpr std::string_view kTarget = "murrelet_lib::settings";
constexpr std::string_view kLeftAsItIs = "settings.json could not be read, so it was left as it is";
constexpr std::array<std::string_view, 4> kHistoryKeys = {"historyLimit", "historyKeepDays", "historyKeepForever",
                                                          "historyOff"};

using Fail = std::unexpected<std::string>;

bool holds_history_key(const json& patch) {
  for (auto key : kHistoryKeys)
    if (patch.contains(std::string(key))) return true;
  return false;
}

std::string refused(std::string_view why) {
  return fmt::format("invalid settings ({}), so settings.json was left as it is", why);
}

// A patch must read by the same rules as the file: every retention value in
// range and every known key decodable. Otherwise the next read would find the
// file unreadable and fall back to defaults.
Done check_patch(const json& patch) {
  for (const char* key : kRetentionKeys) {
    auto it = patch.find(key);
    if (it != patch.end() && !retention_value_passes(key, *it))
      return Fail(refused(fmt::format("{} is {}, which is out of range", key,
                                      it->dump(-1, ' ', false, json::error_handler_t::replace))));
  }
  if (auto decoded = from_json(patch); !decoded) return Fail(refused(decoded.error()));
  return {};
}

json file_object(const Settings& record) {
  json object = to_json_object(record);
  object.erase("readFailed");
  object.erase("readRetryable");
  return object;
}

void apply_legacy_writing_help(Settings& record) {
  if (record.repairEnabled) return;
  if (!record.writingHelp) {
    record.repairEnabled = false;
    return;
  }
  switch (*record.writingHelp) {
    case LegacyWritingHelp::off: record.repairEnabled = false; record.grammarEnabled = false; break;
    case LegacyWritingHelp::rules: record.repairEnabled = false; record.grammarEnabled = true; break;
    case LegacyWritingHelp::repair: record.repairEnabled = true; record.grammarEnabled = false; break;
  }
}

// An unreadable file is replaced only once "<path>.bad" holds its exact bytes;
// a file that cannot even be read as bytes cannot be copied and stays.
constexpr std::string_view kNoCopyKept =
    "settings.json could not be read and no copy of it could be kept, so it was left as it is";

Done require_bad_copy(const std::filesystem::path& path) {
  if (keep_bad_copy(path)) return {};
  return Fail(std::string(kNoCopyKept));
}

void drop_flags(json& patch) {
  patch.erase("readFailed");
  patch.erase("readRetryable");
  patch.erase("retentionUnconfirmed");
}

Settings with_files_own(Settings record, const Settings& on_disk,
                        const std::optional<std::filesystem::path>& open_folder) {
  if (on_disk.readFailed) {
    record.notesFolder = open_folder ? std::optional<std::string>(open_folder->string()) : std::nullopt;
  } else {
    record.notesFolder = on_disk.notesFolder;
  }
  record.retentionUnconfirmed = !on_disk.readInFull;
  return record;
}

// The merge itself, for a patch already checked; the caller holds the file lock.
Done merge_into_file(const std::filesystem::path& path, const json& patch) {
  json base;
  auto text = read_text(path);
  if (text) {
    auto value = text->starts_with("\xEF\xBB\xBF") ? std::expected<json, std::string>(Fail(std::string("bom")))
                                                   : json_util::parse(*text);
    // A file whose values do not decode is as unreadable as one that does not
    // parse: merging into it would keep it unreadable for good.
    const read_log::Scope once_per_state(path);
    if (!value || !decodes_as_record(*value)) {
      logging::warn(kTarget, "settings.json is unreadable; a background save left it as it is");
      return Fail(std::string(kLeftAsItIs));
    }
    base = std::move(*value);
  } else if (text.error().kind == ReadError::Kind::not_found) {
    try {
      base = file_object(Settings::defaults());
    } catch (const std::exception& e) {
      return Fail(fmt::format("cannot serialise settings: {}", e.what()));
    }
  } else {
    logging::warn(kTarget, "settings.json could not be read ({}); a background save left it as it is",
                  text.error().description);
    return Fail(fmt::format("settings.json could not be read ({}), so it was left as it is", text.error().description));
  }
  // Whole values replace whole values: a patch of `shortcuts` replaces the map.
  for (const auto& [key, value] : patch.items()) base[key] = value;
  return write_json_atomic(path, base);
}

// The file's own record, read once and passed to the window-settings cache.
Settings read_once(const std::filesystem::path& path) {
  Settings record = settings_from_read(path, read_text(path));
  window_settings_cache()->saw(path, record);
  return record;
}

}  // namespace

HistoryShown HISTORY_SHOWN;

std::optional<HistoryLimits> HistoryShown::get() const {
  std::lock_guard lock(lock_);
  return limits_;
}
void HistoryShown::set(const HistoryLimits& limits) {
  std::lock_guard lock(lock_);
  limits_ = limits;
}
void HistoryShown::clear() {
  std::lock_guard lock(lock_);
  limits_.reset();
}

std::recursive_mutex& settings_file_lock() {
  static std::recursive_mutex lock;
  return lock;
}

HistoryLimits history_of(const Settings& record) {
  return HistoryLimits{record.historyLimit, record.historyKeepDays, record.historyKeepForever, record.historyOff};
}

Done check_retention_range(const Settings& record) {
  if (record.historyLimit == 0) return Fail(refused("historyLimit is 0, which is out of range"));
  if (record.recordingsLimit == 0) return Fail(refused("recordingsLimit is 0, which is out of range"));
  return {};
}

Done write_json_atomic(const std::filesystem::path& path, const json& value) {
  std::lock_guard lock(settings_file_lock());
  const auto parent = path.parent_path();
  if (!parent.empty()) {
    if (auto made = paths::create_private_dirs(parent); !made) {
      const auto at = made.error().rfind(": ");
      const std::string why = at == std::string::npos ? made.error() : made.error().substr(at + 2);
      return Fail(fmt::format("cannot create {}: {}", parent.string(), why));
    }
  }
  std::string text;
  try {
    text = json_util::pretty(value);
  } catch (const std::exception& e) {
    return Fail(fmt::format("cannot serialise settings: {}", e.what()));
  }
  if (auto written = atomic::write_file(path, text); !written) {
    // The writer names the target only when the final rename failed.
    if (written.error().starts_with(path.string() + ": ")) return Fail(fmt::format("cannot commit {}", written.error()));
    return Fail(written.error());
  }
  window_settings_cache()->wrote(path, value);
  return {};
}

Done write_settings_atomic(const std::filesystem::path& path, const Settings& record) {
  std::lock_guard lock(settings_file_lock());
  json object;
  try {
    object = file_object(record);
  } catch (const std::exception& e) {
    return Fail(fmt::format("cannot serialise settings: {}", e.what()));
  }
  // Keys the record does not know belong to someone else (a newer version, the
  // user's own notes): keep them when the file can be read.
  if (auto text = read_text(path); text && !text->starts_with("\xEF\xBB\xBF")) {
    if (auto current = json_util::parse(*text); current && current->is_object()) {
      for (const auto& [key, value] : current->items())
        if (!is_record_key(key) && !object.contains(key)) object[key] = value;
    }
  }
  auto written = write_json_atomic(path, object);
  // A record written as confirmed is the user's confirmation: a hold kept in memory ends.
  if (written && !record.retentionUnconfirmed) release_memory_hold(path);
  return written;
}

Done update_settings_at(const std::filesystem::path& path, json patch) {
  std::lock_guard lock(settings_file_lock());
  if (!patch.is_object()) return Fail(refused(json_util::invalid_type(patch, "a map")));
  drop_flags(patch);
  if (auto checked = check_patch(patch); !checked) return checked;
  return merge_into_file(path, patch);
}

Done update_settings(AppContext& app, json patch) {
  std::lock_guard lock(settings_file_lock());
  if (!patch.is_object()) return Fail(refused(json_util::invalid_type(patch, "a map")));
  patch.erase("notesFolder");
  drop_flags(patch);
  if (auto checked = check_patch(patch); !checked) return checked;

  const auto path = settings_path();
  std::optional<HistoryLimits> routed;
  if (holds_history_key(patch)) {
    const Settings shown = showing_folder_history(app, read_once(path));
    if (auto limits = patched_history(shown, patch)) routed = *limits;
  }
  auto written = merge_into_file(path, patch);
  // The folder learns the limits only once settings.json holds them too.
  if (written && routed) route_history(app, *routed);
  return written;
}

Settings keeping_files_own(Settings record, const std::filesystem::path& path,
                           const std::optional<std::filesystem::path>& open_folder) {
  return with_files_own(std::move(record), read_once(path), open_folder);
}

Done save_settings(AppContext& app, Settings record) {
  std::lock_guard lock(settings_file_lock());
  if (auto checked = check_retention_range(record); !checked) return checked;

  const auto shown = HISTORY_SHOWN.get();
  const bool history_changed = !shown || *shown != history_of(record);

  auto route = history_route();
  const auto open_folder = route ? route->open_folder(app) : std::nullopt;
  const auto path = settings_path();

  // Reading the file ourselves tells whether it is unreadable now.
  const Settings on_disk = read_once(path);
  if (on_disk.readFailed) {
    if (auto kept = require_bad_copy(path); !kept) return kept;
  }
  record = with_files_own(std::move(record), on_disk, open_folder);
  apply_legacy_writing_help(record);
  auto written = write_settings_atomic(path, record);
  if (written && history_changed) route_history(app, history_of(record));
  return written;
}

std::expected<KeptSettings, std::string> save_settings_over_failed_read(AppContext& app, Settings shown,
                                                                        json changes, bool confirm) {
  std::lock_guard lock(settings_file_lock());
  if (!changes.is_object()) return Fail(refused(json_util::invalid_type(changes, "a map")));
  changes.erase("notesFolder");
  drop_flags(changes);
  if (auto checked = check_patch(changes); !checked) return Fail(checked.error());
  if (auto checked = check_retention_range(shown); !checked) return Fail(checked.error());

  std::optional<HistoryLimits> routed;
  if (holds_history_key(changes)) {
    if (auto limits = patched_history(shown, changes)) routed = *limits;
  }

  auto route = history_route();
  const auto open_folder = route ? route->open_folder(app) : std::nullopt;
  Settings candidate = std::move(shown);
  candidate.notesFolder = open_folder ? std::optional<std::string>(open_folder->string()) : std::nullopt;

  const auto path = settings_path();
  const Settings on_disk = read_settings_retrying(path);
  KeptSettings kept;
  if (on_disk.readFailed) {
    // The copy is kept whenever it can be. A file that cannot even be read as
    // bytes (no permission, an input/output error) cannot be copied: only the
    // user's explicit choice to use the shown settings then replaces it, or the
    // page would have no way out.
    if (!keep_bad_copy(path)) {
      if (!confirm) return Fail(std::string(kNoCopyKept));
      logging::warn(kTarget, "settings.json could not be read and no copy of it could be kept; replaced it with the "
                             "settings the user chose to use");
    }
    apply_legacy_writing_help(candidate);
    candidate.retentionUnconfirmed = !confirm;
    candidate.readFailed = false;
    candidate.readRetryable = false;
    candidate.readInFull = confirm;
    if (auto written = write_settings_atomic(path, candidate); !written) return Fail(written.error());
    kept = KeptSettings{true, std::move(candidate)};
  } else {
    logging::info(kTarget, "settings.json could be read after all; only the changes were written to it");
    if (!changes.empty()) {
      if (auto written = merge_into_file(path, changes); !written) return Fail(written.error());
    }
    kept = KeptSettings{false, read_once(path)};
  }
  if (routed) route_history(app, *routed);
  kept.settings = showing_folder_history(app, std::move(kept.settings));
  return kept;
}

std::expected<Settings, std::string> confirm_retention_at(const std::filesystem::path& path) {
  std::lock_guard lock(settings_file_lock());
  Settings record = read_settings_retrying(path);
  if (record.readFailed) return Fail(std::string(kLeftAsItIs));
  record.readInFull = true;
  record.retentionUnconfirmed = false;
  record.readFailed = false;
  if (auto written = write_settings_atomic(path, record); !written) return Fail(written.error());
  return record;
}

Done hold_retention_at(const std::filesystem::path& path) {
  std::lock_guard lock(settings_file_lock());
  // Only this flag changes: every other key stays as the user's file holds it.
  // A file that cannot be read is held already and is never merged into.
  auto held = merge_into_file(path, json{{"retentionUnconfirmed", true}});
  // Not written is not permission to delete: the hold stands for this run.
  if (!held) hold_in_memory(path);
  return held;
}

std::expected<Settings, std::string> confirm_retention(AppContext& app) {
  auto confirmed = confirm_retention_at(settings_path());
  if (!confirmed) return confirmed;
  return showing_folder_history(app, std::move(*confirmed));
}

std::expected<HistoryLimits, std::string> patched_history(const Settings& record, const json& patch) {
  json object;
  try {
    object = to_json_object(record);
  } catch (const std::exception& e) {
    return Fail(std::string(e.what()));
  }
  if (!object.is_object()) return Fail(std::string("settings are not an object"));
  for (auto key : kHistoryKeys) {
    auto it = patch.find(std::string(key));
    if (it != patch.end()) object[std::string(key)] = *it;
  }
  if (auto it = object.find("historyLimit"); it != object.end() && !retention_value_passes("historyLimit", *it))
    return Fail(fmt::format("historyLimit is {}, which is out of range", it->dump()));
  auto decoded = from_json(object);
  if (!decoded) return Fail(decoded.error());
  return history_of(*decoded);
}

void route_history(AppContext& app, const HistoryLimits& limits) {
  // Retention must never be handed a count limit of 0, whoever asks.
  if (limits.limit == 0) {
    logging::warn(kTarget, "could not record the folder's History limits: {}",
                  "historyLimit is 0, which is out of range");
    return;
  }
  auto route = history_route();
  if (!route) return;
  const FolderHistory folder = route->folder_history(app);
  if (folder.state == FolderHistory::State::no_store) return;
  if (folder.state == FolderHistory::State::recorded && folder.limits == limits) return;
  if (auto recorded = route->set_folder_history(app, limits); !recorded) {
    logging::warn(kTarget, "could not record the folder's History limits: {}", recorded.error());
    return;
  }
  HISTORY_SHOWN.set(limits);
}

Settings showing_folder_history(AppContext& app, Settings record) {
  if (auto route = history_route()) {
    const FolderHistory folder = route->folder_history(app);
    // A folder recording a count limit of 0 is not shown: the page would save it back.
    if (folder.state == FolderHistory::State::recorded && folder.limits.limit >= 1) {
      record.historyLimit = folder.limits.limit;
      record.historyKeepDays = folder.limits.keepDays;
      record.historyKeepForever = folder.limits.forever;
      record.historyOff = folder.limits.off;
    }
  }
  HISTORY_SHOWN.set(history_of(record));
  return record;
}

}  // namespace settings
