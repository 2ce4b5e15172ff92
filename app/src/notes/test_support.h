/*
 * Lets a test work on real files in its own folder and then look at what was written, sent or
 * asked. tree turns a folder into a sorted list, so two snapshots can be compared with ==.
 * FakeRecordings writes each service call as a line of text into calls, and its retention calls
 * answer from fields a test can set.
 */
#pragma once
// Helpers shared by the notes tests: a private temporary folder, the data
// directory pointed at it, whole-file reads and writes, and the events sent.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/context.h"
#include "base/events.h"
#include "notes/recordings.h"
#include "testing/files.h"

namespace notes_test {

namespace fs = std::filesystem;

// The process id and a counter keep test processes and repeated calls apart: process 4711 asking
// twice for "pad" gets notes-test-4711-0-pad, then notes-test-4711-1-pad.
inline fs::path fresh_dir(const std::string& name) {
  static int counter = 0;
  auto dir = fs::temp_directory_path() /
             ("notes-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + name);
  // Process ids come round again, so a folder from an earlier run may have this name. Removing a
  // path that does not exist is no error.
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

inline void put(const fs::path& file, const std::string& bytes) { test_support::write_file(file, bytes); }
inline std::string get(const fs::path& file) { return test_support::read_file(file); }

// Every regular file under `root`, relative path → bytes.
inline std::vector<std::pair<std::string, std::string>> tree(const fs::path& root) {
  std::vector<std::pair<std::string, std::string>> out;
  // The directory iterator would throw on a missing root; here it counts as an empty tree.
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.emplace_back(fs::relative(e.path(), root).string(), get(e.path()));
  // Directory iteration has no specified order.
  std::sort(out.begin(), out.end());
  return out;
}

inline std::vector<std::pair<std::string, events::json>> sent(const AppContext& app) {
  // The cast is unchecked, so app.events must really hold an events::Recorder.
  return static_cast<events::Recorder&>(*app.events).sent();
}

inline std::size_t count_sent(const AppContext& app, const std::string& name) {
  std::size_t n = 0;
  for (const auto& [event, payload] : sent(app)) n += event == name;
  return n;
}

// Records what the retention layer asks of the recordings.
struct FakeRecordings : audio::RecordingsService {
  std::mutex lock;
  std::vector<std::string> calls;
  // What both apply calls answer.
  std::uint32_t removes = 0;
  std::uint32_t previewed = 7;  // what a preview answers
  // Takes the lock for the append; a test that reads calls while other threads may still be
  // calling has to hold it too.
  void note(std::string call) {
    std::lock_guard held(lock);
    calls.push_back(std::move(call));
  }
  std::expected<std::uint32_t, std::string> apply_recordings_retention(AppContext&) override {
    note("saved");
    return removes;
  }
  std::expected<std::uint32_t, std::string> apply_confirmed_recordings_retention(AppContext&, std::uint32_t count,
                                                                                 std::uint32_t days, bool off) override {
    note(fmt::format("apply {} {} {}", count, days, off));
    return removes;
  }
  std::expected<std::uint32_t, std::string> preview_recordings_retention(AppContext&, std::uint32_t count,
                                                                         std::uint32_t days, bool off) override {
    note(fmt::format("preview {} {} {}", count, days, off));
    return previewed;
  }
  std::expected<void, std::string> delete_recording(AppContext&, std::string_view id) override {
    note(fmt::format("delete {}", id));
    return {};
  }
  std::expected<void, std::string> clear_recordings(AppContext&, const std::vector<std::string>& ids,
                                                   bool audio_only) override {
    note(fmt::format("clear {} {}", fmt::join(ids, ","), audio_only));
    // Clearing audio only always fails, which gives tests an error path. The call is noted first,
    // so it shows up in calls even then.
    if (audio_only) return std::unexpected(std::string("storage: disk full"));
    return {};
  }
};

}  // namespace notes_test
