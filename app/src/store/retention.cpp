// Which entries a History limit removes. Selection is pure; callers unlink.
#include <algorithm>

#include "platform/log.h"
#include "settings/settings.h"
#include "store/clock.h"
#include "store/history.h"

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

}  // namespace store::history
