#include <gtest/gtest.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "platform/minisign.h"
#include "platform/test_release.h"
#include "platform/updater.h"

namespace shell::updater {
namespace {

namespace fs = std::filesystem;
using test_release::KeyPair;

TEST(Minisign, PlainAndPrehashedSignaturesVerifyAndAnyChangeIsRefused) {
  KeyPair keys;
  ASSERT_TRUE(keys.ok()) << "minisign must be installed (scripts/deps.sh)";
  KeyPair other("other");
  const std::string data = "the package bytes";

  for (const auto& key_text : {keys.public_file(), keys.public_base64()}) {
    auto key = minisign::parse_public_key(key_text);
    ASSERT_TRUE(key) << key.error();
    for (bool legacy : {false, true}) {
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
      forged.replace(forged.find("version 1.2.3"), 13, "version 9.9.9");
      EXPECT_EQ(minisign::verify(*key, forged, data).error(), "the signature's trusted comment does not verify");
    }
  }
  auto key = minisign::parse_public_key(keys.public_file());
  auto foreign = minisign::verify(*key, other.sign(data), data);
  ASSERT_FALSE(foreign);
  EXPECT_NE(foreign.error().find("this build trusts key"), std::string::npos) << foreign.error();

  for (std::string_view bad : {"", "untrusted comment: x\n", "RWQ=", "not base64 at all"})
    EXPECT_FALSE(minisign::verify(*key, bad, data)) << bad;
  EXPECT_FALSE(minisign::parse_public_key("RWQ="));
}

TEST(UpdaterManifest, FieldsAndTheirFailures) {
  auto flat = parse_manifest(R"({"version":"v1.2.0","notes":"Fixes","pub_date":"2026-01-01T00:00:00Z",
                                 "url":"https://x/p.tar.gz","signature":"sig"})", "linux-x86_64");
  ASSERT_TRUE(flat) << flat.error();
  EXPECT_EQ(flat->version, "1.2.0");
  EXPECT_EQ(flat->notes, "Fixes");
  EXPECT_EQ(flat->url, "https://x/p.tar.gz");

  auto platforms = parse_manifest(R"({"name":"2.0.0","platforms":{"linux-x86_64":{"url":"u","signature":"s"},
                                      "windows-x86_64":{"url":"w","signature":"t"}}})", "linux-x86_64");
  ASSERT_TRUE(platforms);
  EXPECT_EQ(platforms->version, "2.0.0");
  EXPECT_EQ(platforms->url, "u");
  EXPECT_FALSE(platforms->notes);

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
  for (const char* bad : {"1.0", "1.0.0.0", "x.y.z", "1.0.0-", ""}) EXPECT_FALSE(compare_versions(bad, "1.0.0")) << bad;
}

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(keys.ok()) << "minisign must be installed (scripts/deps.sh)"; }

  Settings settings(std::string key = {}) {
    Settings s;
    s.endpoints = {server.url("/murrelet/latest.json")};
    s.public_key = key.empty() ? keys.public_base64() : key;
    s.current_version = "0.9.1";
    s.install_root = install.path() / "murrelet";
    return s;
  }
  void publish(std::string_view version, const std::string& package, const std::string& signature) {
    nlohmann::json manifest = {{"version", version},
                               {"notes", "What changed"},
                               {"platforms",
                                {{"linux-x86_64",
                                  {{"url", server.url("/pkg.tar.gz")}, {"signature", test_release::base64(signature)}}}}}};
    server.serve("/murrelet/latest.json", manifest.dump());
    server.serve("/pkg.tar.gz", package);
  }
  void install_old_tree() {
    test_support::write_file(install.path() / "murrelet" / "bin" / "murrelet", "old program");
    test_support::write_file(install.path() / "murrelet" / "lib" / "marker.txt", "old");
  }

  KeyPair keys;
  test_release::Server server;
  test_support::TempDir install{"murrelet-install"};
};

TEST_F(UpdaterTest, NotConfiguredWithoutEndpointOrKey) {
  Settings none;
  EXPECT_EQ(Updater::build(none).error(), kNotConfigured);
  auto s = settings();
  s.public_key = "garbage";
  EXPECT_NE(Updater::build(s).error().find("update key"), std::string::npos);
}

TEST_F(UpdaterTest, CheckOffersOnlyANewerRelease) {
  auto package = test_release::make_package("new");
  auto updater = Updater::build(settings());
  ASSERT_TRUE(updater) << updater.error();

  publish("0.9.2", package, keys.sign(package));
  auto newer = updater->check();
  ASSERT_TRUE(newer && *newer) << (newer ? "none" : newer.error());
  EXPECT_EQ((*newer)->version, "0.9.2");
  EXPECT_EQ((*newer)->notes, "What changed");

  for (const char* version : {"0.9.1", "0.9.0", "0.9.1-rc.1"}) {
    publish(version, package, keys.sign(package));
    auto same = updater->check();
    ASSERT_TRUE(same) << same.error();
    EXPECT_FALSE(*same) << version;
  }

  server.serve("/murrelet/latest.json", "", 204);
  auto nothing = updater->check();
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);

  server.serve("/murrelet/latest.json", "", 500);
  EXPECT_EQ(updater->check().error(), "the update endpoint answered with status 500");

  auto remote = settings();
  remote.endpoints = {"http://example.com/latest.json"};
  EXPECT_NE(Updater::build(remote)->check().error().find("not an https address"), std::string::npos);
}

TEST_F(UpdaterTest, DownloadReportsEveryPieceAndRefusesAnUntrustedPackage) {
  std::string package = test_release::make_package("new");
  package += std::string(300'000, 'x');  // arrives in several pieces
  auto updater = Updater::build(settings());
  ASSERT_TRUE(updater);

  for (bool chunked : {false, true}) {
    publish("0.9.2", package, keys.sign(package));
    if (chunked) server.serve("/pkg.tar.gz", package, 200, true);
    auto release = updater->check();
    ASSERT_TRUE(release && *release);
    std::uint64_t seen = 0;
    int pieces = 0;
    auto bytes = updater->download(**release, [&](std::size_t chunk, std::optional<std::uint64_t> total) {
      seen += chunk;
      ++pieces;
      if (chunked)
        EXPECT_FALSE(total);
      else
        EXPECT_EQ(total, package.size());
    });
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(*bytes, package);
    EXPECT_EQ(seen, package.size());
    EXPECT_GT(pieces, 1);
  }

  // A package changed after signing, and one signed by another key.
  KeyPair stranger("stranger");
  std::string tampered = package;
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
    auto refused = updater->download(**release, nullptr);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find(c.error_part), std::string::npos) << refused.error();
  }

  publish("0.9.2", package, keys.sign(package));
  server.serve("/pkg.tar.gz", "gone", 404);
  auto release = updater->check();
  EXPECT_EQ(updater->download(**release, nullptr).error(), "Download request failed with status: 404");
}

TEST_F(UpdaterTest, InstallSwapsTheWholeTreeOrLeavesTheOldOneWhole) {
  install_old_tree();
  auto updater = Updater::build(settings());
  ASSERT_TRUE(updater);
  const std::string package = test_release::make_package("new");
  Release release{"0.9.2", std::nullopt, std::nullopt, server.url("/pkg.tar.gz"), keys.sign(package)};

  // Not signed by our key, not an archive, no program inside: the old tree stays as it was.
  std::string no_program;
  {
    test_support::TempDir dir;
    test_support::write_file(dir.path() / "t" / "lib" / "x", "x");
    test_release::run(fmt::format("tar -czf {} -C {} .", test_release::quoted(dir.path() / "p.tgz"),
                                  test_release::quoted(dir.path() / "t")));
    no_program = test_support::read_file(dir.path() / "p.tgz");
  }
  KeyPair stranger("stranger");
  struct Case {
    std::string bytes;
    std::string signature;
    const char* error_part;
  } cases[] = {
      {package, stranger.sign(package), "not trusted"},
      {"not an archive", keys.sign("not an archive"), "could not be unpacked"},
      {no_program, keys.sign(no_program), "holds no program"},
  };
  for (const auto& c : cases) {
    Release r = release;
    r.signature = c.signature;
    auto failed = updater->install(r, c.bytes);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find(c.error_part), std::string::npos) << failed.error();
    EXPECT_EQ(test_support::read_file(install.path() / "murrelet" / "bin" / "murrelet"), "old program");
    EXPECT_EQ(test_support::read_file(install.path() / "murrelet" / "lib" / "marker.txt"), "old");
  }

  auto installed = updater->install(release, package);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(test_support::read_file(install.path() / "murrelet" / "lib" / "marker.txt"), "new");
  EXPECT_EQ(test_support::read_file(install.path() / "murrelet" / "bin" / "murrelet"), "#!/bin/sh\necho new\n");
  // Nothing of the work is left beside the tree.
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator(install.path())) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"murrelet"});
}

}  // namespace
}  // namespace shell::updater
