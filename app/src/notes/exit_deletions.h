#pragma once
// Carrying out, at exit, the deletions the page deferred and never committed.
#include <vector>

#include "notes/pending_deletions.h"

struct AppContext;

namespace pending_deletions {

// Carries out each deletion in list order; a failed one is logged (target
// "murrelet_lib") and the next one is tried. Ids that are not valid ids are
// refused before anything of that deletion is deleted.
void carry_out(AppContext& app, const std::vector<PendingDeletion>& deletions);

// The exit hook's step: drains the shared list (only the first call of the
// process finds anything) and carries out what it held.
void carry_out_at_exit(AppContext& app);

}  // namespace pending_deletions
