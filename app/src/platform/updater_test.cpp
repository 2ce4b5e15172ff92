/*
 * Exercises the updater from signature check to swapped folder, with real minisign key pairs, a
 * local HTTP server and temporary folders. The first tests call the parsing and comparing
 * functions directly. UpdaterTest adds a server and settings for version 0.9.1: a test publishes a
 * manifest and package, then runs check() and download() against them. InstalledPrefix builds on
 * it with a laid-out prefix and calls install() directly, comparing snapshots of every file before
 * and after. The last tests cover the unpacked size read from a package and a disk too small for
 * the new tree.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "platform/log_capture.h"
#include "platform/minisign.h"
#include "platform/test_release.h"
#include "platform/updater.h"

namespace shell::updater {
namespace {

namespace fs = std::filesystem;
using test_release::KeyPair;

// Signs with the minisign tool and verifies with the program's own code, for both key texts and
// both signature kinds, so the two have to agree on the format.
TEST(Minisign, PlainAndPrehashedSignaturesVerifyAndAnyChangeIsRefused) {
  KeyPair keys;
  ASSERT_TRUE(keys.ok()) << "minisign must be installed (scripts/deps.sh)";
  KeyPair other("other");
  const std::string data = "the package bytes";

  for (const auto& key_text : {keys.public_file(), keys.public_base64()}) {
    auto key = minisign::parse_public_key(key_text);
    ASSERT_TRUE(key) << key.error();
    for (bool legacy : {false, true}) {
      // The third argument is the trusted comment, a text that is signed too; verify() gives it
      // back on success, which is how the test sees that it was read.
      auto sig = keys.sign(data, legacy, "version 1.2.3");
      auto parsed = minisign::parse_signature(sig);
      ASSERT_TRUE(parsed) << parsed.error();
      EXPECT_EQ(parsed->prehashed, !legacy);
      auto ok = minisign::verify(*key, sig, data);
      ASSERT_TRUE(ok) << ok.error();
      EXPECT_EQ(*ok, "version 1.2.3");
      EXPECT_TRUE(minisign::verify(*key, test_release::base64(sig), data)) << "manifest form";

      EXPECT_EQ(minisign::verify(*key, sig, data + "!").error(), "the signature does not match the package");
      // A trusted comment changed after signing.
      std::string forged = sig;
      // The new comment has the same 13 characters' length, so the layout of the signature stays
      // the same. The signature over the data still matches, and the refusal has to come from the
      // one over the comment.
      forged.replace(forged.find("version 1.2.3"), 13, "version 9.9.9");
      EXPECT_EQ(minisign::verify(*key, forged, data).error(), "the signature's trusted comment does not verify");
    }
  }
  auto key = minisign::parse_public_key(keys.public_file());
  // The signature is sound but made by another key. The error must name the key this build trusts,
  // so that it can be told from a damaged package.
  auto foreign = minisign::verify(*key, other.sign(data), data);
  ASSERT_FALSE(foreign);
  EXPECT_NE(foreign.error().find("this build trusts key"), std::string::npos) << foreign.error();

  // Texts that are no signature: empty, a comment line alone, base64 that is too short, and no
  // base64. Each must come back as an error.
  for (std::string_view bad : {"", "untrusted comment: x\n", "RWQ=", "not base64 at all"})
    EXPECT_FALSE(minisign::verify(*key, bad, data)) << bad;
  EXPECT_FALSE(minisign::parse_public_key("RWQ="));
}

// Covers both shapes of a manifest: fields at the top level, and fields under the entry of a
// platform.
TEST(UpdaterManifest, FieldsAndTheirFailures) {
  auto flat = parse_manifest(R"({"version":"v1.2.0","notes":"Fixes","pub_date":"2026-01-01T00:00:00Z",
                                 "url":"https://x/p.tar.gz","signature":"sig"})", "linux-x86_64");
  ASSERT_TRUE(flat) << flat.error();
  // The manifest said "v1.2.0"; the v is dropped when it is read.
  EXPECT_EQ(flat->version, "1.2.0");
  EXPECT_EQ(flat->notes, "Fixes");
  EXPECT_EQ(flat->url, "https://x/p.tar.gz");

  // "name" stands in for the missing "version", and of the two entries the one for the asked
  // target is used, so the address is "u" and not "w". The absent notes stay none instead of
  // becoming an empty text.
  auto platforms = parse_manifest(R"({"name":"2.0.0","platforms":{"linux-x86_64":{"url":"u","signature":"s"},
                                      "windows-x86_64":{"url":"w","signature":"t"}}})", "linux-x86_64");
  ASSERT_TRUE(platforms);
  EXPECT_EQ(platforms->version, "2.0.0");
  EXPECT_EQ(platforms->url, "u");
  EXPECT_FALSE(platforms->notes);

  // The first three bodies each leave out one needed field. In the fourth the platforms object
  // lacks the target, and "[1]" is valid JSON but not an object. The texts are compared whole, so
  // rewording one in parse_manifest fails here.
  struct Case {
    const char* body;
    const char* error;
  } cases[] = {
      {R"({"version":"1.0.0","signature":"s"})", "the `url` field was not set on the updater response"},
      {R"({"version":"1.0.0","url":"u"})", "the `signature` field was not set on the updater response"},
      {R"({"url":"u","signature":"s"})", "the `version` field was not set on the updater response"},
      {R"({"version":"1.0.0","platforms":{"darwin-aarch64":{"url":"u","signature":"s"}}})",
       "the platform `linux-x86_64` was not found on the response `platforms` object"},
      {"[1]", "the update manifest is not a JSON object"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_manifest(c.body, "linux-x86_64").error(), c.error) << c.body;
}

// Each pair isolates one rule: 10 ranks above 9 as a number, a pre-release below its release, a
// longer pre-release above its own beginning, 2 below 10, words above numbers, and a leading v or
// build part changes nothing.
TEST(UpdaterVersions, SemanticVersionOrder) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"0.9.2", "0.9.1", 1},   {"0.9.1", "0.9.1", 0},        {"0.10.0", "0.9.9", 1},
      {"1.0.0-rc.1", "1.0.0", -1}, {"1.0.0-alpha", "1.0.0-alpha.1", -1}, {"1.0.0-2", "1.0.0-10", -1},
      {"1.0.0-beta", "1.0.0-2", 1}, {"v1.0.0", "1.0.0+build.5", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
  // Too few numbers, too many, no digits, an empty pre-release and an empty text must give none; a
  // zero here would be taken as "same version".
  for (const char* bad : {"1.0", "1.0.0.0", "x.y.z", "1.0.0-", ""}) EXPECT_FALSE(compare_versions(bad, "1.0.0")) << bad;
}

// Gives each test its own keys, server, log capture and folders, so that no test sees what another
// one published or left on disk.
class UpdaterTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so a missing minisign tool shows as
  // this one message and not as a row of signature errors.
  void SetUp() override { ASSERT_TRUE(keys.ok()) << "minisign must be installed (scripts/deps.sh)"; }

  // The running version is 0.9.1, which makes the 0.9.2 that most tests publish an update. Tests
  // change the returned copy before they pass it to build(). The install folder is only named
  // here, not created.
  Settings settings(std::string key = {}) {
    Settings s;
    s.endpoints = {server.url("/murrelet/latest.json")};
    s.public_key = key.empty() ? keys.public_base64() : key;
    s.current_version = "0.9.1";
    s.install_root = install.path() / "murrelet";
    s.download_dir = downloads.path();
    return s;
  }
  // Serves a manifest and the package it points to. The signature is passed separately, so a test
  // can publish one that does not belong to the package. A test that wants another answer for the
  // package must call serve() after this, or this call would replace it.
  void publish(std::string_view version, const std::string& package, const std::string& signature) {
    nlohmann::json manifest = {{"version", version},
                               {"notes", "What changed"},
                               {"platforms",
                                {{"linux-x86_64",
                                  {{"url", server.url("/pkg.tar.gz")}, {"signature", test_release::base64(signature)}}}}}};
    server.serve("/murrelet/latest.json", manifest.dump());
    server.serve("/pkg.tar.gz", package);
  }

  KeyPair keys;
  test_release::Server server;
  test_support::LogCapture log;
  test_support::TempDir install{"murrelet-install"};
  test_support::TempDir downloads{"murrelet-downloads"};
};

// Empty settings get the fixed text. A key that cannot be read is a different mistake and must get
// a different message, although both stop build().
TEST_F(UpdaterTest, NotConfiguredWithoutEndpointOrKey) {
  Settings none;
  EXPECT_EQ(Updater::build(none).error(), kNotConfigured);
  auto s = settings();
  s.public_key = "garbage";
  EXPECT_NE(Updater::build(s).error().find("update key"), std::string::npos);
}

// One updater serves the whole test: check() fetches the manifest anew on each call, so changing
// what the server answers is enough to change the result.
TEST_F(UpdaterTest, CheckOffersOnlyANewerRelease) {
  auto package = test_release::make_package("new");
  auto updater = Updater::build(settings());
  ASSERT_TRUE(updater) << updater.error();

  publish("0.9.2", package, keys.sign(package));
  auto newer = updater->check();
  // Two things are tested: that the check succeeded and that it holds a release. The message tells
  // the two failures apart.
  ASSERT_TRUE(newer && *newer) << (newer ? "none" : newer.error());
  EXPECT_EQ((*newer)->version, "0.9.2");
  EXPECT_EQ((*newer)->notes, "What changed");

  // The same version, an older one, and a pre-release of the running version, which ranks below
  // it. None is offered, and none is an error.
  for (const char* version : {"0.9.1", "0.9.0", "0.9.1-rc.1"}) {
    publish(version, package, keys.sign(package));
    auto same = updater->check();
    ASSERT_TRUE(same) << same.error();
    EXPECT_FALSE(*same) << version;
  }

  // With 204 there is no body to read, so an empty one must not be reported as a broken manifest.
  server.serve("/murrelet/latest.json", "", 204);
  auto nothing = updater->check();
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);

  server.serve("/murrelet/latest.json", "", 500);
  EXPECT_EQ(updater->check().error(), "the update endpoint answered with status 500");

  // build() accepts the plain HTTP address; check() is what refuses it, before a request is made,
  // so the test needs no network.
  auto remote = settings();
  remote.endpoints = {"http://example.com/latest.json"};
  EXPECT_NE(Updater::build(remote)->check().error().find("not an https address"), std::string::npos);
}

// A manifest that never ends, or ends too slowly, fails the check instead of
// holding its memory or its thread.
TEST_F(UpdaterTest, AManifestTooLargeOrTooSlowFailsTheCheck) {
  // The server is set up by a function that runs inside the loop, because all cases use the same
  // path and each must replace the one before it.
  struct Case {
    const char* name;
    std::function<void()> serve;
    std::string error;
  };
  // The endless body comes in pieces of 64 KiB: sixteen make exactly 1048576 bytes, which is still
  // allowed, and the next byte is too many. The second case is one byte over and announces it. The
  // third sends a byte each 50 ms, about ten in the time allowed, so only the time-out can end it.
  const std::vector<Case> cases = {
      {"endless", [&] { server.serve_endless("/murrelet/latest.json", std::string(64 * 1024, ' ')); },
       "the update manifest is larger than 1048576 bytes"},
      {"large with its length", [&] { server.serve("/murrelet/latest.json", std::string((1 << 20) + 1, ' ')); },
       "the update manifest is larger than 1048576 bytes"},
      {"a byte at a time", [&] { server.serve_endless("/murrelet/latest.json", " ", std::chrono::milliseconds(50)); },
       "the request took longer than 500 ms"},
  };
  auto s = settings();
  // Half a second in place of the usual minute keeps the slow case short; the number appears again
  // in the expected message.
  s.manifest_timeout = std::chrono::milliseconds(500);
  auto updater = Updater::build(s);
  ASSERT_TRUE(updater) << updater.error();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.serve();
    auto checked = updater->check();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), c.error);
  }
  // A manifest of its ordinary size still reads.
  auto package = test_release::make_package("new");
  publish("0.9.2", package, keys.sign(package));
  auto newer = updater->check();
  ASSERT_TRUE(newer && *newer) << (newer ? "none" : newer.error());
}

// Follows a package from the server to the disk: the pieces reported, the bytes kept, and the
// refusals for a bad signature, too large a size and a bad status.
TEST_F(UpdaterTest, DownloadReportsEveryPieceAndRefusesAnUntrustedPackage) {
  // The added bytes make the file no proper archive, which does not matter here: download() checks
  // the signature over the bytes and does not unpack them.
  std::string package = test_release::make_package("new");
  package += std::string(300'000, 'x');  // arrives in several pieces
  auto updater = Updater::build(settings());
  ASSERT_TRUE(updater);

  // Once with a Content-Length and once in chunked form without one. In the second the callback
  // must get no total, while everything else stays the same.
  for (bool chunked : {false, true}) {
    publish("0.9.2", package, keys.sign(package));
    if (chunked) server.serve("/pkg.tar.gz", package, 200, true);
    auto release = updater->check();
    ASSERT_TRUE(release && *release);
    std::uint64_t seen = 0;
    int pieces = 0;
    auto downloaded = updater->download(**release, [&](std::size_t chunk, std::optional<std::uint64_t> total) {
      seen += chunk;
      ++pieces;
      if (chunked)
        EXPECT_FALSE(total);
      else
        EXPECT_EQ(total, package.size());
    });
    ASSERT_TRUE(downloaded) << downloaded.error();
    EXPECT_EQ(downloaded->view()->bytes(), package);
    // Kept on disk in a file without a name: nothing to find or leave behind.
    EXPECT_TRUE(fs::is_empty(downloads.path()));
    EXPECT_EQ(seen, package.size());
    // More than one call shows that progress is reported while the package arrives and not once at
    // its end.
    EXPECT_GT(pieces, 1);
  }

  // A package changed after signing, and one signed by another key.
  KeyPair stranger("stranger");
  std::string tampered = package;
  // Flips a single bit and keeps the length, so no size check can notice the change and only the
  // signature can.
  tampered[10] ^= 1;
  struct Case {
    std::string served;
    std::string signature;
    const char* error_part;
  } cases[] = {
      {tampered, keys.sign(package), "the signature does not match the package"},
      {package, stranger.sign(package), "this build trusts key"},
  };
  for (const auto& c : cases) {
    publish("0.9.2", c.served, c.signature);
    auto release = updater->check();
    ASSERT_TRUE(release && *release);
    // Passes no callback, which download() must accept; the check for an empty one is tested along
    // the way.
    auto refused = updater->download(**release, nullptr);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with(kUntrusted)) << refused.error();
    EXPECT_NE(refused.error().find(c.error_part), std::string::npos) << refused.error();
    EXPECT_TRUE(log.has(logging::Level::warn, "update 0.9.2: the package could not be trusted, not installed"));
  }

  // A package past the bound is refused as it arrives, whether its size is announced or not.
  auto bounded = settings();
  // One byte less than the package has. With the length announced, the refusal comes before the
  // first piece; without it, when the piece that passes the limit arrives.
  bounded.max_package_bytes = package.size() - 1;
  auto small = Updater::build(bounded);
  for (bool chunked : {false, true}) {
    publish("0.9.2", package, keys.sign(package));
    if (chunked) server.serve("/pkg.tar.gz", package, 200, true);
    auto release = small->check();
    ASSERT_TRUE(release && *release);
    std::uint64_t seen = 0;
    auto refused = small->download(**release, [&](std::size_t chunk, auto) { seen += chunk; });
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("larger than"), std::string::npos) << refused.error();
    // The limit is tested before a piece is stored and reported, so the reported sum cannot pass
    // it even in the chunked case.
    EXPECT_LE(seen, bounded.max_package_bytes);
  }

  publish("0.9.2", package, keys.sign(package));
  // Replaces only the package's answer. The manifest still offers the release, so the failure
  // appears in download() and not in check().
  server.serve("/pkg.tar.gz", "gone", 404);
  auto release = updater->check();
  EXPECT_EQ(updater->download(**release, nullptr).error(), "Download request failed with status: 404");
}

// A prefix as a user's ~/.local: other programs' files, murrelet's data, and
// murrelet in its own folder lib/murrelet with bin/murrelet a link into it.
class InstalledPrefix : public UpdaterTest {
 protected:
  static fs::path own_folder(const fs::path& prefix) { return prefix / "lib" / "murrelet"; }
  // The other program, the library and the data under share/ are there to be found unchanged
  // afterwards. The program's own folder holds exactly the two files on its list, plus the list
  // itself.
  static void lay_out(const fs::path& prefix) {
    test_support::write_file(prefix / "bin" / "other-tool", "another program");
    test_support::write_file(prefix / "lib" / "libother.so.1", "another library");
    test_support::write_file(prefix / "share" / "dev.murrelet.app" / "settings.json", "{\"theme\":\"dark\"}");
    test_support::write_file(prefix / "share" / "dev.murrelet.app" / "recordings" / "r1.pcm", std::string(4096, '\x01'));
    test_support::write_file(own_folder(prefix) / "bin" / "murrelet", "old program");
    test_support::write_file(own_folder(prefix) / "lib" / "marker.txt", "old");
    test_support::write_file(own_folder(prefix) / "murrelet.files", test_release::file_list({"bin/murrelet", "lib/marker.txt"}));
    // The link's target is relative and goes by name through lib/murrelet, so once another folder
    // stands under that name the link leads into it without being touched.
    fs::create_symlink("../lib/murrelet/bin/murrelet", prefix / "bin" / "murrelet");
  }
  // Every file and link under `dir`, with its bytes or its target.
  static std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
      const auto rel = it->path().lexically_relative(dir).generic_string();
      // Links are tested first because is_regular_file() follows them: bin/murrelet would
      // otherwise be recorded with the program's bytes, and a link replaced by a copy would go
      // unnoticed.
      if (it->is_symlink())
        out[rel] = "-> " + fs::read_symlink(it->path()).string();
      else if (it->is_regular_file())
        out[rel] = test_support::read_file(it->path());
      else if (it->is_directory())
        out[rel + "/"] = "";
    }
    return out;
  }
  // Drops the entries whose path starts with `folder`. The slash at the end of "lib/murrelet/"
  // matters: without it, neighbours whose names merely begin the same way would be left out of the
  // comparison too.
  static std::map<std::string, std::string> outside(std::map<std::string, std::string> files, std::string_view folder) {
    std::erase_if(files, [&](const auto& f) { return f.first.starts_with(folder); });
    return files;
  }
  // Calls install() without a server or a download, so broken packages can reach it. With no
  // signature given, the bytes are signed by the build's key, whatever they are; such a package
  // passes the signature check and has to be stopped by a later one.
  std::expected<void, InstallProblem> install_at(const fs::path& root, const std::string& bytes, std::string signature = {}) {
    auto s = settings();
    s.install_root = root;
    Release release{"0.9.2", std::nullopt, std::nullopt, server.url("/pkg.tar.gz"),
                    signature.empty() ? keys.sign(bytes) : signature};
    auto package = Package::from_bytes(downloads.path(), bytes);
    if (!package) return std::unexpected(InstallProblem{InstallProblem::Kind::failed, package.error()});
    return Updater::build(s)->install(release, *package);
  }
};

TEST_F(InstalledPrefix, AnUpdateReplacesOnlyTheProgramsOwnFolder) {
  const fs::path prefix = install.path() / "local";
  lay_out(prefix);
  // A name near the work folders' form that is not theirs is left alone.
  test_support::write_file(prefix / "lib" / ".murrelet.update-someone" / "kept", "kept");
  // Taken after the similar-looking folder was written and before the leftover of a crash is.
  // Comparing with it later therefore demands that the first is kept and the second is gone.
  const auto before = snapshot(prefix);
  // What an installation cut off by a crash left behind goes.
  test_support::write_file(prefix / "lib" / ".murrelet.update-Ab12Cd" / "tree" / "bin" / "murrelet", "half");

  auto installed = install_at(own_folder(prefix), test_release::make_package("new"));
  ASSERT_TRUE(installed) << installed.error().message;

  const auto after = snapshot(prefix);
  EXPECT_EQ(outside(after, "lib/murrelet/"), outside(before, "lib/murrelet/"));
  // Read through the link in bin/, which the update did not write, so this also shows that the way
  // the user starts the program still works.
  EXPECT_EQ(test_support::read_file(prefix / "bin" / "murrelet"), "#!/bin/sh\necho new\n") << "the link leads to the new program";
  EXPECT_EQ(test_support::read_file(own_folder(prefix) / "lib" / "marker.txt"), "new");
  // Nothing of the work is left beside the folder.
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator(prefix / "lib")) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  // The whole list of names is compared, so any work folder or kept copy of the old tree would
  // fail the test, under whatever name.
  EXPECT_EQ(left, (std::vector<std::string>{".murrelet.update-someone", "libother.so.1", "murrelet"}));

  // The installed folder is of the same form: the next update recognises it.
  EXPECT_TRUE(recognise_tree(own_folder(prefix)));
}

// Each case changes a good layout in one way and states the expected kind and a part of the
// message. The package itself is good and rightly signed, so the refusal can only come from the
// state of the folder.
TEST_F(InstalledPrefix, AFolderNotProvablyItsOwnIsRefusedAndKeptByteForByte) {
  using Kind = InstallProblem::Kind;
  struct Case {
    const char* name;
    // Changes the laid-out prefix; answers the folder above the program's bin/.
    std::function<fs::path(const fs::path& prefix)> arrange;
    Kind kind;
    const char* says;
  } cases[] = {
      // The program unpacked straight into the prefix, beside everything else.
      {"the prefix itself",
       [](const fs::path& prefix) {
         // The link is removed first so that a real file stands at bin/murrelet and not a link
         // into lib/murrelet. The prefix then looks like an unpacked program that has no list.
         fs::remove(prefix / "bin" / "murrelet");
         test_support::write_file(prefix / "bin" / "murrelet", "old program");
         return prefix;
       },
       Kind::not_own_tree, "has no list of murrelet's own files"},
      {"no list",
       [](const fs::path& prefix) {
         fs::remove(own_folder(prefix) / "murrelet.files");
         return own_folder(prefix);
       },
       Kind::not_own_tree, "was not installed from a murrelet release package"},
      {"a list of another form",
       [](const fs::path& prefix) {
         // Names the program but lacks the header line, so the list must be refused for its form
         // although its one path is right.
         test_support::write_file(own_folder(prefix) / "murrelet.files", "bin/murrelet\n");
         return own_folder(prefix);
       },
       Kind::not_own_tree, "cannot be read"},
      {"a list reaching outside",
       [](const fs::path& prefix) {
         // The path would lead out of the folder to the user's data in share/. The whole list is
         // refused, not just this entry.
         test_support::write_file(own_folder(prefix) / "murrelet.files", test_release::file_list({"bin/murrelet", "../../share"}));
         return own_folder(prefix);
       },
       Kind::not_own_tree, "not a path inside the folder"},
      {"a file that is not the program's",
       [](const fs::path& prefix) {
         test_support::write_file(own_folder(prefix) / "lib" / "my-notes.txt", "mine");
         return own_folder(prefix);
       },
       Kind::shared_tree, "also holds lib/my-notes.txt"},
      {"a folder that is not the program's",
       [](const fs::path& prefix) {
         // An empty folder is enough: it holds no file that could be missing from the list, yet
         // replacing the tree would remove it.
         fs::create_directories(own_folder(prefix) / "plugins");
         return own_folder(prefix);
       },
       Kind::shared_tree, "also holds plugins/"},
      {"another user's folder",
       [](const fs::path& prefix) {
         // Root may write anywhere, so ownership tells; others are stopped by the rights.
         if (::geteuid() == 0)
           EXPECT_EQ(::chown(own_folder(prefix).c_str(), 4242, 4242), 0);
         else
           fs::permissions(prefix / "lib", fs::perms::owner_read | fs::perms::owner_exec);
         return own_folder(prefix);
       },
       Kind::read_only, "may not replace"},
  };
  const std::string package = test_release::make_package("new");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a prefix of its own, named after it, so one arrangement cannot influence the
    // next.
    const fs::path prefix = install.path() / c.name;
    lay_out(prefix);
    const fs::path root = c.arrange(prefix);
    // Taken after arrange(), since the changed layout is what must survive. A snapshot holds
    // names, bytes and link targets but no rights, so the change of rights in the last case does
    // not disturb the comparison.
    const auto before = snapshot(prefix);
    auto refused = install_at(root, package);
    // Gives back the right to write in lib/, which one case takes away; without it the entries
    // there could not be deleted afterwards. For the other cases it does no harm.
    fs::permissions(prefix / "lib", fs::perms::owner_all);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, c.kind);
    EXPECT_NE(refused.error().message.find(c.says), std::string::npos) << refused.error().message;
    EXPECT_NE(refused.error().message.find("murrelet cannot update itself here"), std::string::npos);
    EXPECT_EQ(snapshot(prefix), before);
  }
}

// All cases run against one prefix and one snapshot, which works because each of them must leave
// everything as it was; a case that changed something would fail its own comparison.
TEST_F(InstalledPrefix, AFailedInstallationLeavesTheOldProgramWhole) {
  const fs::path prefix = install.path() / "local";
  lay_out(prefix);
  const auto before = snapshot(prefix);
  const std::string good = test_release::make_package("new");
  KeyPair stranger("stranger");
  // Apart from the first, the packages carry a valid signature, so they get as far as the
  // unpacking and the checks of the new tree. In the last one the list names bin/murrelet but the
  // archive does not hold it: the list alone is well formed, and only a look at the files shows
  // that the program is missing.
  struct Case {
    const char* name;
    std::string bytes;
    std::string signature;  // empty: signed by the build's key
    const char* error_part;
  } cases[] = {
      {"signed by another key", good, stranger.sign(good), "could not be trusted and was not installed"},
      {"not an archive", "not an archive", "", "could not be unpacked (tar: gzip: stdin: not in gzip format"},
      {"cut short", good.substr(0, good.size() / 2), "", "could not be unpacked"},
      {"no list of files", test_release::pack_tree({{"bin/murrelet", "#!/bin/sh\n"}}, ""), "", "holds no list of its files"},
      {"a file its list leaves out",
       test_release::pack_tree({{"bin/murrelet", "#!/bin/sh\n"}, {"lib/extra.so", "x"}}, test_release::file_list({"bin/murrelet"})), "",
       "which its list of files does not name"},
      {"no program",
       test_release::pack_tree({{"lib/x.so", "x"}}, "murrelet files 1\nlib/x.so\nbin/murrelet\n"), "", "holds no program"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto failed = install_at(own_folder(prefix), c.bytes, c.signature);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, InstallProblem::Kind::failed);
    EXPECT_NE(failed.error().message.find(c.error_part), std::string::npos) << failed.error().message;
    // The snapshot covers lib/ as well, so an unpacked tree left beside the folder after the
    // failure would show here.
    EXPECT_EQ(snapshot(prefix), before);
  }
}

// Tests unpacked_bytes() on files of known content. Random bytes hardly compress and zeros
// compress extremely well, so the length must be accepted both near the package's own size and far
// above it.
TEST(UpdatePackage, WhatItUnpacksToIsReadOnlyFromAWholePackage) {
  std::string noise(256 * 1024, '\0');
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(3);
  for (auto& c : noise) c = static_cast<char>(random());
  const std::string whole = test_release::pack_tree({{"bin/murrelet", "#!/bin/sh\n"}, {"lib/noise.so", noise}},
                                                    test_release::file_list({"bin/murrelet", "lib/noise.so"}));
  const std::string zeros = test_release::pack_tree({{"bin/murrelet", std::string(8 * 1024 * 1024, '\0')}},
                                                    test_release::file_list({"bin/murrelet"}));
  // Cut short, a package ends in bytes of its middle: read as a length they would ask for gigabytes.
  std::string cut = whole.substr(0, whole.size() / 2);
  // The last four bytes of a gzip file hold the length, lowest byte first. These read as
  // 4294967280, nearly 4 GiB, for a package of some 130 KiB. They are written in because the bytes
  // that happen to stand at the cut could look like a believable length.
  cut.replace(cut.size() - 4, 4, "\xf0\xff\xff\xff");
  // The expected values are ranges, since the length is that of the whole tar: the files plus
  // headers, the list and padding. For 256 KiB of noise it must lie between 256 and 300 KiB.
  struct Case {
    const char* name;
    std::string bytes;
    std::function<bool(std::optional<std::uint64_t>)> expected;
  } cases[] = {
      {"whole, of noise", whole, [](auto n) { return n && *n > 256 * 1024 && *n < 300 * 1024; }},
      {"whole, packed hard", zeros, [](auto n) { return n && *n > 8 * 1024 * 1024; }},
      {"cut short", cut, [](auto n) { return !n; }},
      {"too short to be gzip", "abc", [](auto n) { return !n; }},
  };
  test_support::TempDir dir{"murrelet-package-size"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir.path() / "package.tar.gz";
    test_support::write_file(path, c.bytes);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const auto got = unpacked_bytes(fd);
    ::close(fd);
    EXPECT_TRUE(c.expected(got)) << (got ? std::to_string(*got) : "none");
  }
}

TEST_F(InstalledPrefix, AFullDiskLeavesTheOldProgramWhole) {
  // A real file system with little room, so the failure comes from the disk itself. Where it
  // cannot be mounted the test is skipped and not failed.
  test_support::SmallDisk disk(512);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small disk needs the right to (root)";
  // Only the prefix lies on the small disk. install_at() keeps the package in the downloads
  // folder, so it is the new tree beside the old one that does not fit.
  const fs::path prefix = disk.path() / "local";
  lay_out(prefix);
  const auto before = snapshot(prefix);
  // Bytes that do not compress, more than the disk holds.
  std::string noise(1024 * 1024, '\0');
  std::mt19937 random(7);
  // Random bytes leave the package about as large as the tree; the seed is fixed, so the needed
  // size in the message is the same on every run.
  for (auto& c : noise) c = static_cast<char>(random());
  const std::string package = test_release::pack_tree({{"bin/murrelet", "#!/bin/sh\n"}, {"lib/big.so", noise}},
                                                      test_release::file_list({"bin/murrelet", "lib/big.so"}));
  auto failed = install_at(own_folder(prefix), package);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, InstallProblem::Kind::failed);
  // Said as a full disk, with how much the update needs, never as the unpacker's words.
  const std::string& said = failed.error().message;
  EXPECT_EQ(said.find("tar"), std::string::npos) << said;
  // The text is matched up to the amount that is free, which depends on the file system and is not
  // fixed by the test.
  EXPECT_NE(said.find("not enough free space on the disk that holds " + (prefix / "lib").string() + ": the update needs 1.1 MB and "),
            std::string::npos) << said;
  EXPECT_NE(said.find("Free up "), std::string::npos) << said;
  EXPECT_TRUE(failed.error().disk_full);
  EXPECT_EQ(snapshot(prefix), before);
  // Names the two entries that belong in lib/, so a half-unpacked tree, which would go on filling
  // the disk, is found.
  auto left = disk.names(prefix / "lib");
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"libother.so.1", "murrelet"}));

}

}  // namespace
}  // namespace shell::updater
