/*
 * Turns JSON into one of the four kinds of pending deletion and keeps such deletions in a list
 * guarded by a mutex. The readers at the top stop at the first fault and hand its text up through
 * from_json. The command functions look up the list held by the app, where a deletion then waits
 * until an equal cancel removes it or drain takes it out. Equality covers the kind and every
 * field, so an undo has to present the same ids in the same order as the deferral did.
 */
#include "notes/pending_deletions.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/context.h"
#include "base/json.h"

namespace pending_deletions {
namespace {

using json = nlohmann::json;

// Error text for from_json; it has to be kept in step with the branches there by hand.
constexpr std::string_view kKinds = "`history_entry`, `recording`, `history_clear`, `recordings_clear`";

// The pointer leads into `object`, so it is good only while that value lives unchanged. A key
// holding null counts as present and fails later, at the caller's type check.
std::expected<const json*, std::string> field(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::unexpected(fmt::format("missing field `{}`", key));
  return &*it;
}

std::expected<std::string, std::string> text_field(const json& object, const char* key) {
  auto value = field(object, key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_string()) return std::unexpected(json_util::invalid_type(**value, "a string"));
  return (*value)->get<std::string>();
}

// One item of the wrong type rejects the whole list. An empty array is accepted, and order and
// duplicates are kept, which matters because equality compares the lists item by item.
std::expected<std::vector<std::string>, std::string> texts_field(const json& object, const char* key) {
  auto value = field(object, key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_array()) return std::unexpected(json_util::invalid_type(**value, "a sequence"));
  std::vector<std::string> out;
  for (const auto& item : **value) {
    if (!item.is_string()) return std::unexpected(json_util::invalid_type(item, "a string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

// Nothing is converted: 1 or "true" is an error, not true.
std::expected<bool, std::string> bool_field(const json& object, const char* key) {
  auto value = field(object, key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_boolean()) return std::unexpected(json_util::invalid_type(**value, "a boolean"));
  return (*value)->get<bool>();
}

}  // namespace

std::expected<PendingDeletion, std::string> from_json(const json& value) {
  if (!value.is_object())
    return std::unexpected(json_util::invalid_type(value, "internally tagged enum PendingDeletion"));
  // The kind is read before anything else, so an object with several faults reports a missing or
  // mistyped kind first.
  auto kind = text_field(value, "kind");
  if (!kind) return std::unexpected(kind.error());
  if (*kind == "history_entry") {
    auto id = text_field(value, "id");
    if (!id) return std::unexpected(id.error());
    return PendingDeletion{PendingDeletion::HistoryEntry{std::move(*id)}};
  }
  if (*kind == "recording") {
    auto id = text_field(value, "id");
    if (!id) return std::unexpected(id.error());
    return PendingDeletion{PendingDeletion::Recording{std::move(*id)}};
  }
  if (*kind == "history_clear") {
    auto ids = texts_field(value, "ids");
    if (!ids) return std::unexpected(ids.error());
    return PendingDeletion{PendingDeletion::HistoryClear{std::move(*ids)}};
  }
  if (*kind == "recordings_clear") {
    auto ids = texts_field(value, "ids");
    if (!ids) return std::unexpected(ids.error());
    // Required rather than defaulted to false, since false is the value that makes recording_ids
    // count the recordings themselves as going.
    auto audio_only = bool_field(value, "audioOnly");
    if (!audio_only) return std::unexpected(audio_only.error());
    return PendingDeletion{PendingDeletion::RecordingsClear{std::move(*ids), *audio_only}};
  }
  return std::unexpected(fmt::format("unknown variant `{}`, expected one of {}", *kind, kKinds));
}

void PendingDeletions::defer(PendingDeletion deletion) {
  // Held across both the search and the append; otherwise two threads deferring equal deletions
  // could each find none and list it twice.
  std::lock_guard lock(lock_);
  if (std::find(list_.begin(), list_.end(), deletion) != list_.end()) return;
  list_.push_back(std::move(deletion));
}

void PendingDeletions::cancel(const PendingDeletion& deletion) {
  std::lock_guard lock(lock_);
  // The remaining deletions keep their order, and a deletion that is not listed is no error.
  std::erase(list_, deletion);
}

std::vector<PendingDeletion> PendingDeletions::drain() {
  // The flag is swapped before the lock, so two exit runs racing each other
  // cannot both receive the list.
  if (drained_.exchange(true)) return {};
  std::lock_guard lock(lock_);
  // Exchanging leaves a definite empty list behind. A deletion deferred after the flag was set but
  // before this lock was taken is still included.
  return std::exchange(list_, {});
}

std::vector<std::string> PendingDeletions::history_ids() const {
  std::lock_guard lock(lock_);
  std::vector<std::string> ids;
  for (const auto& deletion : list_) {
    // A deletion holds one alternative at a time, so at most one of these two tests matches.
    if (auto* entry = std::get_if<PendingDeletion::HistoryEntry>(&deletion.value)) ids.push_back(entry->id);
    if (auto* clear = std::get_if<PendingDeletion::HistoryClear>(&deletion.value))
      ids.insert(ids.end(), clear->ids.begin(), clear->ids.end());
  }
  return ids;
}

std::vector<std::string> PendingDeletions::recording_ids() const {
  std::lock_guard lock(lock_);
  std::vector<std::string> ids;
  for (const auto& deletion : list_) {
    if (auto* one = std::get_if<PendingDeletion::Recording>(&deletion.value)) ids.push_back(one->id);
    if (auto* clear = std::get_if<PendingDeletion::RecordingsClear>(&deletion.value); clear && !clear->audioOnly)
      ids.insert(ids.end(), clear->ids.begin(), clear->ids.end());
  }
  return ids;
}

namespace {
// Turns a list that is not set up into an error the commands can return. The pointer is borrowed:
// the app keeps ownership.
std::expected<PendingDeletions*, std::string> shared_list(AppContext& app) {
  if (!app.pending_deletions) return std::unexpected(std::string("the deferred deletions are not set up yet"));
  return app.pending_deletions.get();
}
}  // namespace

std::expected<void, std::string> defer_deletion(AppContext& app, PendingDeletion deletion) {
  auto list = shared_list(app);
  if (!list) return std::unexpected(list.error());
  (*list)->defer(std::move(deletion));
  return {};
}

// Success means the list was there, not that something was removed.
std::expected<void, std::string> cancel_deferred_deletion(AppContext& app, const PendingDeletion& deletion) {
  auto list = shared_list(app);
  if (!list) return std::unexpected(list.error());
  (*list)->cancel(deletion);
  return {};
}

}  // namespace pending_deletions
