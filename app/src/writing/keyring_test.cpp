// Provider keys with a locked keyring whose unlock prompt nobody answers
// (murrelet-keyring-standin, on the private session bus this program is run
// on): nothing asks to unlock before a key is needed, and quitting lets go of
// a call that waits on the prompt. One process, since quitting is for good.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "testing/files.h"
#include "platform/log_capture.h"
#include "writing/keyring.h"
#include "writing/secrets.h"

namespace {

using namespace std::chrono_literals;

// The stand-in: started on this bus, its report read line by line, ended by its process id.
class StandInKeyring {
 public:
  StandInKeyring() {
    int ends[2];
    if (::pipe(ends) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, ends[0]);
    char* argv[] = {const_cast<char*>(MURRELET_KEYRING_STANDIN), nullptr};
    if (posix_spawn(&pid_, MURRELET_KEYRING_STANDIN, &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    report_ = ::fdopen(ends[0], "r");
  }
  ~StandInKeyring() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (report_) ::fclose(report_);
  }
  StandInKeyring(const StandInKeyring&) = delete;
  StandInKeyring& operator=(const StandInKeyring&) = delete;

  // The next line it printed, waiting for it ("" once it has ended).
  std::string next() {
    std::array<char, 256> buffer{};
    if (!report_ || !std::fgets(buffer.data(), buffer.size(), report_)) return "";
    std::string line = buffer.data();
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }

 private:
  pid_t pid_ = -1;
  FILE* report_ = nullptr;
};

TEST(LockedKeyring, NothingAsksToUnlockBeforeAKeyIsNeededAndQuittingLetsGoOfAnUnansweredPrompt) {
  StandInKeyring keyring;
  ASSERT_EQ(keyring.next(), "owned");
  test_support::LogCapture log;

  // Where keys live and whether one is stored: the keyring is only searched.
  EXPECT_EQ(secrets::chosen_backend(), secrets::Backend::OsKeyring);
  EXPECT_EQ(keyring.next(), "searched");
  EXPECT_EQ(secrets::has_key("openai"), true);
  EXPECT_EQ(keyring.next(), "searched");

  // Reading the key asks to unlock; the prompt is shown and nobody answers.
  auto reading = std::async(std::launch::async, [] { return secrets::read("openai"); });
  EXPECT_EQ(keyring.next(), "searched");
  EXPECT_EQ(keyring.next(), "unlock");
  EXPECT_EQ(keyring.next(), "prompted");
  EXPECT_EQ(reading.wait_for(200ms), std::future_status::timeout);

  // Quitting answers the waiting read at once and takes the prompt down.
  secrets::keyring::stop();
  ASSERT_EQ(reading.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(reading.get(), std::unexpected(secrets::SecretError::no_backend()));
  EXPECT_EQ(keyring.next(), "dismissed");
  EXPECT_TRUE(log.has(logging::Level::warn, "the OS keyring could not read the key of openai: the program is quitting"));
  // Later calls are refused without reaching the keyring.
  EXPECT_EQ(secrets::set_key("openai", "sk-late"), std::unexpected(secrets::SecretError::no_backend()));
  for (const auto& line : log.lines()) EXPECT_EQ(line.message.find("sk-late"), std::string::npos) << line.message;
}

}  // namespace
