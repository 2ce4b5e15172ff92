// Which entries a History limit removes. Selection is pure; callers unlink.
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "platform/log.h"
#include "settings/settings.h"
#include "store/clock.h"
#include "store/history.h"
#include "store/store.h"

namespace store::history {
namespace {
bool listed(const std::vector<std::string>& ids, std::string_view id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}
}  // namespace

RetentionLimit RetentionLimit::from_settings(const settings::Settings& s) {
  if (!s.readInFull)
    logging::warn("murrelet_lib::store::history",
                  "history retention: settings.json could not be read in full; removing nothing until it can");
  return RetentionLimit{s.historyLimit, s.historyKeepDays, s.historyKeepForever || !s.readInFull, s.historyOff};
}

std::vector<std::string> doomed_by_count(const std::vector<HistoryEntryMeta>& rows, std::uint32_t count,
                                         const std::vector<std::string>& protected_ids) {
  if (rows.size() <= count) return {};  // the common case at every commit: nothing to look through
  std::vector<const HistoryEntryMeta*> kept;
  for (const auto& row : rows) kept.push_back(&row);
  std::vector<std::string> out;
  while (kept.size() > count) {
    auto it = std::find_if(kept.rbegin(), kept.rend(),
                           [&](const HistoryEntryMeta* r) { return !r->pinned && !listed(protected_ids, r->id); });
    if (it == kept.rend()) break;
    out.push_back((*it)->id);
    kept.erase(std::next(it).base());
  }
  return out;
}

std::vector<std::string> doomed(const std::vector<HistoryEntryMeta>& rows, const RetentionLimit& limit,
                                std::string_view now, const std::vector<std::string>& protected_ids) {
  if (limit.forever) return {};
  if (limit.off) return doomed_by_count(rows, 0, protected_ids);
  if (limit.keep_days == 0) return doomed_by_count(rows, limit.count, protected_ids);

  const auto current = clock::from_rfc3339(now);
  if (!current || rows.empty()) return {};
  std::optional<std::int64_t> newest;
  for (const auto& row : rows) {
    if (listed(protected_ids, row.id)) continue;
    if (auto seen = clock::from_rfc3339(row.last_seen_at)) newest = newest ? std::max(*newest, *seen) : *seen;
  }
  if (!newest) return {};
  const std::int64_t reference = std::min(*newest, *current);
  const std::int64_t window = static_cast<std::int64_t>(limit.keep_days) * 86400;
  std::vector<std::string> out;
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    if (listed(protected_ids, it->id) || it->pinned) continue;
    auto seen = clock::from_rfc3339(it->last_seen_at);
    if (seen && reference - *seen > window) out.push_back(it->id);
  }
  return out;
}

bool left_to_its_owner(mode_t mode, nlink_t links) {
  return (mode & S_IRUSR) == 0 || (mode & S_IWUSR) == 0 || links > 1;
}

std::string describe(const RetentionLimit& limit) {
  if (limit.forever) return "keep forever";
  if (limit.off) return "History off";
  if (limit.keep_days != 0) return fmt::format("keep {} day{}", limit.keep_days, limit.keep_days == 1 ? "" : "s");
  return fmt::format("keep {} entr{}", limit.count, limit.count == 1 ? "y" : "ies");
}

}  // namespace store::history

namespace store {
namespace {

// Names other programs give their lock and temporary files beside a note (an
// office suite's "~$", an editor's ".#"), and dot files in general.
bool foreign_name(std::string_view name) { return name.starts_with('.') || name.starts_with("~$"); }

}  // namespace

std::vector<std::string> Store::retention_doomed(const history::HistoryIndex& index,
                                                 const history::RetentionLimit& limit, std::string_view now,
                                                 const std::vector<std::string>& protected_ids) const {
  // Most runs remove nothing even with every row counted.
  if (history::doomed(index.entries, limit, now, protected_ids).empty()) return {};
  auto named = [&](const history::HistoryEntryMeta& row) -> const std::string* {
    auto stamp = index.files.find(row.id);
    return stamp == index.files.end() ? nullptr : &stamp->second.name;
  };
  // What the last load saw of each file.
  auto ours = [&](const history::HistoryEntryMeta& row) {
    if (row.unread || index.not_read.contains(row.id) || index.shared_files.contains(row.id)) return false;
    const std::string* name = named(row);
    // No file yet: a text this store is about to write.
    if (!name) return index.pending_texts.contains(row.id);
    return !foreign_name(*name);
  };
  // What the disk says now, asked only of the rows about to go: a file made
  // read-only or linked since the load is still left alone.
  const fs::path dir = history_dir();
  auto still_ours = [&](const std::string& id) {
    auto stamp = index.files.find(id);
    if (stamp == index.files.end()) return true;
    const std::string* name = &stamp->second.name;
    struct stat st {};
    if (::lstat((dir / *name).c_str(), &st) != 0) return false;
    return S_ISREG(st.st_mode) && !history::left_to_its_owner(st.st_mode, st.st_nlink);
  };
  std::vector<history::HistoryEntryMeta> considered;
  considered.reserve(index.entries.size());
  for (const auto& row : index.entries)
    if (ours(row)) considered.push_back(row);
  for (;;) {
    auto doomed = history::doomed(considered, limit, now, protected_ids);
    std::set<std::string> changed;
    for (const auto& id : doomed)
      if (!still_ours(id)) changed.insert(id);
    if (changed.empty()) return doomed;
    std::erase_if(considered, [&](const auto& r) { return changed.contains(r.id); });
  }
}

}  // namespace store
