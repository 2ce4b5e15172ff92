/*
 * Drives report_send end to end and compares its answer with the outbox files, the ledger and the
 * bodies the endpoint received. Each send test takes an Environment from the fixture's env(),
 * changes a setting where needed, sends, and then looks at what is on disk and on the wire.
 * Environments made in one test share the fixture's folder and endpoint unless the test replaces
 * them, so a later send sees what an earlier one left. The clock stands still at kNow, which makes
 * ages in the ledger exact to the second. Shorter tests cover fingerprints, serialised bytes, the
 * endpoint setting and outbox writes.
 */
#include <gtest/gtest.h>

#include <set>

#include <fmt/format.h>

#include "service/flusher.h"
#include "service/report.h"
#include "service/test_endpoint.h"
#include "testing/files.h"
#include "platform/log_capture.h"

namespace report {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
// In seconds, as the ledger counts; file names in the outbox start with milliseconds, which is why
// names built below use kNow * 1000.
constexpr std::int64_t kNow = 1'800'000'000;

// An outbox that was never created gives an empty list instead of an exception, because the
// iterator reports through the error code. The order is whatever the directory yields, so a caller
// may rely on files[0] only when it expects a single file.
std::vector<std::string> outbox_files(const Environment& env) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(env.outbox(), ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    names.push_back(it->path().filename().string());
  return names;
}

// Sets up a delivery history directly, so a test can choose the age of each entry without sending
// anything.
void write_ledger(const Environment& env, const std::vector<LedgerEntry>& entries) {
  Ledger ledger{entries};
  test_support::write_file(env.ledger(), ledger.to_bytes());
}

// The two parameters are what the fingerprint is made from, so two calls whose descriptions differ
// only in case or spacing, with the same error, give duplicates.
json a_report(std::string_view description, std::string_view error = "boom") {
  return {{"description", description}, {"context", {{"error", error}, {"device", {{"app", "0.9.1"}}}}}};
}

// GoogleTest builds a new fixture for each test, so the folder, the endpoint's record and the
// captured log do not carry over between tests.
class ReportSend : public ::testing::Test {
 protected:
  // The time-out is captured by the client factory and takes effect only when a client is built
  // from this Environment. Each call returns a separate object, so changing one leaves the others
  // as they were, but data_dir and the endpoint's address are the same in all.
  Environment env(std::chrono::milliseconds total = kPostTimeout) {
    Environment e;
    e.data_dir = dir.path();
    e.endpoint = endpoint.url();
    e.now = [] { return kNow; };
    e.client = [total] { return build_client(total); };
    return e;
  }
  test_support::TempDir dir;
  testing::Endpoint endpoint;
  test_support::LogCapture log;
};

TEST(ReportFingerprint, NormalisesTheDescriptionAndKeepsTheErrorExact) {
  const std::string base = fingerprint(a_report("the pad froze"));
  EXPECT_EQ(base.size(), 16u);
  // Tab, newlines and the no-break space all count as white space: runs shrink to one space, the
  // ends are trimmed and capitals are lowered, which leaves "the pad froze".
  EXPECT_EQ(fingerprint(a_report("  The\tPAD\n\n froze \u00a0")), base);
  // The error is compared as it stands: a capital B alone gives another fingerprint.
  EXPECT_NE(fingerprint(a_report("the pad froze", "Boom")), base);
  EXPECT_NE(fingerprint(a_report("the pad froze twice")), base);
  // Lowering and spacing work on Unicode here, with U+00C9 becoming U+00E9 and the em space U+2003
  // a plain space. Scrubbing differs: it folds ASCII letters only.
  EXPECT_EQ(fingerprint(a_report("\u00c9COLE\u2003\u00c9T\u00c9")), fingerprint(a_report("\u00e9cole \u00e9t\u00e9")));

  // Nothing to read hashes as empty description, a 0 byte, empty error.
  const std::string empty = "af63bd4c8601b7df";
  // The explicit length is needed because a view made from the bare literal would stop at the 0
  // byte and be empty. Xor with 0 changes nothing, so the hash is the FNV-1a offset basis times
  // the FNV prime, modulo 2^64.
  EXPECT_EQ(fmt::format("{:016x}", fnv1a64(std::string_view("\0", 1))), empty);
  // A description that is no string, a context that is no object and a report that is no object
  // must each count as having nothing to read, without throwing.
  for (const json& r : {json::object(), json{{"description", 42}}, json{{"context", "x"}}, json::array(), json("text")})
    EXPECT_EQ(fingerprint(r), empty) << r.dump();
}

TEST(ReportBytes, CompactWithKeysInByteOrder) {
  // Byte order puts "B" (0x42) before "a" (0x61), and nested objects are sorted too, while arrays
  // keep their order. The escaped letter in the input comes out as plain UTF-8, not as an escape.
  json report = json::parse(R"({"b":1,"a":{"d":[1,{"z":1,"y":2}],"c":"\u00e9"},"B":null})");
  EXPECT_EQ(report_bytes(report), "{\"B\":null,\"a\":{\"c\":\"\u00e9\",\"d\":[1,{\"y\":2,\"z\":1}]},\"b\":1}");
}

// Only 201 counts as delivered. A 400 is final: the caller gets an error and the file is removed.
// A 200, a 500, a time-out or a refused connection leaves the report queued, and the caller gets a
// success whose status is "queued".
TEST_F(ReportSend, AnswersFollowTheService) {
  struct Case {
    int status;
    std::chrono::milliseconds delay;
    bool closed;
    bool sent;         // answered "sent"
    bool error;        // answered an error
    bool file_stays;   // still waiting in the outbox
  } cases[] = {
      {201, {}, false, true, false, false},  {400, {}, false, false, true, false},
      {200, {}, false, false, false, true},  {500, {}, false, false, false, true},
      {201, std::chrono::milliseconds(1500), false, false, false, true},  // slower than the 300 ms time-out
      {201, {}, true, false, false, true},   // nothing listens
  };
  int n = 0;
  for (const auto& c : cases) {
    // Folder and service are new for each case, so the file, ledger and body counts below start
    // from zero.
    test_support::TempDir data;
    testing::Endpoint service;
    service.answer(c.status, c.delay);
    Environment e = env(std::chrono::milliseconds(300));
    e.data_dir = data.path();
    e.endpoint = service.url();
    // The address was taken while the service ran, so it now points at a port where the connection
    // fails.
    if (c.closed) service.stop();
    const std::string label = fmt::format("case {} (status {})", n++, c.status);

    auto outcome = report_send(a_report(label), e);
    if (c.error) {
      ASSERT_FALSE(outcome) << label;
      EXPECT_EQ(outcome.error(), "that report could not be sent");
    } else {
      ASSERT_TRUE(outcome) << label << ": " << outcome.error();
      EXPECT_EQ(outcome->sent, c.sent) << label;
      EXPECT_EQ(json(outcome->to_json()), json({{"status", c.sent ? "sent" : "queued"}}));
    }
    auto files = outbox_files(e);
    EXPECT_EQ(files.size(), c.file_stays ? 1u : 0u) << label;
    if (c.file_stays) {
      // The queued file holds exactly the bytes that would be posted, and its name must be one
      // that written_ms can read a time from.
      EXPECT_EQ(test_support::read_file(e.outbox() / files[0]), report_bytes(a_report(label)));
      EXPECT_TRUE(written_ms(files[0])) << files[0];
    }
    auto ledger = Ledger::read(e.ledger(), kNow);
    EXPECT_EQ(ledger.sent.size(), c.sent ? 1u : 0u) << label;
    // Bodies are compared only where the service was up and answered without delay; the slow and
    // the stopped service are judged by outbox and ledger alone.
    if (!c.closed && c.delay == std::chrono::milliseconds(0)) {
      ASSERT_EQ(service.bodies().size(), 1u) << label;
      EXPECT_EQ(service.bodies()[0], report_bytes(a_report(label)));
      EXPECT_EQ(service.content_types()[0], "application/json");
    }
  }
}

TEST_F(ReportSend, SizeLimitCountsTheStoredBytes) {
  // The frame is 18 bytes, and each 'x' adds exactly one since it needs no escaping. A description
  // of kMaxReportBytes - 18 letters therefore lands on the limit, and one more letter goes over
  // it.
  const std::size_t frame = std::string_view(R"({"description":""})").size();
  auto at_limit = json{{"description", std::string(kMaxReportBytes - frame, 'x')}};
  ASSERT_EQ(report_bytes(at_limit).size(), kMaxReportBytes);
  auto over = json{{"description", std::string(kMaxReportBytes - frame + 1, 'x')}};

  auto refused = report_send(over, env());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "that report is too large to send");
  // An oversized report is refused before anything is written: not even the outbox folder exists
  // afterwards.
  EXPECT_FALSE(fs::exists(env().outbox()));
  EXPECT_TRUE(endpoint.bodies().empty());

  auto sent = report_send(at_limit, env());
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_TRUE(sent->sent);
}

TEST_F(ReportSend, DailyAllowanceEndsExactlyADayAfterTheOldestDelivery) {
  const Environment e = env();
  std::vector<LedgerEntry> five;
  // The ages run from 86,399 down to 86,395 seconds, all just under a day, so the five deliveries
  // use up the allowance.
  for (int i = 0; i < 5; ++i) five.push_back({kNow - 86'399 + i, fmt::format("{:016x}", i)});
  write_ledger(e, five);

  // Reaching the allowance is no error: the answer succeeds with sent false, and the report waits
  // in the outbox without a post.
  auto waiting = report_send(a_report("sixth"), e);
  ASSERT_TRUE(waiting);
  EXPECT_FALSE(waiting->sent);
  EXPECT_EQ(outbox_files(e).size(), 1u);
  EXPECT_TRUE(endpoint.bodies().empty());
  EXPECT_TRUE(log.has(logging::Level::info, "today's allowance is used, waiting"));

  five[0].at = kNow - 86'400;  // exactly a day old: no longer counts
  write_ledger(e, five);
  auto sent = report_send(a_report("seventh"), e);
  ASSERT_TRUE(sent);
  EXPECT_TRUE(sent->sent);
  // One body although two reports were handed over: sending the seventh does not also post the
  // sixth, which still waits in the outbox.
  EXPECT_EQ(endpoint.bodies().size(), 1u);
  // Five old entries and the new one. The day-old entry no longer counts against the allowance but
  // stays in the ledger, which also serves the 30-day check for duplicates.
  EXPECT_EQ(Ledger::read(e.ledger(), kNow).sent.size(), 6u);
}

TEST_F(ReportSend, DuplicatesAreNeitherPostedNorQueuedTwice) {
  const Environment e = env();
  // A 500 keeps the first report in the outbox, which gives the second one something to be a
  // duplicate of.
  endpoint.answer(500);
  ASSERT_FALSE(report_send(a_report("same"), e)->sent);
  // Case and outer spaces are normalised away, so this has the fingerprint of "same" and adds
  // neither a file nor a post.
  auto again = report_send(a_report("  SAME "), e);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->sent);
  EXPECT_EQ(outbox_files(e).size(), 1u);
  EXPECT_EQ(endpoint.bodies().size(), 1u);
  EXPECT_TRUE(log.has("identical to one already waiting"));

  // Delivered within 30 days: answered "sent" without posting; a second older: posted again.
  const std::string fp = fingerprint(a_report("delivered"));
  endpoint.answer(201);
  // 30 days are 30 * 86,400 = 2,592,000 seconds, and the limit itself still counts as delivered.
  for (auto [age, posted] : {std::pair{2'592'000, false}, std::pair{2'592'001, true}}) {
    // Rewritten in each round so that the entry has precisely the age under test.
    write_ledger(e, {{kNow - age, fp}});
    const auto before = endpoint.bodies().size();
    auto outcome = report_send(a_report("delivered"), e);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->sent);
    EXPECT_EQ(endpoint.bodies().size() - before, posted ? 1u : 0u) << age;
  }
}

TEST_F(ReportSend, AnUnreadableLedgerLetsReportsThroughAndIsReplacedOnDelivery) {
  const Environment e = env();
  // In turn: no JSON at all, an entry without "fp", a time that is no integer, and an array where
  // the object should be. Each must read as no deliveries.
  for (std::string_view bad : {"not json", R"({"sent":[{"at":1}]})", R"({"sent":[{"at":1.5,"fp":"x"}]})", "[]"}) {
    test_support::write_file(e.ledger(), bad);
    EXPECT_TRUE(Ledger::read(e.ledger(), kNow).sent.empty()) << bad;
  }
  auto sent = report_send(a_report("through"), e);
  ASSERT_TRUE(sent && sent->sent);
  // The doubled braces are fmt's escapes for single ones. The file now holds the new delivery
  // alone, in place of the unusable content.
  EXPECT_EQ(test_support::read_file(e.ledger()),
            fmt::format(R"({{"sent":[{{"at":{},"fp":"{}"}}]}})", kNow, fingerprint(a_report("through"))));
  // Entries in the future stay; the unknown members of the ledger are ignored.
  test_support::write_file(e.ledger(), R"({"sent":[{"at":9000000000,"fp":"a"},{"at":1,"fp":"b"}],"x":1})");
  // With kNow at 1,800,000,000, the entry at 9,000,000,000 lies ahead and is kept, while the one
  // at 1 is far older than 30 days and is dropped on reading.
  auto kept = Ledger::read(e.ledger(), kNow);
  ASSERT_EQ(kept.sent.size(), 1u);
  EXPECT_EQ(kept.sent[0].fp, "a");
}

TEST_F(ReportSend, AnswersSayWhatHappenedWhenItCannotGoNow) {
  // No HTTP client: the send failed and says so; the report still waits for the flusher.
  Environment e = env();
  e.client = [] { return std::expected<std::shared_ptr<platform::http::Client>, std::string>(std::unexpected("no TLS")); };
  auto no_client = report_send(a_report("no client"), e);
  ASSERT_FALSE(no_client);
  EXPECT_EQ(no_client.error(), "no TLS");
  EXPECT_EQ(outbox_files(e).size(), 1u);
  EXPECT_TRUE(log.has(logging::Level::warn, "could not build an HTTP client: no TLS"));

  // An endpoint set empty on purpose: reports queue.
  Environment unset = env();
  // The Environment still counts as configured here; only the address is empty, so the answer is a
  // success that says "queued".
  unset.endpoint = "";
  auto no_endpoint = report_send(a_report("no endpoint"), unset);
  ASSERT_TRUE(no_endpoint);
  EXPECT_FALSE(no_endpoint->sent);
  // Two files, because both Environments use the fixture's folder: this report joined the one left
  // by the failed client.
  EXPECT_EQ(outbox_files(e).size(), 2u);
  EXPECT_TRUE(endpoint.bodies().empty());

  // A build that names no endpoint keeps nothing for a service it never names.
  Environment unconfigured = env();
  unconfigured.configured = false;
  auto nowhere = report_send(a_report("nowhere to go"), unconfigured);
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error(), kNotConfigured);
  // The count is unchanged, so the refused report was not left in the outbox.
  EXPECT_EQ(outbox_files(e).size(), 2u);
  EXPECT_TRUE(endpoint.bodies().empty());
}

TEST_F(ReportSend, TheOutboxCannotFillWithoutBound) {
  Environment e = env();
  e.endpoint = "";  // everything queues
  // Stops one short of the limit, so exactly one more report fits.
  for (std::size_t i = 0; i + 1 < kOutboxMaxFiles; ++i)
    test_support::write_file(e.outbox() / fmt::format("{}-1-{}.json", kNow * 1000, i), "{}");
  ASSERT_TRUE(report_send(a_report("the last one that fits"), e));
  auto full = report_send(a_report("one too many"), e);
  ASSERT_FALSE(full);
  // A full outbox is an error and not a "queued" answer, since the report is kept nowhere.
  EXPECT_NE(full.error().find("outbox is full"), std::string::npos) << full.error();
  EXPECT_EQ(outbox_files(e).size(), kOutboxMaxFiles);

  // Bytes count as well as files.
  fs::remove_all(e.outbox());
  for (int i = 0; i < 16; ++i)
    test_support::write_file(e.outbox() / fmt::format("{}-1-{}.json", kNow * 1000, i), std::string(kMaxReportBytes, ' '));
  // Sixteen files of the largest report size leave no room for even a short report.
  EXPECT_FALSE(report_send(a_report("past the bytes"), e));
  EXPECT_EQ(outbox_files(e).size(), 16u);
}

// What the flusher never posts nor removes never fills the outbox: leftover
// temporary files, files of other names, a file larger than a report may be.
TEST_F(ReportSend, OnlyWaitingReportsFillTheOutbox) {
  Environment e = env();
  e.endpoint = "";  // everything queues
  struct Foreign {
    std::string name;
    std::uint64_t size;
  };
  // Each entry would fill the outbox if it were counted: the first is far larger than a report may
  // be, the second alone takes the whole byte limit, and the temporary files added below reach the
  // file limit.
  std::vector<Foreign> foreign = {{fmt::format("{}-1-0.json", kNow * 1000), 1ull << 30},  // named as a report
                                  {"notes.txt", kOutboxMaxBytes},
                                  {"report.json", kMaxReportBytes}};
  for (std::size_t i = 0; i < kOutboxMaxFiles; ++i)
    foreign.push_back({fmt::format("{}-1-{}.json.murrelet-1-{}.tmp", kNow * 1000, i, i), 10});
  for (const auto& f : foreign) {
    // The file has to exist before resize_file can stretch it.
    test_support::write_file(e.outbox() / f.name, "");
    fs::resize_file(e.outbox() / f.name, f.size);  // sparse: the size without the disk's time
  }
  auto kept = report_send(a_report("a new report"), e);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->sent, false);
  // The new report is the only addition, and none of the foreign files was removed to make room.
  EXPECT_EQ(outbox_files(e).size(), foreign.size() + 1);
}

TEST_F(ReportSend, FolderNamesNeverLeaveTheMachine) {
  Environment e = env();
  e.scrub = {{"/media/Ann/Notes", "[notes folder]"}, {"/home/ann", "~"}};
  // The paths sit in a top-level string, in nested objects and in an array, with differing letter
  // case and slashes, so the scrubbing has to reach text at any of these depths.
  json report = {{"description", "lost /media/ann/notes/history/x.md"},
                 {"context", {{"error", "C:\\home\\ann\\x"}, {"settings", {{"notesFolder", "/media/Ann/Notes"}}}}},
                 {"log", {"[INFO] opened /home/ann/.local/share/x"}}};
  ASSERT_TRUE(report_send(report, e)->sent);
  ASSERT_EQ(endpoint.bodies().size(), 1u);
  auto posted = json::parse(endpoint.bodies()[0]);
  EXPECT_EQ(posted["description"], "lost [notes folder]/history/x.md");
  EXPECT_EQ(posted["context"]["settings"]["notesFolder"], "[notes folder]");
  // The backslash form of /home/ann is \home\ann; replacing it in C:\home\ann\x leaves C:~\x.
  EXPECT_EQ(posted["context"]["error"], "C:~\\x");
  EXPECT_EQ(posted["log"][0], "[INFO] opened ~/.local/share/x");
}

TEST_F(ReportSend, ScrubbingTouchesTextNeverAScreenshot) {
  Environment e = env();
  e.scrub = {{"/root", "~"}};
  // Base64 can spell a short home folder in any letter case.
  const std::string picture = "data:image/jpeg;base64,/9j/4AAQ/rOOt/Root/root+AAAA==";
  // The last data URL below claims base64 but has a space in its payload, which the base64
  // alphabet does not contain, so it is treated as text.
  struct Case {
    std::string given;
    std::string posted;
  } cases[] = {
      {picture, picture},
      {"data:image/webp;base64,UklGRg/root==", "data:image/webp;base64,UklGRg/root=="},
      // Not base64 data: text, and scrubbed as text.
      {"data:text/plain,/root/notes", "data:text/plain,~/notes"},
      {"data:text/plain;base64,/root/x y", "data:text/plain;base64,~/x y"},
      {"saved in /root/notes and /ROOT/x", "saved in ~/notes and ~/x"},
  };
  json report = {{"description", "with screenshots"}, {"screenshots", json::array()}};
  for (const auto& c : cases) report["screenshots"].push_back(c.given);
  ASSERT_TRUE(report_send(report, e)->sent);
  // at() throws when nothing was posted, which fails the test instead of reading past the end.
  auto posted = json::parse(endpoint.bodies().at(0));
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(posted["screenshots"][i], cases[i].posted) << cases[i].given;
}

TEST(ReportEndpoint, ConfiguredByTheBuildOrTheEnvironment) {
  // This test binary is built without a report endpoint.
  unsetenv("MURRELET_REPORT_ENDPOINT");
  EXPECT_FALSE(endpoint_configured());
  // Being set is what counts, not the value: an empty variable still makes the endpoint
  // configured.
  setenv("MURRELET_REPORT_ENDPOINT", "", 1);
  EXPECT_TRUE(endpoint_configured());
  // The environment belongs to the whole process, so a variable left set would reach later tests.
  unsetenv("MURRELET_REPORT_ENDPOINT");
}

TEST(ReportEndpoint, TheEnvironmentWinsEvenWhenEmpty) {
  setenv("MURRELET_REPORT_ENDPOINT", "http://127.0.0.1:9/x", 1);
  EXPECT_EQ(endpoint(), "http://127.0.0.1:9/x");
  // Empty is a real answer, not a missing one: it turns posting off and lets reports queue.
  setenv("MURRELET_REPORT_ENDPOINT", "", 1);
  EXPECT_EQ(endpoint(), "");
  unsetenv("MURRELET_REPORT_ENDPOINT");
}

TEST(ReportOutbox, NamesAreUniqueAndWritesAreWhole) {
  test_support::TempDir dir;
  std::set<std::string> names;
  // Names made this quickly can share a millisecond, so the time in them is not enough to tell
  // them apart.
  for (int i = 0; i < 100; ++i) names.insert(next_outbox_name());
  EXPECT_EQ(names.size(), 100u);
  for (const auto& name : names) ASSERT_TRUE(written_ms(name)) << name;

  auto target = dir.path() / "a" / "b" / "reports" / "x.json";
  // None of the folders a, b and reports exists yet; the write has to create them.
  ASSERT_TRUE(write_outbox_atomic(target, "{}"));
  EXPECT_EQ(test_support::read_file(target), "{}");
  std::vector<std::string> left;
  // Listing the folder shows that no temporary file remains beside the finished one.
  for (auto& e : fs::directory_iterator(target.parent_path())) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"x.json"});
  // A file where the folder should be.
  test_support::write_file(dir.path() / "file", "x");
  auto blocked = write_outbox_atomic(dir.path() / "file" / "r.json", "{}");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("cannot create ")) << blocked.error();
}

}  // namespace
}  // namespace report
