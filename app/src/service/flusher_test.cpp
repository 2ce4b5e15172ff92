/*
 * Runs whole flusher passes against a temporary data folder, a test endpoint and a captured log,
 * with the clock fixed so that ages are exact. A test puts files in the outbox under names that
 * encode their age, calls flush_outbox, then checks which files remain, which bodies arrived and
 * what was logged. Some notices are given once per process, so tests that count them depend on no
 * earlier test having caused the same one.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "service/flusher.h"
#include "service/test_endpoint.h"
#include "testing/files.h"
#include "platform/log_capture.h"

namespace report {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
constexpr std::int64_t kNow = 1'800'000'000;

// The extra 999 ms show that ages are counted in whole seconds: rounding up instead of down would
// make a file one second younger and move the limits tested below.
std::string name_at(std::int64_t unix_secs, int n) { return fmt::format("{}-4242-{}.json", unix_secs * 1000 + 999, n); }

class Flusher : public ::testing::Test {
 protected:
  // The client keeps its default, so posts go through a real HTTP client to the test endpoint.
  Flusher() {
    env.data_dir = dir.path();
    env.endpoint = endpoint.url();
    env.now = [] { return kNow; };
  }
  void put(const std::string& name, std::string_view bytes) { test_support::write_file(env.outbox() / name, bytes); }
  bool waiting(const std::string& name) { return fs::exists(env.outbox() / name); }
  std::string report(std::string_view description) {
    return report_bytes(json{{"description", description}, {"context", {{"error", "e"}}}});
  }

  test_support::TempDir dir;
  testing::Endpoint endpoint;
  Environment env;
  test_support::LogCapture log;
};

// The refused names each break one rule: a sign, letters, a missing or empty part, a number too
// large for 64 bits, or an ending in capitals.
TEST(OutboxNames, OnlyTheWrittenFormHasATime) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> ms;
  } cases[] = {
      {"1700000000000-12-0.json", 1700000000000}, {"0-1-2.json", 0},
      {"+1700000000000-12-0.json", std::nullopt}, {"abc-1-2.json", std::nullopt},
      {"17-1.json", std::nullopt},                {"notes.json", std::nullopt},
      {"-1-2.json", std::nullopt},                {"1-2-x.json", std::nullopt},
      {"99999999999999999999-1-2.json", std::nullopt}, {"1-2-3.JSON", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(written_ms(c.name), c.ms) << c.name;
}

TEST_F(Flusher, NoOutboxNoWork) {
  flush_outbox(env);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_TRUE(endpoint.bodies().empty());
}

TEST_F(Flusher, AgeAndNameDecideWhatIsPosted) {
  // The ages sit on both sides of each limit: 2592001 seconds is discarded but 2592000 is posted,
  // 119 is too young but 120 is due.
  const std::string too_old = name_at(kNow - 2'592'001, 0), month = name_at(kNow - 2'592'000, 1),
                    young = name_at(kNow - 119, 2), due = name_at(kNow - 120, 3), future = name_at(kNow + 86'400, 4),
                    huge = name_at(kNow - 500, 5), not_json = name_at(kNow - 600, 6);
  put(too_old, report("too old"));
  put(month, report("a month"));
  put(young, report("young"));
  put(due, report("due"));
  put(future, report("future"));
  // One byte over the limit, so the size alone keeps it back.
  put(huge, std::string(kMaxReportBytes + 1, ' '));
  put(not_json, "this is not json");
  for (const char* other : {"abc-1-2.json", "notes.json", "1-2-3.JSON", "x.json.murrelet-1-0.tmp"})
    put(other, report(other));

  flush_outbox(env);

  EXPECT_FALSE(waiting(too_old));
  EXPECT_TRUE(log.has(logging::Level::info, fmt::format("report {}: too old, discarding unsent", too_old)));
  // These four stay within the allowance of five; a sixth delivery added here would be held back
  // and fail the test.
  for (const auto& posted : {month, due, future, not_json}) {
    EXPECT_FALSE(waiting(posted)) << posted;
    EXPECT_TRUE(log.has(logging::Level::info, fmt::format("report {}: sent from outbox", posted))) << posted;
  }
  for (const auto& left : {young, huge}) EXPECT_TRUE(waiting(left)) << left;
  for (const char* other : {"abc-1-2.json", "notes.json", "1-2-3.JSON", "x.json.murrelet-1-0.tmp"})
    EXPECT_TRUE(waiting(other)) << other;
  // Posted in name order, bytes unchanged.
  EXPECT_EQ(endpoint.bodies(),
            (std::vector<std::string>{report("a month"), "this is not json", report("due"), report("future")}));
  // Content that is not JSON is recorded with the empty fingerprint.
  auto ledger = Ledger::read(env.ledger(), kNow);
  ASSERT_EQ(ledger.sent.size(), 4u);
  // Index 1 is the file that is not JSON: at 600 seconds old it sorts after the month-old one and
  // before the one of 120 seconds.
  EXPECT_EQ(ledger.sent[1].fp, "");
}

TEST_F(Flusher, FilesLeftAloneAreToldOnceAndNothingGoesWhereNothingIsConfigured) {
  // Names of their own: what was told stays told for the whole process.
  const std::string huge = name_at(kNow - 501, 7);
  put(huge, std::string(kMaxReportBytes + 1, ' '));
  put("copy of a report.json", report("copied"));
  // The second pass meets the same files again and must add no message.
  for (int pass = 0; pass < 2; ++pass) flush_outbox(env);
  EXPECT_EQ(log.count(fmt::format("report {}: larger than a report may be, left in the outbox", huge)), 1u);
  EXPECT_EQ(log.count("report copy of a report.json: not a name this program writes, left in the outbox"), 1u);
  EXPECT_TRUE(waiting(huge) && waiting("copy of a report.json"));

  log.clear();
  const std::string due = name_at(kNow - 600, 1);
  put(due, report("due"));
  // The copy has the same data folder, so it sees the waiting file and differs only in being
  // unconfigured.
  Environment unconfigured = env;
  unconfigured.configured = false;
  for (int pass = 0; pass < 2; ++pass) flush_outbox(unconfigured);
  EXPECT_TRUE(endpoint.bodies().empty());
  EXPECT_TRUE(waiting(due));
  EXPECT_EQ(log.count("reports are not configured in this build"), 1u);
}

TEST_F(Flusher, AllowanceUsedEndsThePassSilently) {
  Ledger full;
  // Five entries from the last two minutes use up the allowance, and their fingerprints "0" to "4"
  // match neither report, so the gate answers allowance_used at the first file.
  for (int i = 0; i < 5; ++i) full.sent.push_back({kNow - 100 - i, fmt::format("{}", i)});
  test_support::write_file(env.ledger(), full.to_bytes());
  put(name_at(kNow - 1000, 0), report("one"));
  put(name_at(kNow - 900, 1), report("two"));
  flush_outbox(env);
  EXPECT_TRUE(endpoint.bodies().empty());
  EXPECT_TRUE(log.lines().empty());
  EXPECT_TRUE(waiting(name_at(kNow - 1000, 0)) && waiting(name_at(kNow - 900, 1)));
}

TEST_F(Flusher, ServiceAnswersDecideEachFile) {
  const std::string first = name_at(kNow - 1000, 0), copy = name_at(kNow - 900, 1);
  put(first, report("twice"));
  // White space and case are normalised away, so this has the fingerprint of "twice" and is
  // dropped once the first is delivered.
  put(copy, report("  Twice"));
  flush_outbox(env);
  EXPECT_EQ(endpoint.bodies().size(), 1u);
  EXPECT_FALSE(waiting(first) || waiting(copy));
  EXPECT_TRUE(log.has(fmt::format("report {}: identical to one already sent, dropped", copy)));

  put(first, report("unwanted"));
  endpoint.answer(400);
  flush_outbox(env);
  EXPECT_FALSE(waiting(first));
  EXPECT_TRUE(log.has(logging::Level::warn, fmt::format("report {}: rejected (400) from outbox, discarding", first)));

  // One delivery is in the ledger by now, so the allowance does not interfere and both files reach
  // the stopped endpoint.
  put(first, report("later a"));
  put(copy, report("later b"));
  endpoint.stop();
  flush_outbox(env);
  EXPECT_TRUE(waiting(first) && waiting(copy));
  EXPECT_EQ(log.count("still queued"), 2u);

  // The pass ends before any file is looked at, so the two waiting reports play no part.
  env.client = [] { return std::expected<std::shared_ptr<platform::http::Client>, std::string>(std::unexpected("no TLS")); };
  flush_outbox(env);
  EXPECT_TRUE(log.has(logging::Level::warn, "outbox flush: could not build an HTTP client: no TLS"));
}

}  // namespace
}  // namespace report
