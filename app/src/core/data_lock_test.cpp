/*
 * Checks the data folder lock against real directories, a forked process and this process's open
 * descriptors. A wait of 0 ms means a single attempt, so those calls succeed only if the lock is
 * free at once.
 */
#include "core/data_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace {

// Clears what an earlier run with the same process id left, and does not create the directory:
// that is left to take().
std::filesystem::path fresh_dir(const char* name) {
  auto dir = std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  return dir;
}

TEST(DataLock, CreatesPrivateDirectoryAndKeepsExistingContent) {
  auto dir = fresh_dir("lock-create") / "nested";
  {
    // The inner scope matters: flock conflicts between separate opens even within one process, so
    // the first lock must be released before the second take().
    auto held = data_lock::take(dir, std::chrono::milliseconds(0));
    ASSERT_TRUE(held && *held);
  }
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  { std::ofstream(dir / "murrelet.lock") << "content"; }
  auto again = data_lock::take(dir, std::chrono::milliseconds(0));
  ASSERT_TRUE(again && *again);
  std::ifstream in(dir / "murrelet.lock");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "content");
}

TEST(DataLock, WaitsForAnotherProcessThenGivesUp) {
  auto dir = fresh_dir("lock-wait");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    auto held = data_lock::take(dir, std::chrono::milliseconds(0));
    char c = (held && *held) ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    // Keeps the lock far longer than the parent's 400 ms wait; the parent kills the child instead
    // of waiting this out.
    sleep(30);
    _exit(0);
  }
  char c = 0;
  // Blocks until the child has reported its attempt, so the timed take() below starts against a
  // lock that is already held.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  auto start = std::chrono::steady_clock::now();
  auto taken = data_lock::take(dir, std::chrono::milliseconds(400));
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(taken);
  EXPECT_FALSE(*taken);
  // The deadline is checked after a failed attempt, so giving up cannot come early. The retries
  // are 100 ms apart, which makes about five attempts.
  EXPECT_GE(waited, std::chrono::milliseconds(400));
  kill(child, SIGKILL);
  // Reaping the child ensures that it has ended and its descriptor is closed before the attempt
  // with no wait.
  waitpid(child, nullptr, 0);
  // The lock file left behind holds no lock once its owner is gone.
  auto after = data_lock::take(dir, std::chrono::milliseconds(0));
  ASSERT_TRUE(after && *after);
}

TEST(DataLock, LockFileIsNotInheritedByChildren) {
  auto dir = fresh_dir("lock-cloexec");
  auto held = data_lock::take(dir, std::chrono::milliseconds(0));
  ASSERT_TRUE(held && *held);
  int fd = ::open((dir / "murrelet.lock").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ::close(fd);
  // Every descriptor of this process that names the lock file must carry FD_CLOEXEC.
  for (auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(entry.path(), ec);
    // Descriptors can vanish during the scan, such as the one used for the listing itself, so an
    // unreadable link is skipped.
    if (ec || target != dir / "murrelet.lock") continue;
    int n = std::stoi(entry.path().filename().string());
    EXPECT_TRUE(fcntl(n, F_GETFD) & FD_CLOEXEC);
  }
}

// Directories cannot be created under /proc, so take() must return its error, not the empty
// optional that means another process holds the lock.
TEST(DataLock, UnwritableDirectoryIsAnError) {
  if (geteuid() == 0) GTEST_SKIP() << "root can write anywhere";
  auto taken = data_lock::take("/proc/murrelet-no", std::chrono::milliseconds(0));
  EXPECT_FALSE(taken);
}

}  // namespace
