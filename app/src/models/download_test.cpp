/*
 * Runs the downloader end to end against a scripted local HTTP server and checks three things:
 * what lands on disk, which requests were sent, and which error comes back. A test builds a
 * manifest whose URLs point at the server, sometimes plants a finished or partial file, then
 * starts the download in this process or, where it must be killed or traced, in a child program.
 * The shared fixture holds the server, the folder, the progress reports and shortened waits. The
 * remaining tests call the hashing and disk-space functions directly, without a server.
 */
#include "models/download.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <thread>

#include "models/storage.h"
#include "models/test_server.h"
#include "models/test_support.h"

extern char** environ;

namespace models {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using download::Tuning;
using error::ModelError;
using testing::Behaviour;
using testing::Script;

// Larger than the partial sizes used below (1,000, 50,000 and 100,000 bytes), so a part cut at any
// of those points is incomplete.
constexpr std::size_t kSize = 300'000;

class Download : public ::testing::Test {
 protected:
  // The waits are cut so that the failure cases finish quickly: a silent body is given up after
  // 300 ms instead of 20 s, and the pause between attempts starts at 5 ms instead of 50 ms.
  Download() {
    auto made = transport::HttpTransport::create();
    EXPECT_TRUE(made);
    http = *made;
    tuning.chunk_wait = 300ms;
    tuning.backoff_base = 5ms;
  }

  // One file served at /p/weights.bin (primary) and /m/weights.bin (mirror).
  catalogue::ModelManifest model(const std::string& served, std::vector<Script> primary, std::vector<Script> mirror,
                                 const std::string& expected_content = "") {
    // Routing a path again changes what it serves from then on, so the tables below can call this
    // once per case on the same server.
    server.route("/p/weights.bin", served, std::move(primary));
    server.route("/m/weights.bin", served, std::move(mirror));
    // The manifest's size and digest come from this text, not from what the server sends. Passing
    // a different expected_content therefore makes a model whose download arrives but fails
    // verification.
    const std::string& content = expected_content.empty() ? served : expected_content;
    return testing::model_of("m1", {testing::file_of("weights.bin", content, server.url("/p/weights.bin"),
                                                     server.url("/m/weights.bin"))});
  }

  // Uses the fixture's token, which no test cancels, and appends every progress report to reports;
  // a test that runs several downloads must clear the list itself.
  std::expected<void, ModelError> run(const catalogue::ModelManifest& m) {
    return download::download_model(*http, dir.path, m, token, [this](std::uint64_t r, bool f) {
      reports.emplace_back(r, f);
    }, tuning);
  }

  // These two paths assume the id m1 and the file name weights.bin that model() uses; tests with
  // other names build their own paths.
  fs::path final_file() const { return storage::file_path(dir.path, "m1", "weights.bin"); }
  fs::path part_file() const { return storage::part_path(dir.path, "m1", "weights.bin"); }

  testing::ScriptedServer server;
  testing::TempDir dir;
  std::shared_ptr<transport::HttpTransport> http;
  Tuning tuning;
  runtime::CancelToken token;
  std::vector<std::pair<std::uint64_t, bool>> reports;
  const std::string content = testing::pattern(kSize);
};

// Each case must end with the same installed model; what differs is the exact list of requests
// used to get there.
TEST_F(Download, FetchesResumesAndRecoversFromWhatSourcesDo) {
  struct Case {
    const char* name;
    std::size_t part_before;  // bytes of a ".part" left by an earlier attempt
    std::vector<Script> primary;
    std::vector<Script> mirror;
    // A request without a Range header ends in a bare space, as in "/p/weights.bin ", so a fresh
    // start and a resume cannot be confused.
    std::vector<std::string> requests;  // "path range" in order
  };
  const Script ranges{Behaviour::ranges};
  // The scripts in a list answer successive requests: in the 416 case the first request gets the
  // 416 and the second, sent without a range because the part was dropped, gets the whole file. In
  // the stall case 50,000 bytes arrive first, so the next request starts at byte 50000.
  const std::vector<Case> cases = {
      {"fresh file", 0, {ranges}, {ranges}, {"/p/weights.bin "}},
      {"resume with a range", 100'000, {ranges}, {ranges}, {"/p/weights.bin bytes=100000-"}},
      {"200 ignoring the range starts over", 100'000, {{Behaviour::ignore_range}}, {ranges},
       {"/p/weights.bin bytes=100000-"}},
      {"206 from another offset starts over", 100'000, {{Behaviour::range_from_zero}}, {ranges},
       {"/p/weights.bin bytes=100000-"}},
      {"416 drops the part", 100'000, {{Behaviour::status_416}, ranges}, {ranges},
       {"/p/weights.bin bytes=100000-", "/p/weights.bin "}},
      {"redirect", 0, {{Behaviour::redirect, 0, "/m/weights.bin"}}, {ranges},
       {"/p/weights.bin ", "/m/weights.bin "}},
      {"primary 404, mirror serves", 0, {{Behaviour::not_found}}, {ranges}, {"/p/weights.bin ", "/m/weights.bin "}},
      {"a stall after some data resumes at once", 0, {{Behaviour::stall, 50'000}, ranges}, {ranges},
       {"/p/weights.bin ", "/p/weights.bin bytes=50000-"}},
      {"a part of exactly the size is verified without a request", kSize, {ranges}, {ranges}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir fresh;
    // Gives the case an empty folder while final_file(), part_file() and run() go on using dir.
    // The swap at the end of the loop hands each TempDir its own path back.
    dir.path.swap(fresh.path);
    reports.clear();
    // The server's log grows over all the cases, so only the entries from this index on belong to
    // the current one.
    auto seen_before = server.requests();
    auto m = model(content, c.primary, c.mirror);
    // With part_before equal to kSize the planted part is already complete, and the case expects
    // an empty request list.
    if (c.part_before) testing::write_bytes(part_file(), content.substr(0, c.part_before));
    auto done = run(m);
    ASSERT_TRUE(done) << done.error().to_json().dump();
    EXPECT_EQ(testing::read_bytes(final_file()), content);
    EXPECT_FALSE(fs::exists(part_file()));
    EXPECT_TRUE(storage::disk_state(dir.path, m).ready);
    ASSERT_FALSE(reports.empty());
    // The closing report must carry the full size and the final flag even when nothing was
    // fetched.
    EXPECT_EQ(reports.back(), (std::pair<std::uint64_t, bool>(kSize, true)));
    std::vector<std::string> requests;
    auto seen = server.seen();
    for (std::size_t i = seen_before; i < seen.size(); ++i) requests.push_back(seen[i].path + " " + seen[i].range);
    EXPECT_EQ(requests, c.requests);
    dir.path.swap(fresh.path);
  }
}

// The request count shows how often the downloader tried before it gave up, which the error alone
// does not tell.
TEST_F(Download, FailuresEndWithTheirErrors) {
  struct Case {
    const char* name;
    std::vector<Script> primary;
    std::vector<Script> mirror;
    ModelError expected;
    std::size_t requests;
  };
  // An attempt asks the mirror only when the primary gives no usable answer. Two 404s end the
  // download after one attempt, 2 requests. A 404 with a 503 is retried for all 5 attempts at 2
  // requests each, 10. A stalled primary has already answered, so 5 attempts make 5 requests.
  // Oversized bodies stop at their own limit of 3.
  const std::vector<Case> cases = {
      {"both sources 404", {{Behaviour::not_found}}, {{Behaviour::not_found}},
       ModelError::unknown("neither source would serve this file (primary 404, mirror 404)"), 2},
      {"404 and 503 are failed attempts", {{Behaviour::not_found}}, {{Behaviour::unavailable}}, ModelError::offline(),
       10},
      {"stalled sources", {{Behaviour::stall}}, {{Behaviour::stall}}, ModelError::offline(), 5},
      {"a source that keeps sending too much", {{Behaviour::oversize}}, {{Behaviour::oversize}},
       ModelError::corrupt(), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir fresh;
    dir.path.swap(fresh.path);
    auto seen_before = server.requests();
    auto done = run(model(content, c.primary, c.mirror));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.expected) << done.error().to_json().dump();
    EXPECT_EQ(server.requests() - seen_before, c.requests);
    // The final name must not appear for a file that was not completed and verified.
    EXPECT_FALSE(fs::exists(final_file()));
    dir.path.swap(fresh.path);
  }
}

TEST_F(Download, UnreachablePrimaryFallsBackToTheMirror) {
  server.route("/m/weights.bin", content);
  // Port 1 on the loopback address is expected to have no listener, so the connection fails
  // without any HTTP status. That is a different path from the 404 cases above.
  auto m = testing::model_of("m1", {testing::file_of("weights.bin", content, "http://127.0.0.1:1/rev1/weights.bin",
                                                     server.url("/m/weights.bin"))});
  ASSERT_TRUE(run(m));
  EXPECT_EQ(testing::read_bytes(final_file()), content);

  // With both sources unreachable there is no status to report, so the result is offline rather
  // than the "neither source" error.
  testing::TempDir other;
  auto nowhere = testing::model_of("m2", {testing::file_of("w", content, "http://127.0.0.1:1/a",
                                                           "http://127.0.0.1:1/b")});
  auto done = download::download_model(*http, other.path, nowhere, token, [](std::uint64_t, bool) {}, tuning);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), ModelError::offline());
}

TEST_F(Download, TwoDigestMismatchesMakeTheNextDownloadAnswerCorruptAtOnce) {
  // The served bytes have the same length as the expected ones and differ only in content, so the
  // size check passes and the digest alone rejects them.
  auto m = model(testing::pattern(kSize, 99), {{Behaviour::ranges}}, {{Behaviour::ranges}}, content);
  for (std::uint32_t round = 1; round <= 2; ++round) {
    auto done = run(m);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), ModelError::corrupt());
    EXPECT_FALSE(fs::exists(part_file()));
    // The count is kept on disk and outlives a single run: it reads 1 after the first round and 2
    // after the second, which is the point where fetching stops.
    EXPECT_EQ(storage::corrupt_attempts(dir.path, "m1", "weights.bin"), round);
  }
  auto before = server.requests();
  auto third = run(m);
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error(), ModelError::corrupt());
  EXPECT_EQ(server.requests(), before) << "a file that failed twice must not be fetched again";

  // Removing the model forgets the failures; a good source then installs it.
  ASSERT_TRUE(storage::delete_model(dir.path, "m1"));
  // The manifest still holds the digest of content, so changing what the primary serves is enough
  // to make the same model verify.
  server.route("/p/weights.bin", content);
  ASSERT_TRUE(run(m));
  EXPECT_TRUE(storage::read_corrupt_attempts(dir.path, "m1").empty());
}

// The digest is taken while the bytes are written; the bytes of a part an
// earlier run left still count (a resume within one run is in the table above).
TEST_F(Download, TheDigestCoversThePartWrittenBeforeAResume) {
  std::string damaged = content.substr(0, 100'000);
  // Byte 10 lies in the 100,000 bytes already on disk, and the resume asks only for what follows
  // them. The damage is found only if the old part is hashed too; a digest of the new bytes alone
  // would miss the cause.
  damaged[10] ^= 0x55;
  auto m = model(content, {{Behaviour::ranges}}, {{Behaviour::ranges}});
  testing::write_bytes(part_file(), damaged);
  auto done = run(m);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), ModelError::corrupt());
  EXPECT_FALSE(fs::exists(final_file()));
}

// Follows the sequence of a resumed download: read the prefix from disk, then add the rest from
// memory.
TEST(DownloadHash, AStreamHashMatchesTheFileAndGoesOnAfterADigest) {
  testing::TempDir dir;
  std::string big = testing::pattern(200'001);
  testing::write_bytes(dir.path / "big", big);
  download::StreamHash hash;
  ASSERT_TRUE(hash.take_prefix(dir.path / "big", 150'000));
  // Asking for a digest must leave the running state intact. If hex() ended it, the 50,001 bytes
  // added next would give a wrong second digest.
  EXPECT_EQ(hash.hex().value(), testing::sha256_of(big.substr(0, 150'000)));
  hash.add(big.data() + 150'000, big.size() - 150'000);
  EXPECT_EQ(hash.bytes(), big.size());
  EXPECT_EQ(hash.hex().value(), testing::sha256_of(big));
  // A part shorter than what it should hold leaves nothing to trust.
  EXPECT_FALSE(hash.take_prefix(dir.path / "big", 300'000));
  // The 200,001 bytes counted before must be gone as well, or a caller could take the old count
  // for a valid resume position.
  EXPECT_EQ(hash.bytes(), 0u);
}

TEST_F(Download, CancellingEndsWithinOneChunkWaitAndKeepsThePart) {
  tuning.chunk_wait = 20s;  // the real wait: cancellation must not depend on it running out
  // One source keeps sending small pieces; the other sends 1,000 bytes and then goes quiet for 15
  // s, so the cancel has to be noticed both between chunks and during a wait.
  for (Script script : {Script{Behaviour::slow, 0, "", 20ms}, Script{Behaviour::stall, 1000, "", 15s}}) {
    SCOPED_TRACE(script.behaviour == Behaviour::slow ? "data flowing" : "source silent");
    testing::TempDir fresh;
    dir.path.swap(fresh.path);
    runtime::CancelToken cancel;
    auto m = model(content, {script}, {{Behaviour::ranges}});
    // Set from the progress callback once bytes have arrived. Cancelling earlier could leave no
    // part, and the size check below would fail.
    std::atomic<bool> started{false};
    std::thread canceller([&] {
      while (!started) std::this_thread::sleep_for(5ms);
      std::this_thread::sleep_for(50ms);
      cancel.cancel();
    });
    auto begun = std::chrono::steady_clock::now();
    auto done = download::download_model(*http, dir.path, m, cancel, [&](std::uint64_t r, bool) {
      if (r > 0) started = true;
    }, tuning);
    auto took = std::chrono::steady_clock::now() - begun;
    // Joined before the first assertion: a failed ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the whole process.
    canceller.join();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), ModelError::cancelled());
    // 10 s is below both the 15 s silence and the 20 s chunk wait, so neither of them running out
    // can explain a pass.
    EXPECT_LT(took, 10s);
    ASSERT_TRUE(fs::exists(part_file()));
    EXPECT_GT(fs::file_size(part_file()), 0u);
    // A part of full size would mean the download had finished before the cancel reached it.
    EXPECT_LT(fs::file_size(part_file()), kSize);
    dir.path.swap(fresh.path);
  }
  server.release();
}

TEST_F(Download, AKilledDownloadProcessResumesWithARangeRequest) {
  // 4 MiB sent slowly leaves time to kill the child between the 200,000 bytes awaited below and
  // the end.
  const std::string big = testing::pattern(4 << 20, 3);
  server.route("/p/big.bin", big, {{Behaviour::slow, 0, "", 10ms}, {Behaviour::ranges}});
  server.route("/m/big.bin", big);
  auto file = testing::file_of("big.bin", big, server.url("/p/big.bin"), server.url("/m/big.bin"));
  auto m = testing::model_of("m1", {file});
  std::string size = std::to_string(big.size());
  // The order must match the child's argument list: data folder, id, file name, size, digest,
  // primary URL, mirror URL.
  std::vector<std::string> args = {MODELS_DOWNLOAD_CHILD, dir.path.string(), "m1", "big.bin", size, file.sha256,
                                   file.primary_url, file.mirror_url};
  // The pointers refer to the strings in args, so args must stay unchanged until the child is
  // spawned; the null entry ends the list.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  auto part = storage::part_path(dir.path, "m1", "big.bin");
  // Polls for at most 1,000 rounds of 10 ms, about 10 s; a child that never gets going is caught
  // by the size checks further down.
  for (int i = 0; i < 1000 && storage::file_size(part).value_or(0) < 200'000; ++i) std::this_thread::sleep_for(10ms);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Fails if the child exited by itself before the signal, in which case nothing was interrupted.
  ASSERT_TRUE(WIFSIGNALED(status));
  // Read after the child has been reaped, so the size can no longer change and is the exact offset
  // the resume must ask for.
  auto kept = storage::file_size(part).value_or(0);
  ASSERT_GT(kept, 0u);
  ASSERT_LT(kept, big.size());

  auto done = run(m);
  ASSERT_TRUE(done) << done.error().to_json().dump();
  auto seen = server.seen();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.back().range, "bytes=" + std::to_string(kept) + "-");
  // The digest over the whole file shows that the bytes of the killed process and those of the
  // second run join without a gap or an overlap.
  EXPECT_EQ(download::hash_file(storage::file_path(dir.path, "m1", "big.bin")).value(), file.sha256);
  server.release();
}

// Runs the download process under strace and checks that the verified file and
// the manifest are flushed before they get their names.
TEST_F(Download, VerifiedFilesAndTheManifestReachTheDiskBeforeTheirNames) {
  // Tracing can be forbidden or the tool absent, for example in a container; a trial run on a
  // trivial program decides whether to skip.
  if (std::system("strace -o /dev/null /bin/true >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace cannot run here";
  server.route("/p/w.bin", content);
  auto file = testing::file_of("w.bin", content, server.url("/p/w.bin"), server.url("/p/w.bin"));
  fs::path trace = dir.path / "trace.log";
  // -f follows the child's threads, and -y prints the path behind each descriptor; without -y an
  // fsync line would show only a number and could not be matched to a file.
  std::string command = "strace -f -y -e trace=fsync,fdatasync,rename,renameat,renameat2 -o '" + trace.string() +
                        "' '" + MODELS_DOWNLOAD_CHILD + "' '" + (dir.path / "data").string() + "' m1 w.bin " +
                        std::to_string(content.size()) + " " + file.sha256 + " '" + file.primary_url + "' '" +
                        file.mirror_url + "' >/dev/null 2>&1";
  // strace passes on the exit status of the traced program, so 0 also means the download verified.
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::vector<std::string> lines;
  {
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  // Gives the index of the first matching line, or -1 when there is none, which the checks for >=
  // 0 turn into a failure.
  auto first = [&](auto&& match) -> std::ptrdiff_t {
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (match(lines[i])) return static_cast<std::ptrdiff_t>(i);
    return -1;
  };
  auto has = [](const std::string& line, std::initializer_list<const char*> parts) {
    for (const char* p : parts)
      if (line.find(p) == std::string::npos) return false;
    return true;
  };
  // The path of a descriptor ends in '>' while a rename argument ends in a quote, so the closing
  // character in each pattern tells the two kinds of line apart.
  auto part_synced = first([&](const std::string& l) { return has(l, {"fsync(", "w.bin.part>"}); });
  auto part_renamed = first([&](const std::string& l) { return has(l, {"rename", "w.bin.part\"", "w.bin\""}); });
  auto manifest_synced = first([&](const std::string& l) { return has(l, {"sync(", "manifest.json.murrelet-"}); });
  // The quote right after manifest.json matches the final name only; the temporary name goes on
  // with ".murrelet-".
  auto manifest_renamed = first([&](const std::string& l) { return has(l, {"rename", "manifest.json\""}); });
  ASSERT_GE(part_synced, 0);
  ASSERT_GE(part_renamed, 0);
  ASSERT_GE(manifest_synced, 0);
  ASSERT_GE(manifest_renamed, 0);
  // A rename that reached the disk before the data could leave a final name on incomplete content
  // after a power cut. The manifest comes last because it marks the model as complete.
  EXPECT_LT(part_synced, part_renamed);
  EXPECT_LT(part_renamed, manifest_synced);
  EXPECT_LT(manifest_synced, manifest_renamed);
}

TEST_F(Download, FinishedFilesWithoutAManifestAreNeitherFetchedNorHashed) {
  auto m = model(content, {{Behaviour::not_found}}, {{Behaviour::not_found}});
  // The content does not have this digest, so the run can succeed only if the finished file is
  // accepted without being hashed.
  m.files[0].sha256 = std::string(64, 'a');  // hashing would fail this
  testing::write_bytes(final_file(), content);
  EXPECT_EQ(download::remaining_bytes(dir.path, m), 0u);
  // Passes with 0 bytes free: when nothing remains to fetch, the margin is not demanded either.
  ASSERT_TRUE(download::check_free_space(dir.path, m, 0, [](const fs::path&) -> std::expected<std::uint64_t, std::string> {
    return 0;
  }));
  ASSERT_TRUE(run(m));
  EXPECT_EQ(server.requests(), 0u);
  // One report for the file found in place, then the final one, both at full size.
  EXPECT_EQ(reports, (std::vector<std::pair<std::uint64_t, bool>>{{kSize, false}, {kSize, true}}));
  EXPECT_TRUE(storage::disk_state(dir.path, m).ready);
}

TEST(DownloadSpace, CountsTheOtherDownloadsAndTheMargin) {
  testing::TempDir dir;
  auto sized = [](const std::string& id, std::uint64_t bytes) {
    auto m = testing::model_of(id, {{"f", bytes, std::string(64, '0'), "u/rev1", "v/rev1"}});
    return m;
  };
  auto first = sized("first", 2'684'354'560ull);
  auto second = sized("second", 209'715'200ull);
  auto free = [](const fs::path&) -> std::expected<std::uint64_t, std::string> { return 2'952'790'016ull; };
  auto others = download::remaining_bytes(dir.path, first);
  EXPECT_EQ(others, 2'684'354'560ull);
  auto checked = download::check_free_space(dir.path, second, others, free);
  ASSERT_FALSE(checked);
  // Needed is the model plus the margin, 209,715,200 + 209,715,200 = 419,430,400. Free is what the
  // other download leaves, 2,952,790,016 - 2,684,354,560 = 268,435,456, which is too little.
  EXPECT_EQ(checked.error(), ModelError::no_space(419'430'400ull, 268'435'456ull));
  EXPECT_EQ(checked.error().to_json().dump(), R"({"freeBytes":268435456,"kind":"noSpace","neededBytes":419430400})");

  // Alone it fits; a free-space query that fails lets the download go on.
  EXPECT_TRUE(download::check_free_space(dir.path, second, 0, free));
  EXPECT_TRUE(download::check_free_space(dir.path, first, 0, [](const fs::path&) -> std::expected<std::uint64_t, std::string> {
    return std::unexpected(std::string("no statvfs here"));
  }));

  // A part on disk lowers what remains, up to the file's size.
  testing::write_bytes(storage::part_path(dir.path, "second", "f"), std::string(1000, 'x'));
  EXPECT_EQ(download::remaining_bytes(dir.path, second), 209'715'200ull - 1000);
}

// Checks against the published digest of "abc", then against an independent hash of a longer file
// of odd length.
TEST(DownloadHash, HashesInPiecesAndWritesLowerCaseHex) {
  testing::TempDir dir;
  testing::write_bytes(dir.path / "abc", "abc");
  EXPECT_EQ(download::hash_file(dir.path / "abc").value(),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  std::string big = testing::pattern(200'001);
  testing::write_bytes(dir.path / "big", big);
  EXPECT_EQ(download::hash_file(dir.path / "big").value(), testing::sha256_of(big));
  EXPECT_FALSE(download::hash_file(dir.path / "missing"));
  // 0x00 and 0x0f would lose a digit if leading zeros were dropped, and 0xa0 and 0xff would show
  // upper-case letters.
  const unsigned char bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(download::to_hex(bytes), "000fa0ff");
}

}  // namespace
}  // namespace models
