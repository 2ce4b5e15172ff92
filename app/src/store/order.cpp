#include "store/order.h"

#include <algorithm>
#include <map>

namespace store {

using history::HistoryEntryMeta;

// Rows the cache knows keep their cached order; rows new to it are ordered by
// last seen (newest first), then id (greater first), and merged in by that key.
// Comparing a cached row by position and a new one by time is not an ordering,
// so the two lists are merged by hand instead of sorted together.
std::vector<HistoryEntryMeta> display_order(std::vector<HistoryEntryMeta> rows, const std::vector<HistoryEntryMeta>& cached) {
  std::map<std::string, std::size_t> position;
  for (std::size_t i = 0; i < cached.size(); ++i) position[cached[i].id] = i;
  std::vector<std::pair<std::size_t, HistoryEntryMeta>> known;
  std::vector<HistoryEntryMeta> fresh;
  for (auto& row : rows) {
    if (auto it = position.find(row.id); it != position.end())
      known.emplace_back(it->second, std::move(row));
    else
      fresh.push_back(std::move(row));
  }
  std::stable_sort(known.begin(), known.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  auto newer = [](const HistoryEntryMeta& a, const HistoryEntryMeta& b) {
    if (a.last_seen_at != b.last_seen_at) return a.last_seen_at > b.last_seen_at;
    return a.id > b.id;
  };
  std::stable_sort(fresh.begin(), fresh.end(), newer);
  std::vector<HistoryEntryMeta> out;
  out.reserve(known.size() + fresh.size());
  std::size_t k = 0, f = 0;
  while (k < known.size() || f < fresh.size()) {
    if (f < fresh.size() && (k == known.size() || newer(fresh[f], known[k].second)))
      out.push_back(std::move(fresh[f++]));
    else
      out.push_back(std::move(known[k++].second));
  }
  return out;
}

}  // namespace store
