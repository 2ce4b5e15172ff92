#pragma once
// Deletions the page has announced but not yet committed (the user may still
// undo them). They are treated as gone by the commit rule and the retention
// previews, removed again by an undo, and carried out at exit if the page never
// got to commit them. Kept in memory only.
#include <atomic>
#include <expected>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>


struct AppContext;

namespace pending_deletions {

struct PendingDeletion {
  struct HistoryEntry {
    std::string id;
    bool operator==(const HistoryEntry&) const = default;
  };
  struct Recording {
    std::string id;
    bool operator==(const Recording&) const = default;
  };
  struct HistoryClear {
    std::vector<std::string> ids;
    bool operator==(const HistoryClear&) const = default;
  };
  struct RecordingsClear {
    std::vector<std::string> ids;
    bool audioOnly = false;
    bool operator==(const RecordingsClear&) const = default;
  };
  std::variant<HistoryEntry, Recording, HistoryClear, RecordingsClear> value;

  bool operator==(const PendingDeletion&) const = default;
};

// Reads the page's form {"kind": ..., fields}; the message names the field,
// kind or type at fault. Keys a kind does not use are ignored.
std::expected<PendingDeletion, std::string> from_json(const nlohmann::json& value);

class PendingDeletions {
 public:
  // Appends unless an equal deletion is already listed.
  void defer(PendingDeletion deletion);
  // Removes every equal deletion.
  void cancel(const PendingDeletion& deletion);
  // The first call takes the whole list out; every later call answers nothing.
  std::vector<PendingDeletion> drain();
  // History entry ids of the listed deletions, in list order, duplicates kept.
  std::vector<std::string> history_ids() const;
  // Recording ids whose recordings are to go (audio-only clears leave them).
  std::vector<std::string> recording_ids() const;

 private:
  mutable std::mutex lock_;
  std::vector<PendingDeletion> list_;
  std::atomic<bool> drained_{false};
};

// The commands' operations on the shared list.
std::expected<void, std::string> defer_deletion(AppContext& app, PendingDeletion deletion);
std::expected<void, std::string> cancel_deferred_deletion(AppContext& app, const PendingDeletion& deletion);

}  // namespace pending_deletions
