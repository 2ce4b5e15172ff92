/*
 * Decides which recordings have to go and removes them. The enforce functions take candidates from
 * the sidecars, let a rule by count or by age name the doomed ids, and pass those to remove_all;
 * doomed_recordings runs the same rules but only counts. enforce_retention_from_settings chooses
 * the rule, and start_after_newest supplies start times that the age rule can rely on when the
 * clock runs behind. Pinned and excluded ids do not get into a doomed list.
 */
#include "recordings/retention.h"

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include "platform/log.h"
#include "recordings/files.h"
#include "recordings/store.h"
#include "settings/settings.h"

namespace audio::recording {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "murrelet_lib::audio::recording";
constexpr std::uint64_t kDayMs = 86'400'000;

// One failure does not stop the rest, so removed and failed add up to the number doomed.
// `considered` is the number of candidates listed, not the number doomed.
RetentionCounts remove_all(const fs::path& data_dir, const std::vector<std::string>& doomed, std::size_t considered) {
  RetentionCounts counts;
  counts.considered = static_cast<std::uint32_t>(considered);
  for (const std::string& id : doomed) {
    if (auto done = discard(data_dir, id)) {
      ++counts.removed;
    } else {
      ++counts.failed;
      logging::error(kTarget, "audio retention could not remove recording {}: {}", id, done.error().message());
    }
  }
  return counts;
}

}  // namespace

// Calls within the same second return the same value, a tie that start_after_newest resolves.
std::uint64_t now_ms() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
  if (secs <= 0) return 0;
  auto s = static_cast<std::uint64_t>(secs);
  if (s > std::numeric_limits<std::uint64_t>::max() / 1000) return std::numeric_limits<std::uint64_t>::max();
  return s * 1000;
}

std::uint64_t newest_start(const fs::path& data_dir) {
  // Sidecars are only read here: a damaged one is left to the listings that recover it.
  const fs::path dir = audio_dir(data_dir);
  std::uint64_t newest = 0;
  // A directory that cannot be opened gives 0, the same as one without recordings.
  if (DIR* handle = ::opendir(dir.c_str())) {
    while (const dirent* entry = ::readdir(handle)) {
      const std::string_view name = entry->d_name;
      if (name.size() <= 5 || !name.ends_with(".json")) continue;
      // The status is not looked at, so a cancelled recording can be the newest too.
      if (auto sidecar = read_sidecar(dir / std::string(name))) newest = std::max(newest, sidecar->startedAtMs);
    }
    ::closedir(handle);
  }
  return newest;
}

// With the newest at 5000, a clock at 6000 gives 6000, one at 5000 gives 5001 silently, and one at
// 4000 gives 5001 with the warning.
std::uint64_t start_after_newest(const fs::path& data_dir, std::uint64_t now) {
  const std::uint64_t newest = newest_start(data_dir);
  if (newest < now) return now;
  // Two recordings begun in the same millisecond are not a clock running behind.
  if (newest > now)
    logging::warn(kTarget, "the system clock is behind the newest recording's start; the new recording starts just "
                  "after it");
  return newest + 1;
}

std::vector<Candidate> list_candidates(const fs::path& data_dir) {
  std::vector<Candidate> out;
  for (const Sidecar& s : scan(data_dir)) {
    // Recordings left out here neither take up room under a limit nor get removed by either rule.
    bool candidate = s.status == RecordingStatus::completed ||
                     (s.status == RecordingStatus::recording && s.transcript.has_value());
    if (candidate) out.push_back(Candidate{s.id, s.startedAtMs, s.pinned});
  }
  return out;
}

std::vector<std::string> doomed_by_count(std::vector<Candidate> candidates, std::uint32_t limit,
                                         const IdSet& excluded) {
  // Newest first. Among equal start times the one listed last is removed first, as the search
  // below runs from the back.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.started_at > b.started_at; });
  std::vector<std::string> doomed;
  // Pinned recordings count towards the limit, so pins can push out unpinned recordings that are
  // newer. If only pinned ones remain, the loop ends above the limit.
  while (candidates.size() > limit) {
    auto oldest_unpinned = std::find_if(candidates.rbegin(), candidates.rend(), [](const Candidate& c) { return !c.pinned; });
    if (oldest_unpinned == candidates.rend()) break;
    // base() points one past the element a reverse iterator refers to; stepping on first makes it
    // point at the element itself.
    auto it = std::next(oldest_unpinned).base();
    // An excluded recording is erased without being doomed and still uses up a removal: of A, B
    // and C with a limit of 2 and the oldest, C, excluded, nothing goes.
    if (!excluded.contains(it->id)) doomed.push_back(it->id);
    candidates.erase(it);
  }
  return doomed;
}

std::vector<std::string> doomed_by_age(const std::vector<Candidate>& candidates, std::uint32_t keep_days,
                                       std::uint64_t now, const IdSet& excluded) {
  std::vector<std::string> doomed;
  const std::uint64_t window = static_cast<std::uint64_t>(keep_days) * kDayMs;
  std::optional<std::uint64_t> newest;
  // A pinned recording may set the reference, an excluded one may not.
  for (const Candidate& c : candidates)
    if (!excluded.contains(c.id)) newest = std::max(newest.value_or(0), c.started_at);
  if (!newest) return doomed;
  // A clock that has jumped ahead thus cannot age everything at once: with the newest at day 100
  // and the clock at day 130, ages count from day 100. The newest unexcluded recording has age 0
  // and stays.
  const std::uint64_t reference = std::min(now, *newest);
  for (const Candidate& c : candidates) {
    // A start after the reference gets age 0, since the unsigned difference would wrap to a huge
    // age.
    std::uint64_t age = reference > c.started_at ? reference - c.started_at : 0;
    if (!c.pinned && age > window && !excluded.contains(c.id)) doomed.push_back(c.id);
  }
  return doomed;
}

std::uint32_t doomed_recordings(const fs::path& data_dir, std::uint32_t limit, std::uint32_t keep_days,
                                const IdSet& excluded, const IdSet& deferred) {
  std::vector<Candidate> candidates = list_candidates(data_dir);
  // Taken out before the rule runs, so that deferred deletions do not fill places under the limit.
  std::erase_if(candidates, [&](const Candidate& c) { return deferred.contains(c.id); });
  auto doomed = keep_days != 0 ? doomed_by_age(candidates, keep_days, now_ms(), excluded)
                               : doomed_by_count(candidates, limit, excluded);
  return static_cast<std::uint32_t>(doomed.size());
}

RetentionCounts enforce_retention(const fs::path& data_dir, std::uint32_t limit, const IdSet& excluded) {
  auto candidates = list_candidates(data_dir);
  // doomed_by_count sorts and erases its own copy, so the size here is still the full number.
  auto counts = remove_all(data_dir, doomed_by_count(candidates, limit, excluded), candidates.size());
  logging::info(kTarget, "audio retention: considered {} recording(s), kept up to {}, removed {}, failed {}",
                counts.considered, limit, counts.removed, counts.failed);
  return counts;
}

RetentionCounts enforce_retention_by_age(const fs::path& data_dir, std::uint32_t keep_days, const IdSet& excluded,
                                         std::uint64_t now) {
  auto candidates = list_candidates(data_dir);
  auto counts = remove_all(data_dir, doomed_by_age(candidates, keep_days, now, excluded), candidates.size());
  logging::info(kTarget, "audio retention: considered {} recording(s), kept newer than {} day(s), removed {}, failed {}",
                counts.considered, keep_days, counts.removed, counts.failed);
  return counts;
}

RetentionCounts enforce_retention_from_settings(const fs::path& data_dir, const settings::Settings& s,
                                                const IdSet& excluded) {
  // Has to come before the fields below are used, or a value from a partly read file could delete
  // recordings.
  if (!s.readInFull) {
    logging::warn(kTarget, "audio retention: settings.json could not be read in full; removing nothing until it can");
    return {};
  }
  // Off wins over days, and days over the count. A limit of 0 dooms every candidate that is
  // neither pinned nor excluded.
  if (s.recordingsOff) return enforce_retention(data_dir, 0, excluded);
  if (s.recordingsKeepDays != 0) return enforce_retention_by_age(data_dir, s.recordingsKeepDays, excluded, now_ms());
  return enforce_retention(data_dir, s.recordingsLimit, excluded);
}

std::vector<std::string> ids_since(const fs::path& data_dir, std::optional<std::uint64_t> cutoff,
                                   const IdSet& excluded) {
  std::vector<std::string> ids;
  // Goes through scan and not list_candidates, so cancelled recordings and interrupted ones
  // without a transcript are included.
  for (const Sidecar& s : scan(data_dir)) {
    if (s.pinned || excluded.contains(s.id)) continue;
    if (cutoff && s.startedAtMs < *cutoff) continue;
    ids.push_back(s.id);
  }
  return ids;
}

}  // namespace audio::recording
