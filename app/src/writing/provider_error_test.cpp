// Provider errors in both JSON forms, the in-flight registry, and the small
// rules of local repair: failure conversion, GPU choice, time limits, memory.
#include <cmath>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "writing/in_flight.h"
#include "writing/local_llm.h"
#include "writing/provider_error.h"

namespace {

using providers::ProviderError;
using namespace std::chrono_literals;

TEST(ProviderError, BothJsonFormsOfEveryKind) {
  struct Case {
    ProviderError error;
    // Expected text from to_json, with detail before kind.
    const char* command_error;
    // Expected text from flatten_into, with kind first and detail last.
    const char* flattened;
  };
  // One row for each kind, plus a second refused row whose empty detail must still be written: the
  // kind decides whether the field appears, not its content.
  const Case cases[] = {
      {ProviderError::unknown_provider(), R"({"kind":"unknownProvider"})", R"({"kind":"unknownProvider"})"},
      {ProviderError::no_key(), R"({"kind":"noKey"})", R"({"kind":"noKey"})"},
      {ProviderError::bad_key(), R"({"kind":"badKey"})", R"({"kind":"badKey"})"},
      {ProviderError::rate_limited(), R"({"kind":"rateLimited"})", R"({"kind":"rateLimited"})"},
      {ProviderError::model_unavailable("no such model"), R"({"detail":"no such model","kind":"modelUnavailable"})",
       R"({"kind":"modelUnavailable","detail":"no such model"})"},
      {ProviderError::refused(503, "busy"), R"({"detail":"busy","kind":"refused","status":503})",
       R"({"kind":"refused","status":503,"detail":"busy"})"},
      {ProviderError::refused(400, ""), R"({"detail":"","kind":"refused","status":400})",
       R"({"kind":"refused","status":400,"detail":""})"},
      {ProviderError::unreachable("timed out"), R"({"detail":"timed out","kind":"unreachable"})",
       R"({"kind":"unreachable","detail":"timed out"})"},
      {ProviderError::bad_response(""), R"({"detail":"","kind":"badResponse"})", R"({"kind":"badResponse","detail":""})"},
      {ProviderError::truncated("t"), R"({"detail":"t","kind":"truncated"})", R"({"kind":"truncated","detail":"t"})"},
      {ProviderError::cancelled(), R"({"kind":"cancelled"})", R"({"kind":"cancelled"})"},
      {ProviderError::no_transcription_endpoint(), R"({"kind":"noTranscriptionEndpoint"})",
       R"({"kind":"noTranscriptionEndpoint"})"},
      {ProviderError::recording_unavailable("r"), R"({"detail":"r","kind":"recordingUnavailable"})",
       R"({"kind":"recordingUnavailable","detail":"r"})"},
      {ProviderError::too_large("b"), R"({"detail":"b","kind":"tooLarge"})", R"({"kind":"tooLarge","detail":"b"})"},
      {ProviderError::local_failed("l"), R"({"detail":"l","kind":"localFailed"})", R"({"kind":"localFailed","detail":"l"})"},
      {ProviderError::local_model_load_failed("m"), R"({"detail":"m","kind":"localModelLoadFailed"})",
       R"({"kind":"localModelLoadFailed","detail":"m"})"},
      {ProviderError::too_long("w"), R"({"detail":"w","kind":"tooLong"})", R"({"kind":"tooLong","detail":"w"})"},
  };
  for (const auto& c : cases) {
    // Comparing the dumped text rather than the JSON values pins the order of the fields too.
    EXPECT_EQ(c.error.to_json().dump(), c.command_error);
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    c.error.flatten_into(record);
    EXPECT_EQ(record.dump(), c.flattened);
    // The round trip relies on the defaulted equality, so kind, detail and status must all
    // survive.
    EXPECT_EQ(ProviderError::from_json(c.error.to_json()), c.error) << c.command_error;
  }
  // A known kind without its required fields is refused as a whole, not filled in with defaults.
  EXPECT_EQ(ProviderError::from_json(nlohmann::ordered_json{{"kind", "refused"}}), std::nullopt);
  EXPECT_EQ(ProviderError::from_json(nlohmann::ordered_json{{"kind", "nonsense"}}), std::nullopt);
}

TEST(ProviderError, DebugFormForTheLog) {
  // Inside the raw string the backslashes are literal: the quotes and the newline of the detail
  // must come out escaped, keeping the log entry on one line.
  EXPECT_EQ(ProviderError::refused(503, "say \"hi\"\n").debug(), R"(Refused { status: 503, detail: "say \"hi\"\n" })");
  EXPECT_EQ(ProviderError::local_failed("x").debug(), R"(LocalFailed { detail: "x" })");
  EXPECT_EQ(ProviderError::cancelled().debug(), "Cancelled");
}

// A cancel reaches tokens already handed out as well as those asked for later under the same name,
// until release forgets the name.
TEST(InFlight, PassesShareOneTokenAndStayCancelledUntilReleased) {
  providers::InFlight registry;
  auto a = registry.token("pass");
  auto b = registry.token("pass");
  EXPECT_FALSE(a.cancelled());
  registry.cancel("pass");
  EXPECT_TRUE(a.cancelled());
  EXPECT_TRUE(b.cancelled());
  EXPECT_TRUE(registry.token("pass").cancelled()) << "a cancelled pass stays cancelled";

  // Cancelling a name the registry has not seen must record it, or a cancel that overtakes the
  // first request would be lost.
  registry.cancel("early");  // before its first request
  EXPECT_TRUE(registry.token("early").cancelled());

  registry.release("pass");
  EXPECT_TRUE(a.cancelled()) << "running requests keep their token";
  EXPECT_FALSE(registry.token("pass").cancelled()) << "after release a new pass starts";
  registry.release("never-seen");
  // The two are "early", still cancelled, and "pass", entered again by the token call after its
  // release. Releasing an unknown name adds nothing.
  EXPECT_EQ(registry.size(), 2u);
}

TEST(InFlight, PassesNeverReleasedAreForgottenOldestFirst) {
  // A limit of 3 makes the eviction order visible with few names. The returned tokens are dropped
  // at once, so none of these passes counts as running.
  providers::InFlight registry(3);
  registry.token("a");
  registry.token("b");
  registry.cancel("c");
  registry.token("a");  // named again: now the newest
  registry.token("d");  // over the limit: "b" goes
  // Left are "c", "a" and "d". Without the second mention of "a", that name would have been the
  // oldest and gone instead of "b".
  EXPECT_EQ(registry.size(), 3u);
  EXPECT_TRUE(registry.token("c").cancelled());
  for (int i = 0; i < 10'000; ++i) registry.token("pass-" + std::to_string(i));
  EXPECT_EQ(registry.size(), 3u);
}

// Forgetting a pass must never let its later windows run: a cancelled pass,
// and one whose request still runs (a cancel must reach it), outlive any
// number of other passes.
TEST(InFlight, CancelledAndRunningPassesAreNeverForgotten) {
  providers::InFlight registry(4);
  registry.cancel("stopped");
  // This copy is held to the end of the test and stands for a live request, unlike the tokens
  // dropped in the loop below.
  const auto running = registry.token("running");
  for (int i = 0; i < 5'000; ++i) registry.token("pass-" + std::to_string(i));
  EXPECT_TRUE(registry.token("stopped").cancelled()) << "its next window ends at once";
  // Had the registry forgotten the name, this cancel would create a fresh entry and leave the held
  // token untouched.
  registry.cancel("running");
  EXPECT_TRUE(running.cancelled()) << "the running request hears the cancel";
  // The cancelled "stopped" and "running" take two places, and the latest two of the loop's passes
  // fill the rest.
  EXPECT_EQ(registry.size(), 4u);

  // Over the limit with nothing that may go: the registry grows rather than forget.
  for (int i = 0; i < 6; ++i) registry.cancel("more-" + std::to_string(i));
  // Six more cancelled names push out the two ordinary passes, leaving 2 + 6 = 8 entries, twice
  // the limit.
  EXPECT_EQ(registry.size(), 8u);
  registry.release("stopped");
  EXPECT_FALSE(registry.token("stopped").cancelled()) << "released: a new pass starts";
}

// Eight threads race to be the first to name the pass. Had any of them been given a token of its
// own, the single cancel would miss it.
TEST(InFlight, ConcurrentCallersSeeOneToken) {
  providers::InFlight registry;
  // Sized beforehand so that each thread writes only its own slot and the vector needs no lock;
  // the joins come before the slots are read.
  std::vector<runtime::CancelToken> tokens(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { tokens[i] = registry.token("shared"); });
  for (auto& t : threads) t.join();
  registry.cancel("shared");
  for (auto& t : tokens) EXPECT_TRUE(t.cancelled());
}

TEST(LocalRepairRules, FailuresBecomeProviderErrors) {
  using protocol::FailureKind;
  // Protocol shares BadResponse, while Unavailable and Unknown share LocalFailed.
  const std::pair<FailureKind, ProviderError::Kind> table[] = {
      {FailureKind::Unavailable, ProviderError::Kind::LocalFailed},
      {FailureKind::ModelLoadFailed, ProviderError::Kind::LocalModelLoadFailed},
      {FailureKind::BadResponse, ProviderError::Kind::BadResponse},
      {FailureKind::Truncated, ProviderError::Kind::Truncated},
      {FailureKind::TooLong, ProviderError::Kind::TooLong},
      {FailureKind::Protocol, ProviderError::Kind::BadResponse},
      {FailureKind::Unknown, ProviderError::Kind::LocalFailed},
  };
  for (auto [from, to] : table) {
    auto error = local_llm::to_provider_error({from, "why"});
    EXPECT_EQ(error.kind, to);
    EXPECT_EQ(error.detail, "why");
  }
}

TEST(LocalRepairRules, TheFirstDiscreteGpuElseTheFirst) {
  auto gpu = [](std::uint64_t index, bool integrated) {
    return protocol::GpuDevice{index, "n", "d" + std::to_string(index), 0, integrated};
  };
  // Device 0 is passed over as integrated, and 1 wins over 2 by coming earlier in the list.
  EXPECT_EQ(local_llm::choose_gpu({gpu(0, true), gpu(1, false), gpu(2, false)})->index, 1u);
  // With integrated devices only, the first is taken. Its index of 3 differs from its position 0,
  // which shows that the device itself is returned.
  EXPECT_EQ(local_llm::choose_gpu({gpu(3, true), gpu(4, true)})->index, 3u);
  EXPECT_EQ(local_llm::choose_gpu({}), std::nullopt);
}

TEST(LocalRepairRules, AWindowsTimeLimitFollowsTheStoredBenchmarkWithinBounds) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The first five rows have no usable figure and get the floor. 12.5 gives 125 s, still below it;
  // 18.01 gives 180.1 s and shows that fractions of a second are kept. Ten times 3.0e38 overflows
  // a float to infinity, whereas ten times 1.0e12 stays finite, so the last two rows reach the cap
  // by different branches.
  const std::pair<std::optional<float>, std::chrono::milliseconds> table[] = {
      {std::nullopt, 180s}, {0.0f, 180s},   {-3.0f, 180s}, {nan, 180s},           {inf, 180s},
      {12.5f, 180s},        {25.0f, 250s},  {18.01f, 180'100ms},
      {3.0e38f, local_llm::kWindowLimitCap}, {1.0e12f, local_llm::kWindowLimitCap},
  };
  // A failure message shows -1 for the row without a stored figure.
  for (auto [stored, expected] : table)
    EXPECT_EQ(local_llm::window_total_limit(stored), expected) << (stored ? *stored : -1.0f);
}

TEST(LocalRepairRules, MemoryIsRoundedToWholeGibibytes) {
  const double gib = 1073741824.0;
  EXPECT_EQ(local_llm::memory_gb_from_bytes(7.6 * gib), 8u);
  EXPECT_EQ(local_llm::memory_gb_from_bytes(7.4 * gib), 7u);
  // Exactly half a GiB rounds up.
  EXPECT_EQ(local_llm::memory_gb_from_bytes(7.5 * gib), 8u);
  EXPECT_EQ(local_llm::memory_gb_from_bytes(0), 0u);
  // Reads the machine the test runs on, so only a lower bound can be checked; a failed sysinfo
  // call would give 0 and fail here.
  EXPECT_GT(local_llm::total_memory_gb(), 0u);
}

}  // namespace
