// The repair-helper client against stand-in helpers (standin_helper.cpp, built
// as "murrelet-repair" beside this test) over real pipes: reuse, heartbeats,
// both watchdog limits, crashes, wrong ids, remembered failures, cancellation,
// stopping the helper and reaping it.
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/files.h"
#include "platform/log_capture.h"
#include "writing/client.h"
#include "writing/local_llm.h"

namespace {

using namespace std::chrono_literals;
using local_llm::Client;
using local_llm::Limits;
using local_llm::Outcome;
using providers::ProviderError;
using Kind = providers::ProviderError::Kind;

const protocol::Op kWindow = protocol::op::Complete{"/models/tiny.gguf", "Repair.", "hello there"};

// One stand-in behaviour, with its own journal of starts and requests.
class StandIn {
 public:
  // Settings reach the helper through this process's environment, so a StandIn has to exist before
  // the client starts a helper. Two at once would overwrite each other's variables.
  explicit StandIn(const std::string& mode, std::map<std::string, std::string> extra = {}) {
    ::setenv("MURRELET_STANDIN", mode.c_str(), 1);
    ::setenv("MURRELET_STANDIN_LOG", journal_path().c_str(), 1);
    // The loop has to run before the move on the next line, which empties `extra`. The kept copy
    // tells the destructor which names to unset.
    for (auto& [k, v] : extra) ::setenv(k.c_str(), v.c_str(), 1);
    extra_ = std::move(extra);
  }
  // Variables are removed, not put back to earlier values. Tests declare the client after the
  // StandIn, so the client is destroyed first, while the variables and the journal's directory are
  // still there.
  ~StandIn() {
    ::unsetenv("MURRELET_STANDIN");
    ::unsetenv("MURRELET_STANDIN_LOG");
    for (auto& [k, v] : extra_) ::unsetenv(k.c_str());
  }
  std::string journal_path() const { return (dir_.path() / "journal").string(); }
  // Reads the journal afresh on each call and returns what follows the prefix: "start 4121" gives
  // "4121" for "start ". A journal that was never written gives an empty list, which is how tests
  // show that no helper started.
  std::vector<std::string> lines(std::string_view prefix) const {
    std::vector<std::string> out;
    std::ifstream in(journal_path());
    for (std::string line; std::getline(in, line);)
      if (line.starts_with(prefix)) out.push_back(line.substr(prefix.size()));
    return out;
  }
  // Process ids in the order the helpers started, so the size is also the number of helpers used
  // so far.
  std::vector<pid_t> starts() const {
    std::vector<pid_t> out;
    for (auto& p : lines("start ")) out.push_back(std::stoi(p));
    return out;
  }
  std::vector<std::string> requests() const { return lines("request "); }

 private:
  test_support::TempDir dir_{"murrelet-standin"};
  std::map<std::string, std::string> extra_;
};

// Whether the process is gone and reaped (a zombie still answers signal 0).
bool reaped_within(pid_t pid, std::chrono::milliseconds limit) {
  // A steady clock keeps the limit right if the wall clock is changed. The process is looked at
  // before the deadline, so even a zero limit gets one look.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Signal 0 delivers nothing and only asks whether the pid exists. Checking for ESRCH matters
    // because kill can also fail with EPERM for a process that is still there.
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

// Flattens the layers of an outcome so one string comparison covers them: the client's own error,
// then the helper's failure, then the kind of answer. A mismatch therefore prints what really came
// back.
std::string text_of(const Outcome& outcome) {
  if (!outcome) return "error " + outcome.error().debug();
  if (!outcome->has_value()) return "failure " + outcome->error().detail;
  // The first `*` reaches the helper's result and the second its answer variant. Both are known to
  // hold a value after the two checks above.
  if (auto* c = std::get_if<protocol::answer::Completed>(&**outcome)) return c->text;
  return "other answer";
}

TEST(RepairClient, ReusesTheHelperNumbersRequestsAndCopiesItsStandardError) {
  StandIn standin("answer");
  test_support::LogCapture log;
  auto client = Client::make();
  EXPECT_EQ(text_of(client->call_blocking(0, kWindow, std::nullopt, {}, std::nullopt)), "repaired: hello there");
  EXPECT_EQ(text_of(client->call_blocking(1, kWindow, std::nullopt, {}, std::nullopt)), "repaired: hello there");

  ASSERT_EQ(standin.starts().size(), 1u);
  auto requests = standin.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Request ids come from the helper's own counter, which is raised before use, so they are 1 and
  // 2 here although the tickets passed above are 0 and 1.
  EXPECT_TRUE(requests[0].starts_with(R"({"id":1,"op":"complete","model":"/models/tiny.gguf")")) << requests[0];
  EXPECT_TRUE(requests[1].starts_with(R"({"id":2,)")) << requests[1];
  EXPECT_TRUE(requests[1].ends_with(R"("system":"Repair.","user":"hello there"})")) << requests[1];

  EXPECT_TRUE(log.has(logging::Level::info, fmt::format("local repair: helper started (pid {})", standin.starts()[0])));
  // The helper's own lines go to the log unchanged at Info; the library's
  // chatter and stray output lines only at Debug, below the log's minimum.
  for (int i = 0; i < 200 && !log.has("stand-in started"); ++i) std::this_thread::sleep_for(10ms);
  // Standard error may be copied after the answer has arrived, so the loop above allows it up to
  // 200 × 10 ms = 2 s before this check.
  EXPECT_TRUE(log.has(logging::Level::info, "murrelet-repair: stand-in started in mode answer"));
  EXPECT_FALSE(log.has("library chatter"));
  EXPECT_FALSE(log.has("not a protocol line"));
  for (const auto& line : log.lines()) EXPECT_EQ(line.target, "murrelet_lib::local_llm");
}

TEST(RepairClient, AStaleOrDepartedHelperIsReplacedAndIdsStartAgain) {
  {
    // Each block has its own StandIn because both set the same variables; leaving the block clears
    // them before the next mode is set.
    StandIn standin("answer");
    // A helper is replaced once its idle time reaches the limit, so with 0 ms any helper counts as
    // stale at the next call.
    auto client = Client::make({.reuse_within = 0ms});
    ASSERT_TRUE(client->call_blocking(0, kWindow, std::nullopt, {}, std::nullopt));
    ASSERT_TRUE(client->call_blocking(1, kWindow, std::nullopt, {}, std::nullopt));
    auto starts = standin.starts();
    ASSERT_EQ(starts.size(), 2u);
    // The counter lives in the Helper, so a replacement begins again at 1 even though this is the
    // client's second request.
    EXPECT_TRUE(standin.requests()[1].starts_with(R"({"id":1,)"));
    // The old helper is killed and reaped on a thread of its own, possibly after the second
    // answer, hence a wait instead of a single look.
    EXPECT_TRUE(reaped_within(starts[0], 5s)) << "the stale helper was not reaped";
  }
  {
    StandIn standin("leave");  // answers once, then exits by itself
    // The default reuse time is 85 s, so age cannot explain the replacement here; only the
    // helper's own exit can.
    auto client = Client::make();
    ASSERT_TRUE(client->call_blocking(0, kWindow, std::nullopt, {}, std::nullopt));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(text_of(client->call_blocking(1, kWindow, std::nullopt, {}, std::nullopt)), "repaired: hello there");
    EXPECT_EQ(standin.starts().size(), 2u);
  }
}

TEST(RepairClient, AResponseForAnotherIdIsSkipped) {
  StandIn standin("wrong-id");
  auto client = Client::make();
  // The call still ends with the right text, so a mismatched id neither fails the request nor
  // completes it.
  EXPECT_EQ(text_of(client->call_blocking(0, kWindow, std::nullopt, {}, std::nullopt)), "repaired: hello there");
}

TEST(RepairClient, SilenceEndsTheHelperAndThePassRemembersIt) {
  StandIn standin("hang");
  test_support::LogCapture log;
  auto client = Client::make();
  // With 60 s for the whole request, only the 1 s quiet limit can be what ends it.
  const Limits limits{1s, 60s};
  auto first = client->call_blocking(0, kWindow, std::nullopt, limits, "pass-1");
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), local_llm::failed("the repair helper stopped making progress"));
  EXPECT_TRUE(log.has(logging::Level::warn, "local repair: no progress for 1s; ending the helper"));
  // Killing the helper closes its output, which is what the waiting call then sees. That detail
  // goes to the log, while the caller gets the plainer message checked above.
  EXPECT_TRUE(log.has(logging::Level::warn, "local repair: the repair helper stopped: its output closed, signal: 9 (SIGKILL)"));
  ASSERT_EQ(standin.starts().size(), 1u);
  EXPECT_TRUE(reaped_within(standin.starts()[0], 5s));

  // The same pass gets the same answer at once, without a helper.
  const auto start = std::chrono::steady_clock::now();
  // The ticket is new but the key is the same: failures are remembered by key. The 500 ms bound is
  // shorter than the 1 s quiet limit, so a second wait on a silent helper could not pass.
  auto again = client->call_blocking(1, kWindow, std::nullopt, limits, "pass-1");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), first.error());
  EXPECT_EQ(standin.starts().size(), 1u);

  // Another pass starts afresh.
  ASSERT_FALSE(client->call_blocking(2, kWindow, std::nullopt, limits, "pass-2"));
  EXPECT_EQ(standin.starts().size(), 2u);
}

TEST(RepairClient, HeartbeatsKeepARequestAliveUntilItsTotalLimit) {
  // A beat every 100 ms is well inside the 1 s quiet limit, which leaves the 3 s total as the only
  // limit that can be reached.
  StandIn standin("beat", {{"MURRELET_STANDIN_BEAT_MS", "100"}});
  test_support::LogCapture log;
  auto client = Client::make();
  const auto start = std::chrono::steady_clock::now();
  auto outcome = client->call_blocking(0, kWindow, std::nullopt, Limits{1s, 3s}, std::nullopt);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), local_llm::failed("the repair helper stopped making progress"));
  EXPECT_GE(took, 3s);
  EXPECT_TRUE(log.has(logging::Level::warn, "local repair: still running after 3s; ending the helper"));
  // Both limits give the caller the same error, so only the log tells them apart.
  EXPECT_FALSE(log.has("no progress"));
}

TEST(RepairClient, ACrashIsReportedWithItsExitStatusAndNotRemembered) {
  StandIn standin("crash");
  auto client = Client::make();
  // A key is given on purpose: if the crash were remembered under "pass", the next call would be
  // answered without a helper and the journal would show one start instead of two.
  auto outcome = client->call_blocking(0, kWindow, std::nullopt, {}, "pass");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), local_llm::failed("the repair helper stopped: its output closed, exit status: 3"));
  ASSERT_FALSE(client->call_blocking(1, kWindow, std::nullopt, {}, "pass"));
  EXPECT_EQ(standin.starts().size(), 2u) << "a crash is not remembered: the next request starts a helper";
}

TEST(RepairClient, AModelLoadFailureIsPassedOnThenRememberedForThePass) {
  StandIn standin("fail-load");
  auto client = Client::make();
  auto first = client->call_blocking(0, kWindow, std::nullopt, {}, "pass");
  // The outer layer succeeds because the helper did answer; its refusal to load the model sits in
  // the inner one.
  ASSERT_TRUE(first);
  ASSERT_FALSE(first->has_value());
  EXPECT_EQ(first->error(), (protocol::Failure{protocol::FailureKind::ModelLoadFailed, "stand-in will not load"}));
  auto second = client->call_blocking(1, kWindow, std::nullopt, {}, "pass");
  ASSERT_FALSE(second);
  // The remembered failure comes back as the client's own error, so the same cause moves from the
  // inner layer to the outer one on the second call.
  EXPECT_EQ(second.error(), ProviderError::local_model_load_failed("stand-in will not load"));
  EXPECT_EQ(standin.requests().size(), 1u);
  // Without a key nothing is remembered or looked up.
  auto third = client->call_blocking(2, kWindow, std::nullopt, {}, std::nullopt);
  ASSERT_TRUE(third);
  EXPECT_EQ(standin.requests().size(), 2u);
}

TEST(RepairClient, ACancelledPassSendsNothing) {
  StandIn standin("answer");
  auto client = Client::make();
  runtime::CancelToken token;
  // Cancelled before the call, so the token has to be looked at before a helper is started, as the
  // empty journal shows.
  token.cancel();
  auto outcome = client->call_blocking(0, kWindow, token, {}, "pass");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), ProviderError::cancelled());
  EXPECT_TRUE(standin.starts().empty());
}

TEST(RepairClient, TextThatIsNotUtf8NeverReachesTheHelper) {
  StandIn standin("answer");
  auto client = Client::make();
  // The byte 0xFF cannot occur in UTF-8. The refusal takes the form of a helper's failure, with
  // the kind that fits a Load, although no helper was started.
  auto outcome = client->call_blocking(0, protocol::op::Load{"/models/\xff.gguf"}, std::nullopt, {}, std::nullopt);
  ASSERT_TRUE(outcome);
  ASSERT_FALSE(outcome->has_value());
  EXPECT_EQ(outcome->error().kind, protocol::FailureKind::ModelLoadFailed);
  EXPECT_TRUE(standin.starts().empty());
}

TEST(RepairClient, ARequestWithoutAWatchdogIsRefusedAndItsHelperStopped) {
  StandIn standin("answer");
  test_support::LogCapture log;
  // Only the watchdog's thread is refused. The others still start, among them the one that kills
  // and reaps the helper, which the end of this test depends on.
  auto client = Client::make({.start_thread = [](std::string name, std::function<void()> work) -> std::expected<void, std::string> {
    if (name == "repair-helper-watchdog") return std::unexpected(std::string("Resource temporarily unavailable"));
    return runtime::spawn_named(std::move(name), std::move(work));
  }});
  auto outcome = client->call_blocking(0, kWindow, std::nullopt, {}, std::nullopt);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(),
            local_llm::failed("the repair helper's watchdog would not start: Resource temporarily unavailable"));
  // The helper is already running when the watchdog fails, but nothing may be sent to it
  // unwatched.
  EXPECT_TRUE(standin.requests().empty());
  ASSERT_EQ(log.count("local repair: helper started (pid "), 1u);
  pid_t pid = 0;
  // The pid is taken from the log because the helper may be killed before it writes its journal.
  // The prefix is 34 characters long, so the number begins at index 34 and stoi stops at the
  // bracket after it.
  for (auto& m : log.messages())
    if (m.starts_with("local repair: helper started (pid ")) pid = std::stoi(m.substr(34));
  EXPECT_TRUE(reaped_within(pid, 5s));
}

TEST(RepairService, CancellingAPassMidWindowAnswersAtOnceAndEndsTheHelper) {
  StandIn standin("hang");
  test_support::LogCapture log;
  local_llm::LocalLlm local;
  runtime::CancelToken token;
  // The 300 ms delay lets the request get under way, so the cancellation meets a helper at work.
  std::thread canceller([&] {
    std::this_thread::sleep_for(300ms);
    token.cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  auto outcome = local.call("pass", kWindow, Limits{30s, 60s}, token);
  // Joined before the first ASSERT, since an ASSERT returns from the test and destroying a thread
  // that is still joinable ends the program.
  canceller.join();
  // Far below the 30 s quiet limit, so only the cancellation can have ended the call.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), ProviderError::cancelled());
  ASSERT_EQ(standin.starts().size(), 1u);
  EXPECT_TRUE(reaped_within(standin.starts()[0], 5s));
  EXPECT_TRUE(log.has(logging::Level::info, "local repair: stopped mid-window; ending the helper"));

  // The pass is not remembered as failed: with a fresh token it runs again.
  ::setenv("MURRELET_STANDIN", "answer", 1);
  // The first helper is dead, so a new one starts and picks up the changed mode. The key is the
  // same, so a remembered failure would show here.
  EXPECT_EQ(text_of(local.call("pass", kWindow, Limits{30s, 60s}, runtime::CancelToken{})), "repaired: hello there");
}

TEST(RepairService, InterruptLeavesAnotherPassAloneButEndsTheProgramsOwnRequest) {
  StandIn standin("hang");
  test_support::LogCapture log;
  auto client = Client::make();
  runtime::CancelToken other_pass;
  // The token marks this as a pass's request, not the program's own. The loop below waits until
  // the helper has it, so that interrupt finds something in flight.
  std::thread worker([&] { (void)client->call_blocking(7, kWindow, other_pass, Limits{30s, 60s}, std::nullopt); });
  while (standin.requests().empty()) std::this_thread::sleep_for(10ms);
  client->interrupt(8);  // another ticket; the running request has a token of its own
  // Leaves time for a wrongly sent kill to take effect before the check.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(::kill(standin.starts()[0], 0), 0) << "the other pass's helper was killed";
  client->interrupt(7);
  worker.join();

  // Without a token the request counts as the program's own, so interrupt(10) ends it although its
  // ticket is 9.
  std::thread own([&] { (void)client->call_blocking(9, kWindow, std::nullopt, Limits{30s, 60s}, std::nullopt); });
  while (standin.requests().size() < 2) std::this_thread::sleep_for(10ms);
  client->interrupt(10);
  own.join();
  EXPECT_TRUE(log.has(logging::Level::info, "local repair: stopped behind the app's own request; ending the helper"));
}

TEST(RepairService, WithoutHelperStopsTheRunningAndTheIdleHelperFirst) {
  StandIn standin("answer");
  local_llm::LocalLlm local;
  ASSERT_TRUE(local.call(std::nullopt, kWindow, {}, std::nullopt));
  const pid_t idle = standin.starts().at(0);
  bool ran = false;
  const int answer = local.without_helper([&] {
    ran = true;
    // Fails unless the helper has been reaped as well as killed, because a zombie would still
    // answer signal 0.
    EXPECT_NE(::kill(idle, 0), 0) << "the helper was still there when the operation ran";
    return 42;
  });
  EXPECT_TRUE(ran);
  EXPECT_EQ(answer, 42);

  // A request in flight is ended too.
  ::setenv("MURRELET_STANDIN", "hang", 1);
  // The idle helper was killed above, so this call starts a new one, which reads the "hang" mode.
  std::thread worker([&] { (void)local.call(std::nullopt, kWindow, Limits{30s, 60s}, std::nullopt); });
  while (standin.starts().size() < 2) std::this_thread::sleep_for(10ms);
  while (standin.requests().size() < 2) std::this_thread::sleep_for(10ms);
  const pid_t busy = standin.starts().at(1);
  // Ending the busy helper also frees the worker's call, so the join below need not wait for the
  // 30 s quiet limit.
  local.without_helper([&] { EXPECT_NE(::kill(busy, 0), 0); });
  worker.join();

  // With no helper the operation runs at once.
  const auto start = std::chrono::steady_clock::now();
  local.without_helper([] {});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
}

TEST(RepairService, TheDeviceListIsAskedOnceAndTheFirstDiscreteGpuChosen) {
  StandIn standin("answer", {{"MURRELET_STANDIN_GPU", "1"}});
  local_llm::LocalLlm local;
  // Two layers again: whether the devices could be asked for, then whether a suitable one was
  // found.
  auto gpu = local.preferred_gpu();
  ASSERT_TRUE(gpu);
  ASSERT_TRUE(gpu->has_value());
  EXPECT_EQ((*gpu)->description, "Stand-in GPU");
  ASSERT_TRUE(local.preferred_gpu());
  // Still one request after two calls: the second was answered from the kept device list.
  EXPECT_EQ(standin.requests().size(), 1u);
}

}  // namespace
