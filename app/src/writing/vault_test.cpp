// The key vault on real files: round trips, modes, tampering, keys that are
// missing or bad, files that are kept rather than destroyed, and the log.
#include <sodium.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "testing/files.h"
#include "platform/log_capture.h"
#include "writing/vault.h"

namespace {

namespace fs = std::filesystem;
namespace vault = secrets::vault;
using test_support::read_file;
using test_support::write_file;

// The mask drops the file type bits so the result compares with 0600. If stat fails the zeroed
// struct gives 0, which does not match.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// Matches by prefix because the rest of the name is a time stamp the test cannot know. Directory
// order is unspecified, so callers check the count before using an entry.
std::vector<std::string> kept_files(const fs::path& dir, std::string_view prefix) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) {
    auto name = e.path().filename().string();
    if (name.starts_with(prefix)) out.push_back(name);
  }
  return out;
}

// Covers the normal life of a vault: first store, second id, repeated store, a decryption by hand,
// and forget.
TEST(Vault, RoundTripWithPrivateFilesAndAFreshNonceEachWrite) {
  test_support::TempDir dir;
  // This directory does not exist yet, so the first read must give an empty map and the first
  // store must create it.
  const fs::path data = dir.path() / "data";
  test_support::LogCapture log;
  EXPECT_TRUE(vault::read_all(data).empty());
  ASSERT_TRUE(vault::store(data, "openai", "sk-one"));
  EXPECT_EQ(mode_of(data / "secrets.key"), 0600u);
  EXPECT_EQ(mode_of(data / "secrets.vault"), 0600u);
  // 32 bytes take 11 groups of four characters, 44 in all, so the file has no line break at its
  // end.
  EXPECT_EQ(read_file(data / "secrets.key").size(), 44u);
  ASSERT_TRUE(vault::store(data, "anthropic", "sk-two"));
  const std::string first = read_file(data / "secrets.vault");
  // The same id and key again leave the map unchanged, so a difference in the file can only come
  // from the sealing.
  ASSERT_TRUE(vault::store(data, "anthropic", "sk-two"));
  EXPECT_NE(read_file(data / "secrets.vault"), first) << "every write draws a new nonce";
  EXPECT_EQ(vault::read_all(data), (vault::Map{{"anthropic", "sk-two"}, {"openai", "sk-one"}}));
  EXPECT_EQ(vault::read(data, "openai"), "sk-one");

  // The sealed text is the sorted compact map.
  auto key = vault::read_key_file(data / "secrets.key");
  ASSERT_TRUE(key);
  auto blob = *vault::base64_decode(read_file(data / "secrets.vault"));
  // 40 is the 24-byte nonce plus the 16-byte tag. The test calls the cipher directly instead of
  // open_sealed, so it pins the layout on disk and not just that the two functions agree.
  std::string plain(blob.size() - 40, '\0');
  unsigned long long n = 0;
  ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_decrypt(
                reinterpret_cast<unsigned char*>(plain.data()), &n, nullptr,
                reinterpret_cast<const unsigned char*>(blob.data()) + 24, blob.size() - 24, nullptr, 0,
                reinterpret_cast<const unsigned char*>(blob.data()), key->data()),
            0);
  EXPECT_EQ(plain, R"({"anthropic":"sk-two","openai":"sk-one"})");

  ASSERT_TRUE(vault::forget(data, "openai"));
  const auto before = read_file(data / "secrets.vault");
  // An id that was never stored succeeds as well, and the unchanged bytes prove that the vault was
  // not sealed again.
  ASSERT_TRUE(vault::forget(data, "never-stored"));
  EXPECT_EQ(read_file(data / "secrets.vault"), before) << "forgetting nothing writes nothing";
  EXPECT_EQ(vault::read_all(data), (vault::Map{{"anthropic", "sk-two"}}));

  // The capture has run since before the first store, so this covers the messages of every step
  // above.
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.message.find("sk-one"), std::string::npos);
    EXPECT_EQ(line.message.find("sk-two"), std::string::npos);
  }
}

TEST(Vault, TamperingReadsAsEmptyWithAWarningAndTheOldVaultIsKept) {
  test_support::TempDir dir;
  const fs::path data = dir.path();
  ASSERT_TRUE(vault::store(data, "openai", "sk-secret-123"));
  auto blob = *vault::base64_decode(read_file(data / "secrets.vault"));
  // Byte 30 lies past the 24-byte nonce, in the ciphertext. One flipped bit still encodes as good
  // base64, so the failure comes from the tag and not from decoding.
  blob[30] ^= 1;
  write_file(data / "secrets.vault", vault::base64_encode(blob));
  const std::string tampered = read_file(data / "secrets.vault");

  test_support::LogCapture log;
  EXPECT_TRUE(vault::read_all(data).empty());
  EXPECT_TRUE(log.has(logging::Level::warn, "secrets.vault will not decrypt; treating it as empty"));

  // The key file is intact and is used again; only the vault is moved aside, and the new one
  // starts with this single entry.
  ASSERT_TRUE(vault::store(data, "xai", "sk-x"));
  EXPECT_EQ(vault::read_all(data), (vault::Map{{"xai", "sk-x"}}));
  auto kept = kept_files(data, "secrets.vault.unreadable-");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_file(data / kept[0]), tampered) << "the unreadable vault is kept as it was";
  EXPECT_TRUE(log.has(logging::Level::warn, "secrets.vault could not be read; kept as " + kept[0]));
}

// Each case spoils only the key file, then checks that a store starts afresh while the old vault
// survives byte for byte under another name.
TEST(Vault, ABadOrMissingKeyFileNeverDestroysTheOtherKeys) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
    // True when the file is there but does not parse; such a file is also kept aside, which the
    // last check of the loop counts. A file that is gone leaves nothing to warn about or keep.
    bool warns_about_key;
  };
  const Case cases[] = {
      {"key of 31 bytes", [](const fs::path& d) { write_file(d / "secrets.key", vault::base64_encode(std::string(31, 'k'))); }, true},
      {"key not base64", [](const fs::path& d) { write_file(d / "secrets.key", "not base64 at all!"); }, true},
      {"key file gone", [](const fs::path& d) { fs::remove(d / "secrets.key"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir;
    const fs::path data = dir.path();
    ASSERT_TRUE(vault::store(data, "openai", "sk-old"));
    const std::string old_vault = read_file(data / "secrets.vault");
    c.damage(data);
    test_support::LogCapture log;
    EXPECT_TRUE(vault::read_all(data).empty());
    // load stops at the key file before it tries the cipher, so this message cannot appear.
    EXPECT_FALSE(log.has("will not decrypt")) << "a vault without its key reads empty silently";
    ASSERT_TRUE(vault::store(data, "xai", "sk-new"));
    EXPECT_EQ(vault::read_all(data), (vault::Map{{"xai", "sk-new"}}));
    EXPECT_EQ(log.has(logging::Level::warn, "secrets.key is not a valid key; generating a new one"), c.warns_about_key);
    auto kept = kept_files(data, "secrets.vault.unreadable-");
    // Exactly one kept file shows that the vault is moved once, though it is both unreadable and
    // sealed with a lost key.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_file(data / kept[0]), old_vault);
    EXPECT_EQ(kept_files(data, "secrets.key.unreadable-").size(), c.warns_about_key ? 1u : 0u);
  }
}

// The page is told the vault cannot be read, never that it holds no key.
TEST(Vault, AVaultThatCannotBeReadIsAnErrorNotAnEmptyMap) {
  // The text in says must appear in the reason, so each case proves which check refused the file.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
    const char* says;
  };
  const Case cases[] = {
      {"vault a FIFO", [](const fs::path& d) {
         fs::remove(d / "secrets.vault");
         // A plain blocking open of a FIFO waits for a writer, so a reader that did not guard
         // against it would hang the test here.
         ASSERT_EQ(::mkfifo((d / "secrets.vault").c_str(), 0600), 0);
       }, "not a regular file"},
      {"key a link to /dev/zero", [](const fs::path& d) {
         // The device never reaches an end of file, so reading it whole would not finish. The
         // error must name the key file, since the message itself starts with the vault's name.
         fs::remove(d / "secrets.key");
         fs::create_symlink("/dev/zero", d / "secrets.key");
       }, "secrets.key"},
      {"vault a gigabyte", [](const fs::path& d) { fs::resize_file(d / "secrets.vault", std::uintmax_t{1} << 30); },
       "larger than"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir;
    const fs::path data = dir.path();
    ASSERT_TRUE(vault::store(data, "openai", "sk-old"));
    auto before = vault::read(data, "openai");
    // Proves the vault was good before the damage, so the error below comes from the damage alone.
    ASSERT_TRUE(before && *before == std::optional<std::string>("sk-old"));
    c.damage(data);
    auto map = vault::read_checked(data);
    ASSERT_FALSE(map);
    EXPECT_EQ(map.error().kind, secrets::SecretError::Kind::Backend);
    EXPECT_TRUE(map.error().text.starts_with("secrets.vault could not be read (")) << map.error().text;
    EXPECT_NE(map.error().text.find(c.says), std::string::npos) << map.error().text;
    // The single-key look-up must pass the error on and not turn it into "no key".
    EXPECT_FALSE(vault::read(data, "openai"));
  }
  test_support::TempDir empty;
  EXPECT_EQ(vault::read_checked(empty.path()), vault::Map{}) << "no vault yet holds no keys";
  // A vault that reads but will not open holds no keys; the log has said why.
  ASSERT_TRUE(vault::store(empty.path(), "openai", "sk"));
  // A missing key file is not a failed read, so read_checked returns an empty map here and not an
  // error.
  fs::remove(empty.path() / "secrets.key");
  EXPECT_EQ(vault::read_checked(empty.path()), vault::Map{});
}

// Line break, length, strict base64 and absence are tried on the reader alone, with no vault
// beside the file.
TEST(Vault, KeyFileReadingRules) {
  test_support::TempDir dir;
  const auto key_path = dir.path() / "k";
  const std::string good = vault::base64_encode(std::string(32, '\x07'));
  write_file(key_path, good + "\n");
  EXPECT_TRUE(vault::read_key_file(key_path)) << "a trailing line break is fine";
  write_file(key_path, vault::base64_encode(std::string(31, 'a')));
  auto wrong = vault::read_key_file(key_path);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind, vault::KeyFileError::Kind::invalid_data);
  EXPECT_EQ(wrong.error().text, "key is the wrong length");
  std::string loose = good;
  // 32 bytes leave two over after ten full groups, so characters 40 to 42 carry them and 43 is
  // "=". Character 42 holds four data bits and two padding bits; "B" is 000001, which sets a
  // padding bit, and the strict decoder refuses it.
  loose[42] = 'B';  // non-zero padding bits: not canonical
  write_file(key_path, loose);
  EXPECT_FALSE(vault::read_key_file(key_path));
  EXPECT_EQ(vault::read_key_file(dir.path() / "none").error().kind, vault::KeyFileError::Kind::missing);
}

TEST(Vault, ShortVaultsReadEmpty) {
  test_support::TempDir dir;
  ASSERT_TRUE(vault::store(dir.path(), "openai", "sk"));
  test_support::LogCapture log;
  // Exactly a nonce and nothing after it: this counts as text that does not decode, so no warning
  // is logged.
  write_file(dir.path() / "secrets.vault", vault::base64_encode(std::string(24, 'n')));
  EXPECT_TRUE(vault::read_all(dir.path()).empty());
  EXPECT_FALSE(log.has("will not decrypt"));
  // Six bytes follow the nonce, fewer than the 16 of a tag, so this takes the warning path.
  write_file(dir.path() / "secrets.vault", vault::base64_encode(std::string(30, 'n')));
  EXPECT_TRUE(vault::read_all(dir.path()).empty());
  EXPECT_TRUE(log.has(logging::Level::warn, "secrets.vault will not decrypt; treating it as empty"));
}

TEST(Vault, PrivateWritesNeverFollowALinkOrKeepALeftoversMode) {
  test_support::TempDir dir;
  const fs::path target = dir.path() / "secrets.vault";
  const fs::path victim = dir.path() / "victim";
  write_file(victim, "precious");
  // The link has the very name write_private uses for its temporary file, the target's name plus
  // ".tmp". Writing through it would overwrite the victim.
  fs::create_symlink(victim, dir.path() / "secrets.vault.tmp");
  ASSERT_TRUE(vault::write_private(target, "sealed"));
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_EQ(read_file(target), "sealed");
  EXPECT_EQ(mode_of(target), 0600u);

  write_file(dir.path() / "secrets.vault.tmp", "old");
  // A leftover open to everyone: had the file been reused, its mode 0777 could have reached the
  // target with the rename.
  fs::permissions(dir.path() / "secrets.vault.tmp", fs::perms::all);
  ASSERT_TRUE(vault::write_private(target, "again"));
  EXPECT_EQ(mode_of(target), 0600u);
}

// Each store loads the map, adds to it and writes it back. Without one lock around all three
// steps, two threads could start from the same map and the later write would drop the other's
// entry. The threads also compete to create the first key file.
TEST(Vault, ConcurrentStoresKeepEveryKey) {
  test_support::TempDir dir;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { ASSERT_TRUE(vault::store(dir.path(), "p" + std::to_string(i), "k")); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(vault::read_all(dir.path()).size(), 8u);
}

TEST(Vault, AKeyFileThatCannotBeReadStopsTheWrite) {
  // File permissions do not stop root, so the read this test needs to fail would succeed.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  test_support::TempDir dir;
  ASSERT_TRUE(vault::store(dir.path(), "openai", "sk"));
  const auto before = read_file(dir.path() / "secrets.vault");
  // The key file exists but cannot be opened, which is neither missing nor invalid, so no new key
  // may be made in its place.
  fs::permissions(dir.path() / "secrets.key", fs::perms::none);
  auto stored = vault::store(dir.path(), "xai", "sk-x");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().kind, secrets::SecretError::Kind::Backend);
  // The write has to give up before it moves or replaces anything, so the old vault still matches
  // its key.
  EXPECT_EQ(read_file(dir.path() / "secrets.vault"), before);
}

}  // namespace
