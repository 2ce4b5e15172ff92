// Built with _GLIBCXX_DEBUG (and AddressSanitizer in a sanitizer build): the
// checked library verifies the orderings the sort and merge rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "store/order.h"

namespace {

using store::history::HistoryEntryMeta;

TEST(DisplayOrder, RandomisedKeepsEveryRowOnceInAConsistentOrder) {
  std::mt19937 random(20240229);
  for (int round = 0; round < 3000; ++round) {
    const int count = std::uniform_int_distribution<int>(0, 40)(random);
    std::vector<HistoryEntryMeta> rows;
    for (int i = 0; i < count; ++i) {
      HistoryEntryMeta row;
      row.id = "id-" + std::to_string(i * 7919 % 1000);
      // Few distinct times, so ties are common.
      row.last_seen_at = "2024-01-0" + std::to_string(std::uniform_int_distribution<int>(1, 4)(random)) + "T00:00:00Z";
      rows.push_back(row);
    }
    // A cache in any order (not by time), with some repeats and some ids not listed now.
    std::vector<HistoryEntryMeta> cached;
    for (const auto& row : rows)
      if (random() % 3 != 0) cached.push_back(row);
    for (int extra = 0; extra < 3; ++extra) cached.push_back({.id = "gone-" + std::to_string(extra)});
    std::shuffle(cached.begin(), cached.end(), random);
    if (!cached.empty() && random() % 2) cached.push_back(cached.front());

    auto ordered = store::display_order(rows, cached);

    // Every row exactly once.
    ASSERT_EQ(ordered.size(), rows.size());
    std::multiset<std::string> in, out;
    for (const auto& r : rows) in.insert(r.id);
    for (const auto& r : ordered) out.insert(r.id);
    ASSERT_EQ(in, out);

    // Cached rows keep the cache's order (last position of a repeated id).
    std::map<std::string, std::size_t> position;
    for (std::size_t i = 0; i < cached.size(); ++i) position[cached[i].id] = i;
    std::size_t last = 0;
    bool first = true;
    for (const auto& r : ordered) {
      auto it = position.find(r.id);
      if (it == position.end()) continue;
      if (!first) ASSERT_LT(last, it->second) << "round " << round;
      last = it->second;
      first = false;
    }
    // New rows come newest first, then greater id first.
    const HistoryEntryMeta* previous = nullptr;
    for (const auto& r : ordered) {
      if (position.contains(r.id)) continue;
      if (previous) {
        const bool in_order = previous->last_seen_at > r.last_seen_at ||
                              (previous->last_seen_at == r.last_seen_at && previous->id > r.id);
        ASSERT_TRUE(in_order) << "round " << round;
      }
      previous = &r;
    }
  }
}

TEST(DisplayOrder, NewRowLandsAmongCachedRowsByTime) {
  std::vector<HistoryEntryMeta> cached{{.id = "c", .last_seen_at = "2024-01-03T00:00:00Z"},
                                       {.id = "a", .last_seen_at = "2024-01-01T00:00:00Z"}};
  std::vector<HistoryEntryMeta> rows = cached;
  rows.push_back({.id = "n", .last_seen_at = "2024-01-02T00:00:00Z"});
  auto ordered = store::display_order(rows, cached);
  std::vector<std::string> ids;
  for (const auto& r : ordered) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"c", "n", "a"}));
}

}  // namespace
