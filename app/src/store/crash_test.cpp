// A child process commits in a loop and is killed with SIGKILL at random points.
// After every kill the reopened store must load, hold every text whose commit
// returned, and show no partial note file and no temporary file.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "base/atomic.h"
#include "store/note.h"
#include "store/store.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using store_test::read_file;
using store_test::TempDir;

std::set<long> committed(const fs::path& progress) {
  std::set<long> out;
  std::istringstream lines(read_file(progress));
  std::string line;
  while (std::getline(lines, line))
    if (!line.empty()) out.insert(std::stol(line));
  return out;
}

// Temporary names in the folders; with `others_only`, those of other
// processes alone (this one's own may be a replaced file's second name that a
// helper thread is about to drop).
std::vector<fs::path> temp_files(const std::vector<fs::path>& folders, bool others_only = false) {
  std::vector<fs::path> out;
  for (const auto& dir : folders) {
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      if (others_only ? atomic::is_leftover_temp_name(name) : atomic::is_temp_name(name)) out.push_back(entry.path());
    }
  }
  return out;
}

TEST(StoreCrash, KilledCommitsLoseNothing) {
  TempDir root;
  const fs::path notes = root.path() / "notes", data = root.path() / "data", progress = root.path() / "progress";
  fs::create_directories(notes);
  std::mt19937 random(std::random_device{}());
  long next = 0;
  int kills_with_leftovers = 0;
  for (int round = 0; round < 25; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const std::string first = std::to_string(next);
      ::execl(MURRELET_CRASH_CHILD, MURRELET_CRASH_CHILD, notes.c_str(), data.c_str(), progress.c_str(), first.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 250)(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself: " << status;

    if (!temp_files({notes, notes / "history", data}).empty()) ++kills_with_leftovers;

    // Reopen: the store loads and sweeps what the kill left.
    auto store = store::Store::open_in(notes, data);
    ASSERT_TRUE(store) << store.error();
    auto rows = (*store)->try_list_entries();
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_TRUE(temp_files({notes, notes / "history", data}, true).empty()) << "round " << round;

    // Every note file whole; every promised text present.
    std::set<long> present;
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(notes / "history")) {
      ++files;
      auto parsed = store::note::parse(read_file(entry.path()));
      ASSERT_TRUE(parsed.header) << entry.path();
      const std::string& body = parsed.body;
      ASSERT_EQ(body.rfind("commit ", 0), 0u) << entry.path();
      const long n = std::stol(body.substr(7));
      ASSERT_TRUE(body.ends_with("\nend " + std::to_string(n))) << "partial note file " << entry.path();
      ASSERT_EQ(body.size(), std::to_string(n).size() * 2 + 13 + 20000 + n % 977) << entry.path();
      present.insert(n);
    }
    EXPECT_EQ(rows->size(), files);
    const auto promised = committed(progress);
    for (long n : promised) ASSERT_TRUE(present.contains(n)) << "commit " << n << " lost in round " << round;
    next = promised.empty() ? next : *promised.rbegin() + 1;
  }
  EXPECT_GT(next, 0);
  RecordProperty("kills_with_leftovers", kills_with_leftovers);
  RecordProperty("commits", static_cast<int>(next));
}

}  // namespace
