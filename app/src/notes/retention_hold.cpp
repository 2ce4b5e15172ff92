/*
 * Decides whether the saved limits may delete notes and recordings the user has just arrived at,
 * and marks settings.json when they may not. Control goes from `arrival_of`, which classes the
 * opening, to `hold_if_unseen`, which reads the settings, counts what would go and passes the
 * counts to `judge_hold`. `arrival_of` and `judge_hold` use nothing but their arguments; the
 * counting, file writing and logging belong to `hold_if_unseen`.
 */
#include "notes/retention_hold.h"

#include <string_view>

#include "base/context.h"
#include "notes/recordings.h"
#include "platform/log.h"
#include "settings/read.h"
#include "settings/window_cache.h"
#include "settings/write.h"
#include "store/commands.h"
#include "store/store.h"

namespace retention {
namespace {

constexpr std::string_view kTarget = "murrelet_lib::retention";

// With no recordings service there is nothing to count, so 0 lets the notes alone decide. A failed
// count gives 1, which is enough to make `judge_hold` hold.
std::size_t recordings_doomed(AppContext& app, const settings::Settings& record) {
  auto service = audio::recordings_service();
  if (!service) return 0;
  auto doomed = service->preview_recordings_retention(app, record.recordingsLimit, record.recordingsKeepDays,
                                                      record.recordingsOff);
  if (doomed) return *doomed;
  // Not knowing is no permission to delete: count it as something to confirm.
  logging::warn(kTarget, "could not count the recordings the limits would remove: {}", doomed.error());
  return 1;
}

std::string_view arrival_name(Arrival arrival) {
  switch (arrival) {
    case Arrival::fresh_install: return "on a fresh install";
    case Arrival::chosen: return "in a newly chosen notes folder";
    case Arrival::brought_in: return "with older notes brought in";
    case Arrival::reopened: break;
  }
  return "in the notes folder";
}

}  // namespace

// The order matters: settings not read in full give `held_already` even with 400 pads doomed, so
// nothing is written to them.
HoldVerdict judge_hold(const HoldSituation& s) {
  if (s.already_held) return HoldVerdict::held_already;
  if (s.arrival == Arrival::reopened) return HoldVerdict::runs;
  if (s.pads == 0 && s.dictations == 0) return HoldVerdict::runs;
  return HoldVerdict::hold;
}

// The first match wins: a folder picked just now is `chosen` even if the settings already name it.
Arrival arrival_of(bool chosen, bool settings_existed, std::size_t brought, const std::optional<std::string>& named,
                   const std::string& opened) {
  if (chosen) return Arrival::chosen;
  if (!settings_existed) return Arrival::fresh_install;
  if (brought > 0) return Arrival::brought_in;
  if (!named || *named != opened) return Arrival::chosen;
  return Arrival::reopened;
}

HoldVerdict hold_if_unseen(AppContext& app, const std::filesystem::path& settings_file, Arrival arrival,
                           ::store::Store* store) {
  if (arrival == Arrival::reopened) return HoldVerdict::runs;
  const auto record = settings::settings_from_read(settings_file, settings::read_text(settings_file));
  settings::window_settings_cache()->saw(settings_file, record);
  // When the settings were not read in full both counts stay 0, as `judge_hold` answers before
  // looking at them.
  HoldSituation situation{arrival, !record.readInFull, 0, 0};
  if (!situation.already_held) {
    if (store)
      situation.pads = store->preview_retention_excluding(
          ::store::limit_in_force(store->folder(), record), {});
    // Older notes bring no recordings with them.
    if (arrival != Arrival::brought_in) situation.dictations = recordings_doomed(app, record);
  }
  const HoldVerdict verdict = judge_hold(situation);
  if (verdict != HoldVerdict::hold) return verdict;
  // A failed write changes the log line, not the verdict: the caller still gets `hold`.
  if (auto held = settings::hold_retention_at(settings_file); !held) {
    // The hold stands in memory for this run: nothing is removed until it is confirmed.
    logging::error(kTarget, "could not record the retention hold in settings.json ({}); nothing is removed until "
                   "retention is confirmed", held.error());
    return verdict;
  }
  logging::warn(kTarget,
                "retention: the limits would remove {} pad(s) and {} dictation(s) {}; nothing is removed until "
                "retention is confirmed in the settings",
                situation.pads, situation.dictations, arrival_name(arrival));
  return verdict;
}

}  // namespace retention
