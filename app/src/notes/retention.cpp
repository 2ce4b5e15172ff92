/*
 * Applies and previews the limits for two budgets, "history" and "recordings", sending history to
 * the store and recordings to the registered service. run uses the limits in the settings,
 * apply_retention the limits it is given, and both announce a change to the page only when
 * something was removed. The periodic loop calls run for each budget in turn, whereas the launch
 * step goes to the store directly. Failures travel back as error text, except in the loop and at
 * launch, where they are logged.
 */
#include "notes/retention.h"

#include <exception>
#include <future>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "base/context.h"
#include "notes/notes.h"
#include "notes/pending_deletions.h"
#include "notes/recordings.h"
#include "platform/log.h"
#include "platform/runtime.h"
#include "store/commands.h"
#include "store/store.h"

namespace retention {
namespace {

constexpr std::string_view kTarget = "murrelet_lib::retention";

std::string budget_error(std::string_view budget) { return fmt::format("unknown retention budget \"{}\"", budget); }

// Caps instead of wrapping: 4294967296 becomes 4294967295, where a plain cast would give 0 and
// announce would then stay silent about a real removal.
std::uint32_t as_u32(std::size_t n) {
  return n > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(n);
}

// An exception from the event must not escape, because the removal has already happened and its
// count still has to reach the caller.
void send(AppContext& app, std::string_view event) {
  try {
    app.events->emit(event, nullptr);
  } catch (...) {
    // The page rereads its lists on its next request.
  }
}

void announce(AppContext& app, std::string_view budget, std::uint32_t removed) {
  if (removed > 0) send(app, budget == "history" ? "history-changed" : "recordings-changed");
}

::store::history::RetentionLimit history_limit(const Limits& limits) {
  // Filled by position, so the order must match the members of RetentionLimit. An absent number
  // becomes 0: keep_days 30 alone gives 0, 30 and the two flags as they are.
  return {limits.count.value_or(0), limits.keep_days.value_or(0), limits.forever, limits.off};
}

}  // namespace

// An unknown budget is refused before anything is removed.
std::expected<std::uint32_t, std::string> run(AppContext& app, std::string_view budget) {
  std::expected<std::uint32_t, std::string> removed;
  if (budget == "recordings") {
    removed = audio::recordings_service()->apply_recordings_retention(app);
  } else if (budget == "history") {
    auto applied = ::store::apply_history_retention(app);
    if (!applied) return std::unexpected(applied.error());
    removed = as_u32(*applied);
  } else {
    return std::unexpected(budget_error(budget));
  }
  if (removed) announce(app, budget, *removed);
  return removed;
}

std::expected<RetentionApplied, std::string> apply_retention(AppContext& app, std::string_view budget,
                                                             const Limits& limits) {
  // Tests whether a number was given, not its value: a count of 0 takes the confirmed path below,
  // while `forever` alone still falls back to the settings' limits.
  if (!limits.count && !limits.keep_days && !limits.off) {
    auto removed = run(app, budget);
    if (!removed) return std::unexpected(removed.error());
    return RetentionApplied{*removed};
  }
  const std::uint32_t count = limits.count.value_or(0);
  const std::uint32_t keep_days = limits.keep_days.value_or(0);
  std::uint32_t removed = 0;
  if (budget == "recordings") {
    auto applied =
        audio::recordings_service()->apply_confirmed_recordings_retention(app, count, keep_days, limits.off);
    if (!applied) return std::unexpected(applied.error());
    removed = *applied;
  } else if (budget == "history") {
    auto store = notes::store(app);
    if (!store) return std::unexpected(store.error());
    auto applied = (*store)->apply_retention_now(history_limit(limits));
    if (!applied) return std::unexpected(applied.error());
    removed = as_u32(*applied);
  } else {
    return std::unexpected(budget_error(budget));
  }
  announce(app, budget, removed);
  return RetentionApplied{removed};
}

std::expected<RetentionPreview, std::string> retention_preview(AppContext& app, std::string_view budget,
                                                               const Limits& limits) {
  const std::uint32_t count = limits.count.value_or(0);
  const std::uint32_t keep_days = limits.keep_days.value_or(0);
  if (budget == "recordings") {
    auto remove = audio::recordings_service()->preview_recordings_retention(app, count, keep_days, limits.off);
    if (!remove) return std::unexpected(remove.error());
    return RetentionPreview{*remove};
  }
  if (budget == "history") {
    // Entries the user has deleted but may still undo are left out of the count. The ids are a
    // snapshot, and without a list nothing is excluded.
    const auto deferred =
        app.pending_deletions ? app.pending_deletions->history_ids() : std::vector<std::string>{};
    auto store = notes::store(app);
    if (!store) return std::unexpected(store.error());
    return RetentionPreview{as_u32((*store)->preview_retention_excluding(history_limit(limits), deferred))};
  }
  return std::unexpected(budget_error(budget));
}

void spawn_periodic(AppContext& app) { spawn_periodic_every(app, std::chrono::hours(1)); }

// `app` is captured by reference and used from another thread, so it must outlive the loop and any
// run in progress.
void spawn_periodic_every(AppContext& app, std::chrono::milliseconds interval, runtime::CancelToken stop) {
  auto loop = [&app, interval, stop] {
    for (;;) {
      // Sleeping comes first, so nothing runs at start. A cancellation is noticed only after the
      // sleep ends, up to one full interval later, and does not interrupt a run. With an hour's
      // interval and a run of five minutes, runs start about 65 minutes apart.
      std::this_thread::sleep_for(interval);
      if (stop.cancelled()) return;
      // The run goes to the blocking pool; the hour counts from its end.
      auto done = std::make_shared<std::promise<void>>();
      auto finished = done->get_future();
      runtime::spawn_blocking([&app, done] {
        try {
          for (std::string_view budget : {"history", "recordings"}) {
            // An error returned for history is logged and recordings still get their turn; a
            // thrown exception skips whatever is left of this run.
            if (auto removed = run(app, budget); !removed)
              logging::error(kTarget, "periodic {} retention: {}", budget, removed.error());
          }
          done->set_value();
        } catch (...) {
          // Passes the exception to the waiting loop. Without a value or an exception set here,
          // the wait below would not end.
          done->set_exception(std::current_exception());
        }
      });
      try {
        // Waits for the run, so two runs of this loop do not overlap, and rethrows what the run
        // threw. Catching it here keeps the loop alive for the next interval.
        finished.get();
      } catch (const std::exception& e) {
        logging::error(kTarget, "periodic retention: {}", e.what());
      } catch (...) {
        logging::error(kTarget, "periodic retention: {}", "the run ended abnormally");
      }
    }
  };
  // A thread that cannot be started is logged and not retried, and the caller is not told.
  if (auto started = runtime::spawn_named("retention-hourly", loop); !started)
    logging::error(kTarget, "periodic retention: {}", started.error());
}

void history_at_launch(AppContext& app) {
  constexpr std::string_view kCore = "murrelet_lib";
  // Not an error at launch: the user may not have chosen a notes folder yet.
  if (!app.notes || !app.notes->current()) {
    logging::info(kCore, "history retention at launch: the folder is not open yet");
    return;
  }
  // The store is only asked for here; the run finds it again itself.
  auto removed = ::store::apply_history_retention(app);
  if (!removed) {
    logging::error(kCore, "history retention at launch: {}", removed.error());
    return;
  }
  if (*removed > 0) send(app, "history-changed");
}

}  // namespace retention
