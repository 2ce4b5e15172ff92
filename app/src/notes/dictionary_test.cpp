/*
 * Exercises the dictionary functions on real files in a temporary directory: the word rule, adding
 * and removing, lenient and strict reading, parallel writers and failed writes. Most tests put
 * bytes in place, call one operation and compare both its answer and the bytes left on disk. The
 * recurring rule is that a change either rewrites the file completely or leaves it as it was.
 */
#include "notes/dictionary.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using dictionary::Words;

namespace {

class Dictionary : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep test programs running at the same time out of each
    // other's files.
    dir = fs::temp_directory_path() / ("dict-test-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A crashed earlier run with the same process id could have left files here, and the tests
    // that count directory entries need an empty start.
    fs::remove_all(dir);
    fs::create_directories(dir);
    file = dir / "dictionary.txt";
  }
  void TearDown() override { fs::remove_all(dir); }

  // The stream is a temporary, so it is flushed and closed at the end of the statement and the
  // next read sees all the bytes. Binary mode keeps "\r\n" as written.
  void put(const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }
  // A missing file gives an empty string, the same as an empty file, so comparing with "" does not
  // prove that the file exists.
  std::string contents() const {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir, file;
};

// Takes a string rather than a char so that a character of several bytes, such as "ж", can be
// repeated whole.
std::string repeat(const std::string& piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// The limit counts code points, not bytes: 64 times "ж" is 128 bytes and still a word, while 65
// times "a" is only 65 bytes and is not.
TEST(DictionaryWord, Rule) {
  struct Case {
    std::string text;
    bool word;
  } cases[] = {
      {"murrelet", true},
      {"don't", true},
      {"co-op", true},
      {"Ünïcödé", true},
      {repeat("ж", 64), true},  // 64 code points, 128 bytes
      {repeat("ж", 65), false},
      {repeat("a", 64), true},
      {repeat("a", 65), false},
      {"", false},
      {"two words", false},
      {"tab\there", false},
      {"no\u00a0break", false},
      {"ideographic\u3000space", false},
      {"bell\x07", false},
      {"c1\u0085", false},
      {"del\x7f", false},
  };
  for (const auto& c : cases) EXPECT_EQ(dictionary::is_word(c.text), c.word) << c.text;
}

TEST_F(Dictionary, AddAndRemoveCases) {
  struct Case {
    const char* name;
    std::string before;  // file content; "\x01" for no file
    enum { add, remove } op;
    std::string word;
    // For a refused word this holds the full message, including how the word is quoted and
    // escaped; the row's file content must then be unchanged.
    std::expected<Words, std::string> result;
    std::string after;  // file content afterwards
  } cases[] = {
      {"first word", "\x01", Case::add, "hello", Words{"hello"}, "hello\n"},
      {"trimmed", "\x01", Case::add, "  hello \t", Words{"hello"}, "hello\n"},
      {"sorted by bytes", "b\nZ\n", Case::add, "a", Words{"Z", "a", "b"}, "Z\na\nb\n"},
      {"case matters", "word\n", Case::add, "Word", Words{"Word", "word"}, "Word\nword\n"},
      {"already there rewrites", "b\r\na\r\n", Case::add, "a", Words{"a", "b"}, "a\nb\n"},
      {"normalises words", "b\na\na\n\n", Case::add, "c", Words{"a", "b", "c"}, "a\nb\nc\n"},
      // Lines written by hand that are not words stay, in their order, after the words.
      {"keeps hand-written lines", "# places\nb\nNew York\r\n\tx\ty\n" + repeat("l", 300) + "\n", Case::add, "a",
       Words{"a", "b"}, "a\nb\n# places\nNew York\n\tx\ty\n" + repeat("l", 300) + "\n"},
      {"remove keeps hand-written lines", "b\n# sports\na\n", Case::remove, "a", Words{"b"}, "b\n# sports\n"},
      {"spaces only", "x\n", Case::add, "   ", std::unexpected(std::string(R"("" is not a word this file can hold)")),
       "x\n"},
      {"inner tab", "x\n", Case::add, "a\tb",
       std::unexpected(std::string(R"("a\tb" is not a word this file can hold)")), "x\n"},
      {"no-break space", "x\n", Case::add, "a\u00a0b",
       std::unexpected(std::string(R"("a\u{a0}b" is not a word this file can hold)")), "x\n"},
      {"quote and backslash", "x\n", Case::add, "a \"b\\",
       std::unexpected(std::string(R"("a \"b\\" is not a word this file can hold)")), "x\n"},
      {"too long", "x\n", Case::add, repeat("ж", 65),
       std::unexpected("\"" + repeat("ж", 65) + "\" is not a word this file can hold"), "x\n"},
      {"remove", "a\nb\n", Case::remove, " a ", Words{"b"}, "b\n"},
      {"remove last gives empty file", "a\n", Case::remove, "a", Words{}, ""},
      {"remove absent normalises", "b\na\n a \n", Case::remove, "zz", Words{"a", "b"}, "a\nb\n"},
      {"remove without file", "\x01", Case::remove, "a", Words{}, ""},
      {"remove is exact", "Apple\n", Case::remove, "apple", Words{"Apple"}, "Apple\n"},
  };
  for (const auto& c : cases) {
    // Each row starts from its own content; without this a "\x01" row would inherit the file of
    // the row before it.
    fs::remove(file);
    if (c.before != "\x01") put(c.before);
    auto got = c.op == Case::add ? dictionary::add(file, c.word) : dictionary::remove(file, c.word);
    EXPECT_EQ(got, c.result) << c.name;
    EXPECT_EQ(contents(), c.after) << c.name;
    // A successful change answers the list it wrote, so reading the file back has to give the same
    // words. Hand-written lines are in the file but not in either list.
    if (got) {
      EXPECT_EQ(dictionary::read(file), *got) << c.name;
    }
  }
}

TEST_F(Dictionary, ReadIsLenient) {
  EXPECT_EQ(dictionary::read(file), Words{});  // no file
  // Of these lines "the two" fails for its inner space and the run of 65 for its length; the
  // duplicate "a" collapses, and "  c  " loses its spaces and carriage return.
  put("b\na\na\n\nthe two\n" + repeat("x", 65) + "\n  c  \r\n");
  EXPECT_EQ(dictionary::read(file), (Words{"a", "b", "c"}));
  // The encoding is checked for the whole file before it is split into lines, so the valid "ok" is
  // lost along with the bad line.
  put("ok\n\xff\xfe\n");  // not UTF-8 as a whole: reads as empty
  EXPECT_EQ(dictionary::read(file), Words{});
  put("");
  EXPECT_EQ(dictionary::read(file), Words{});
}

// A file that is there but cannot be read as text is never replaced by a list
// that lost its words.
TEST_F(Dictionary, UnreadableFileSurvivesAddAndRemove) {
  const std::string bytes = "keep\nmine\n\xff\n";
  put(bytes);
  // The first pass adds and the second removes, since both go through the same read before they
  // write.
  for (int remove = 0; remove < 2; ++remove) {
    auto got = remove ? dictionary::remove(file, "keep") : dictionary::add(file, "new");
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().find("could not be read"), std::string::npos) << got.error();
    EXPECT_EQ(contents(), bytes);
  }
  // A folder in the file's place cannot be read either.
  fs::remove(file);
  fs::create_directories(file / "inside");
  auto got = dictionary::add(file, "new");
  ASSERT_FALSE(got);
  // The child folder is still there, so the refused add neither removed nor replaced what stood at
  // the path.
  EXPECT_TRUE(fs::is_directory(file / "inside"));
}

// Reading for the page tells a file it cannot read from one that holds no words.
TEST_F(Dictionary, StrictReadNamesAFileItCannotRead) {
  EXPECT_EQ(dictionary::read_strict(file), Words{});  // no file yet
  put("b\n# mine\na\n");
  EXPECT_EQ(dictionary::read_strict(file), (Words{"a", "b"}));
  struct Case {
    const char* name;
    // Run only after the path has been cleared, so each row can build a different kind of object
    // there.
    std::function<void()> make;
    const char* says;
  } cases[] = {
      {"not UTF-8", [&] { put("ok\n\xff\n"); }, "not UTF-8"},
      {"a folder", [&] { fs::create_directories(file); }, "Is a directory"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "not a regular file"},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); }, "not a regular file"},
      {"far too large", [&] {
         // Creates an empty file and then extends it to 1 GiB without writing the data, far over
         // the 4 MiB limit on reading.
         put("");
         fs::resize_file(file, std::uintmax_t{1} << 30);
       }, "is larger than"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous row may have left a folder, a FIFO or a link. For a link this removes the link
    // itself, not what it leads to.
    fs::remove_all(file);
    c.make();
    auto got = dictionary::read_strict(file);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().find("could not be read"), std::string::npos) << got.error();
    EXPECT_NE(got.error().find(c.says), std::string::npos) << got.error();
    // The lenient read hides the same fault as an empty list, which is why a change must not be
    // based on it; the add on the next line has to refuse.
    EXPECT_EQ(dictionary::read(file), Words{});
    EXPECT_FALSE(dictionary::add(file, "new"));
  }
}

// Eight threads add 25 words each through the same read, change and rewrite of the whole file. If
// two of these overlapped, the later rename would drop the other's word and the count would fall
// below 200.
TEST_F(Dictionary, ConcurrentAddsLoseNothing) {
  constexpr int kThreads = 8, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // The factor 1000 keeps the threads' words apart: thread 0 adds w0 to w24, thread 1 adds
      // w1000 to w1024. A shared word would be stored once and spoil the count.
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(dictionary::add(file, "w" + std::to_string(t * 1000 + i)));
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(dictionary::read(file).size(), static_cast<std::size_t>(kThreads * kEach));
  // Each write goes through a temporary file in this directory, so another name here means one was
  // not renamed or removed.
  for (const auto& entry : fs::directory_iterator(dir))
    EXPECT_EQ(entry.path().filename(), "dictionary.txt") << "leftover " << entry.path();
}

TEST_F(Dictionary, WriteFailuresLeaveTheFile) {
  put("a\n");
  // Parent is a file: the folder cannot be made.
  auto blocked = dir / "plain";
  put("a\n");
  std::ofstream(blocked) << "x";
  auto made = dictionary::write_atomic(blocked / "dictionary.txt", {"a"});
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().starts_with("cannot create " + blocked.string() + ": ")) << made.error();
  // Target is a folder with something in it: the rename fails, no temporary stays.
  auto occupied = dir / "occupied";
  // A regular file cannot be renamed over a directory, so the temporary is written in full and
  // only the last step fails.
  fs::create_directories(occupied / "x");
  auto committed = dictionary::write_atomic(occupied, {"a"});
  ASSERT_FALSE(committed);
  EXPECT_TRUE(committed.error().starts_with("cannot commit " + occupied.string() + ": ")) << committed.error();
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entries;
  // A fourth entry would be the temporary file left behind by the failed rename.
  EXPECT_EQ(entries, 3);  // dictionary.txt, plain, occupied
  EXPECT_EQ(contents(), "a\n");
}

TEST_F(Dictionary, FileModeIsPrivate) {
  ASSERT_TRUE(dictionary::add(file, "x"));
  // The file gets its mode from the temporary one, which is created with 0600 and then renamed.
  // The mask limits the comparison to the permission bits.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
