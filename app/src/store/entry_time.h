#pragma once
// The time a new, revived or extended entry is stamped with. Times in the store
// never run backwards: with the system clock behind the newest time the History
// already holds, the stamp follows that time by a second, so that an age limit
// measured later with the right clock does not take what was just written.
#include <cstdint>
#include <vector>

#include "store/history.h"

namespace store::history {

struct EntryTime {
  std::int64_t instant = 0;
  bool clock_behind = false;  // `now` lay before the newest time held
};

// `now` or, when that lies before the newest created or seen time of `rows`,
// one second after that newest time. Times that do not read are passed over.
EntryTime entry_time(const std::vector<HistoryEntryMeta>& rows, std::int64_t now);

// The same for the index about to be changed, with the system clock, as the
// stored form; logs once while the clock stays behind.
std::string entry_time_now(const HistoryIndex& index);

}  // namespace store::history
