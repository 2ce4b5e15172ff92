#pragma once
// The display order of History rows.
#include <vector>

#include "store/history.h"

namespace store {

// Rows the cache lists keep the cache's order (an id listed twice counts at its
// last place); rows new to it are placed by last seen, newest first, then by
// id, greater first. Every row comes out exactly once.
std::vector<history::HistoryEntryMeta> display_order(std::vector<history::HistoryEntryMeta> rows,
                                                     const std::vector<history::HistoryEntryMeta>& cached);

}  // namespace store
