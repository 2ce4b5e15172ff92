/*
 * Runs Updates against a local server, a generated signing key and a small installed tree in a
 * temporary folder. publish() puts a manifest and a package on the server, and the tests then call
 * check, download and install in turn and look at the staged state, the files on disk and the
 * restart requests. The hooks read the fixture's flags, so a test can switch the busy state
 * between calls. One test walks through the whole sequence with its failures, one measures
 * progress messages, and one covers rejected packages and checks that find nothing.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "platform/test_release.h"
#include "service/updates.h"

namespace updates::imp {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The installed tree is one old program file and murrelet.files, the list of what belongs to the
// tree. Tests move either away to make an installation fail or be refused.
class UpdatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a missing tool shows as this
    // message and not as signature errors later.
    ASSERT_TRUE(keys.ok()) << "minisign must be installed (scripts/deps.sh)";
    test_support::write_file(root() / "bin" / "murrelet", "old program");
    test_support::write_file(root() / "murrelet.files", test_release::file_list({"bin/murrelet"}));
  }
  fs::path root() const { return install.path() / "murrelet"; }

  // The lambdas hold a pointer to the fixture, so an Updates built from them must not outlive it.
  // Each build_updater call reads the settings afresh, with 0.9.1 as the running version.
  Hooks hooks() {
    Hooks h;
    h.build_updater = [this] {
      shell::updater::Settings s;
      s.endpoints = {server.url("/latest.json")};
      s.public_key = keys.public_base64();
      s.current_version = "0.9.1";
      s.install_root = root();
      s.download_dir = install.path() / "downloads";
      return shell::updater::Updater::build(s);
    };
    h.dictation_active = [this] { return dictating.load(); };
    h.audio_in_use = [this] { return microphone.load(); };
    h.restart = [this](std::string_view reason) { restarts.push_back(std::string(reason)); };
    return h;
  }
  // The signature is made over signed_bytes while the server hands out served; passing different
  // bytes gives a package that does not match its signature.
  void publish(std::string_view version, const std::string& served, const std::string& signed_bytes) {
    json manifest = {{"version", version},
                     {"url", server.url("/pkg.tar.gz")},
                     {"signature", test_release::base64(keys.sign(signed_bytes))}};
    server.serve("/latest.json", manifest.dump());
    server.serve("/pkg.tar.gz", served);
  }

  test_release::KeyPair keys;
  test_release::Server server;
  test_support::TempDir install{"murrelet-install"};
  std::atomic<bool> dictating{false}, microphone{false};
  std::vector<std::string> restarts;
};

TEST_F(UpdatesTest, CheckDownloadInstallAndRestart) {
  Updates updates(hooks());
  // Installing before any download must answer nothingStaged, without touching the tree.
  EXPECT_EQ(updates.install().error().to_json(), json({{"type", "nothingStaged"}}));

  const std::string package = test_release::make_package("new");
  publish("0.9.2", package, package);
  auto found = updates.check();
  ASSERT_TRUE(found && *found) << (found ? "none" : found.error());
  EXPECT_EQ(json((*found)->to_json()), json({{"version", "0.9.2"}, {"notes", nullptr}}));

  std::vector<json> progress;
  ASSERT_TRUE(updates.download([&](const Progress& p) { progress.push_back(p.to_json()); }));
  ASSERT_FALSE(progress.empty());
  // The final message names the full size both as downloaded and as total, since the server told
  // the length here.
  EXPECT_EQ(progress.back(), json({{"downloaded", package.size()}, {"total", package.size()}}));
  EXPECT_TRUE(updates.has_staged());

  // Busy while dictating or while the microphone is open; the package stays staged.
  for (auto* flag : {&dictating, &microphone}) {
    *flag = true;
    EXPECT_EQ(updates.install().error().to_json(), json({{"type", "busy"}}));
    EXPECT_TRUE(updates.has_staged());
    *flag = false;
  }
  EXPECT_TRUE(restarts.empty());

  // A failed installation keeps the package for another attempt.
  fs::rename(root(), install.path() / "elsewhere");
  // With the installed folder moved away the attempt ends as "failed", not "refused", and the
  // package must come back for the attempts below.
  auto failed = updates.install();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_json()["type"], "failed");
  EXPECT_FALSE(failed.error().message.empty());
  EXPECT_TRUE(updates.has_staged());
  fs::rename(install.path() / "elsewhere", root());

  // A folder that is not provably the program's own is refused, saying why; the package stays.
  fs::rename(root() / "murrelet.files", install.path() / "list");
  auto refused = updates.install();
  ASSERT_FALSE(refused);
  // The program files are in place again but the list is gone, so the folder cannot be shown to be
  // the program's own.
  const auto answer = refused.error().to_json();
  EXPECT_EQ(answer["type"], "refused");
  EXPECT_EQ(answer["reason"], "notOwnTree");
  EXPECT_NE(answer["message"].get<std::string>().find("murrelet cannot update itself here"), std::string::npos);
  EXPECT_TRUE(updates.has_staged());
  // The refusal came before any file of the old program was replaced.
  EXPECT_EQ(test_support::read_file(root() / "bin" / "murrelet"), "old program");
  fs::rename(install.path() / "list", root() / "murrelet.files");

  // Uses the package from the single download above, now after two unsuccessful attempts.
  ASSERT_TRUE(updates.install());
  EXPECT_EQ(test_support::read_file(root() / "lib" / "marker.txt"), "new");
  EXPECT_EQ(restarts, std::vector<std::string>{"an update is installed"});
  EXPECT_FALSE(updates.has_staged());
  // A successful installation uses the package up, so a second call has nothing to install.
  EXPECT_EQ(updates.install().error().type, InstallError::Type::nothing_staged);
}

// The page redraws at every message: a package of many pieces is told a few
// times a second, ending on the whole size, with and without a known size.
TEST_F(UpdatesTest, ProgressIsToldAFewTimesASecondAndEndsOnTheWholePackage) {
  // 8 << 20 is 8,388,608 bytes, which makes 128 pieces of 65,536.
  const std::string package(8 << 20, 'p');  // 128 pieces of the client's reads
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "no Content-Length" : "with Content-Length");
    Updates updates(hooks());
    publish("0.9.2", package, package);
    // Serves the package again in place of what publish() set up, this time choosing whether the
    // length is sent.
    server.serve("/pkg.tar.gz", package, 200, chunked);
    ASSERT_TRUE(updates.check().value());
    std::vector<Progress> told;
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(updates.download([&](const Progress& p) { told.push_back(p); }));
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_FALSE(told.empty());
    // One message for the first piece, one for the last and one for each full 200 ms between: a
    // download of one second may give at most 2 + 5 = 7. Measuring the time taken keeps the bound
    // right on a slow machine.
    EXPECT_LE(told.size(), 2 + static_cast<std::size_t>(took / Updates::kProgressEvery)) << "messages for " << package.size() << " bytes";
    EXPECT_EQ(told.back().downloaded, package.size());
    // Strictly rising counts also show that the end is not told twice when the last piece was
    // already reported.
    for (std::size_t i = 1; i < told.size(); ++i) EXPECT_GT(told[i].downloaded, told[i - 1].downloaded);
    // Without a Content-Length the total stays unknown in every message, including the last.
    for (const auto& p : told) EXPECT_EQ(p.total, chunked ? std::nullopt : std::optional<std::uint64_t>(package.size()));
  }
}

TEST_F(UpdatesTest, NothingNewForgetsTheEarlierReleaseAndRefusedPackagesStageNothing) {
  Updates updates(hooks());
  const std::string package = test_release::make_package("new");
  std::string tampered = package;
  // One flipped bit is enough: the signature covers the untouched package, so the served one no
  // longer matches it.
  tampered[20] ^= 1;
  publish("0.9.2", tampered, package);
  ASSERT_TRUE(updates.check().value());
  // A null callback is allowed; the download then runs without reporting progress.
  auto refused = updates.download(nullptr);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with(shell::updater::kUntrusted)) << refused.error();
  EXPECT_FALSE(updates.has_staged());
  EXPECT_EQ(test_support::read_file(root() / "bin" / "murrelet"), "old program");

  // The same version as the running one, so the check succeeds but finds nothing.
  publish("0.9.1", package, package);
  auto same = updates.check();
  ASSERT_TRUE(same);
  EXPECT_FALSE(*same);
  // The release found by the first check is forgotten, so there is nothing left to download.
  EXPECT_EQ(updates.download(nullptr).error(), "no update to download");

  Hooks unconfigured = hooks();
  // Empty settings make the build itself fail, and check() hands that error on unchanged.
  unconfigured.build_updater = [] { return shell::updater::Updater::build({}); };
  Updates none(unconfigured);
  EXPECT_EQ(none.check().error(), shell::updater::kNotConfigured);
}

}  // namespace
}  // namespace updates::imp
