/*
 * Holds one process-wide callback behind a mutex; installing swaps it, stamping calls a copy.
 */
#include "store/recording_stamp.h"

#include <mutex>

namespace store {
namespace {
std::mutex g_lock;
// Built on first use, so a static initialiser elsewhere may install safely early.
RecordingStamp& installed() {
  static RecordingStamp stamp;
  return stamp;
}
}  // namespace

void set_recording_stamp(RecordingStamp stamp) {
  std::lock_guard guard(g_lock);
  installed() = std::move(stamp);
}

std::expected<void, std::string> stamp_recording(const std::filesystem::path& data_dir,
                                                 std::string_view recording_id, std::string_view entry_id) {
  RecordingStamp stamp;
  {
    // Only the copy is made under the lock: a callback that installs another stamp would otherwise
    // deadlock.
    std::lock_guard guard(g_lock);
    stamp = installed();
  }
  if (!stamp) return {};
  return stamp(data_dir, recording_id, entry_id);
}

}  // namespace store
