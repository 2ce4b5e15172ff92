#pragma once
// Recordings retention: at most so many recordings, or only those younger than so
// many days, or none; pinned recordings and those in use are always spared.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace settings { struct Settings; }

namespace audio::recording {

struct Candidate {
  std::string id;
  std::uint64_t started_at = 0;
  bool pinned = false;
};

struct RetentionCounts {
  std::uint32_t considered = 0;
  std::uint32_t removed = 0;
  std::uint32_t failed = 0;
  bool operator==(const RetentionCounts&) const = default;
};

using IdSet = std::set<std::string>;

// Completed recordings, and interrupted ones that already hold a transcript.
std::vector<Candidate> list_candidates(const std::filesystem::path& data_dir);
// Oldest first.
std::vector<std::string> doomed_by_count(std::vector<Candidate> candidates, std::uint32_t limit,
                                         const IdSet& excluded);
// Older than `keep_days` before the newest unexcluded recording (or now, if that
// lies in the future); candidate order.
std::vector<std::string> doomed_by_age(const std::vector<Candidate>& candidates, std::uint32_t keep_days,
                                       std::uint64_t now_ms, const IdSet& excluded);
// How many the limits would remove, leaving out deferred deletions.
std::uint32_t doomed_recordings(const std::filesystem::path& data_dir, std::uint32_t limit, std::uint32_t keep_days,
                                const IdSet& excluded, const IdSet& deferred);
RetentionCounts enforce_retention(const std::filesystem::path& data_dir, std::uint32_t limit, const IdSet& excluded);
RetentionCounts enforce_retention_by_age(const std::filesystem::path& data_dir, std::uint32_t keep_days,
                                         const IdSet& excluded, std::uint64_t now_ms);
// Removes nothing, with a warning, when the settings were not read in full.
RetentionCounts enforce_retention_from_settings(const std::filesystem::path& data_dir,
                                                const settings::Settings& settings, const IdSet& excluded);
// Unpinned, unexcluded recordings started at or after the cut-off (all without one).
std::vector<std::string> ids_since(const std::filesystem::path& data_dir, std::optional<std::uint64_t> cutoff_ms,
                                   const IdSet& excluded);

// Whole seconds since the epoch times 1000 (0 before the epoch, saturating).
std::uint64_t now_ms();

// The start time a new recording is given: `now_ms`, or, with the clock behind
// the newest recording's start, one millisecond after it, so that an age limit
// measured later with the right clock does not take it. Logs that the clock is behind.
std::uint64_t start_after_newest(const std::filesystem::path& data_dir, std::uint64_t now_ms);
// The newest recording's start in milliseconds; 0 with none.
std::uint64_t newest_start(const std::filesystem::path& data_dir);

}  // namespace audio::recording
