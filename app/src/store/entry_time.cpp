#include "store/entry_time.h"

#include <algorithm>
#include <atomic>

#include "platform/log.h"
#include "store/clock.h"

namespace store::history {
namespace {
std::atomic<bool> g_told_behind{false};
}  // namespace

EntryTime entry_time(const std::vector<HistoryEntryMeta>& rows, std::int64_t now) {
  // The stored form sorts as it reads for the years 0000 to 9999, so the
  // newest text is found without reading each; only it is read.
  const std::string* newest = nullptr;
  auto consider = [&](const std::string& at) {
    if (at.size() == 20 && at.back() == 'Z' && (!newest || at > *newest)) newest = &at;
  };
  for (const auto& row : rows) {
    consider(row.created_at);
    consider(row.last_seen_at);
  }
  if (!newest) return {now, false};
  const auto held = clock::from_rfc3339(*newest);
  if (!held || *held <= now) return {now, false};
  return {*held + 1, true};
}

std::string entry_time_now(const HistoryIndex& index) {
  const auto now = static_cast<std::int64_t>(clock::now_unix());
  const EntryTime at = entry_time(index.entries, now);
  if (at.clock_behind) {
    if (!g_told_behind.exchange(true))
      logging::warn("murrelet_lib::store",
                    "the system clock ({}) is behind the newest History time; new entries are stamped {} and after",
                    clock::to_rfc3339(now), clock::to_rfc3339(at.instant));
  } else {
    g_told_behind.store(false);
  }
  return clock::to_rfc3339(at.instant);
}

}  // namespace store::history
