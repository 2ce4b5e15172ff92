/*
 * Runs the folder settings code against real files: each test makes a temporary folder, puts exact
 * bytes in its "folder.json", calls the store functions and checks the result, the message or the
 * bytes left on disk. Within a test the steps share one folder, so a later step often starts from
 * the file an earlier one left. Moving a step can change what the next one proves.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "store/folder.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace store::folder;
using store_test::read_file;
using store_test::TempDir;
using store_test::write_file;

TEST(FolderFile, ReadsAndRefuses) {
  // A leading UTF-8 byte order mark and a null history are accepted. A trailing comma, a second
  // document, a repeated key or one wrongly typed field refuses the whole file, even when the
  // fields before it are good.
  struct Case {
    const char* text;
    Read::Kind kind;
  } cases[] = {
      {"{}", Read::Kind::Found},
      {"{\"history\": null}", Read::Kind::Found},
      {"\xEF\xBB\xBF{\"format\": 1}", Read::Kind::Found},
      {"{\"history\": {}}", Read::Kind::Unreadable},
      {"[]", Read::Kind::Unreadable},
      {"{\"format\": 1,}", Read::Kind::Unreadable},
      {"{} {}", Read::Kind::Unreadable},
      {"{\"format\": -1}", Read::Kind::Unreadable},
      {"{\"format\": 1, \"format\": 1}", Read::Kind::Unreadable},
      {"{\"history\": {\"limit\": 5, \"off\": \"yes\"}}", Read::Kind::Unreadable},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir.path() / ".murrelet" / "folder.json", c.text);
    Read r = read(dir.path());
    EXPECT_EQ(r.kind, c.kind) << c.text;
  }
  TempDir dir;
  write_file(dir.path() / ".murrelet" / "folder.json", "{\"history\": {}}");
  EXPECT_NE(read(dir.path()).message.find("missing field `limit`"), std::string::npos);
  // Position 0 means the message has to start with the full path, while the check before it
  // accepts its words anywhere.
  EXPECT_EQ(read(dir.path()).message.find(dir.path().string() + "/.murrelet/folder.json is not readable: "), 0u);
}

TEST(FolderFile, HistoryLimits) {
  TempDir dir;
  EXPECT_EQ(history(dir.path()).kind, Recorded::Kind::None);
  write_file(dir.path() / ".murrelet" / "folder.json", "{\"history\": {\"limit\": 50}}");
  auto h = history(dir.path());
  EXPECT_EQ(h.kind, Recorded::Kind::Limits);
  // Only the limit is in the file, so the other three values are what absent keys read as.
  EXPECT_EQ(h.limit, (store::history::RetentionLimit{50, 0, false, false}));
  write_file(dir.path() / ".murrelet" / "folder.json", "{\"history\": 3}");
  EXPECT_EQ(history(dir.path()).kind, Recorded::Kind::Unreadable);
}

TEST(FolderFile, SetHistoryKeepsUnknownKeys) {
  TempDir dir;
  write_file(dir.path() / ".murrelet" / "folder.json",
             R"({"format": 1, "zeta": [1, 2], "alpha": {"x": true}, "history": {"limit": 5, "note": "keep"}})");
  ASSERT_TRUE(set_history(dir.path(), {7, 3, true, false}));
  // Comparing whole bytes pins the order too: known keys come first, then unknown ones sorted, so
  // "alpha" precedes "zeta" although the input had them reversed.
  EXPECT_EQ(read_file(dir.path() / ".murrelet" / "folder.json"),
            "{\n  \"format\": 1,\n  \"history\": {\n    \"limit\": 7,\n    \"keepDays\": 3,\n    \"forever\": true,\n"
            "    \"off\": false,\n    \"note\": \"keep\"\n  },\n  \"alpha\": {\n    \"x\": true\n  },\n  \"zeta\": [\n"
            "    1,\n    2\n  ]\n}");
}

TEST(FolderFile, FormatsAndCheck) {
  TempDir dir;
  EXPECT_TRUE(check(dir.path()));
  ASSERT_TRUE(set_history(dir.path(), {10, 0, false, false}));
  EXPECT_EQ(read_file(dir.path() / ".murrelet" / "folder.json"),
            "{\n  \"format\": 1,\n  \"history\": {\n    \"limit\": 10,\n    \"keepDays\": 0,\n    \"forever\": false,\n"
            "    \"off\": false\n  }\n}");

  write_file(dir.path() / ".murrelet" / "folder.json", "{\"format\": 2}");
  EXPECT_EQ(check(dir.path()).error(), kNewerFolder);
  EXPECT_EQ(set_history(dir.path(), {1, 0, false, false}).error(), kNewerFolder);
  // The refusal must leave the newer file byte for byte as it was.
  EXPECT_EQ(read_file(dir.path() / ".murrelet" / "folder.json"), "{\"format\": 2}");

  write_file(dir.path() / ".murrelet" / "folder.json", "{\"format\": 0}");
  ASSERT_TRUE(set_history(dir.path(), {1, 0, false, false}));
  // Saving limits keeps a format of 0 and does not raise it to 1.
  EXPECT_EQ(read(dir.path()).file.format, 0u);

  write_file(dir.path() / ".murrelet" / "folder.json", "not json");
  EXPECT_TRUE(check(dir.path()));  // an unreadable file never keeps a folder closed
  // Text that cannot be parsed does not block a save: it is replaced, and the new limit reads back
  // as 4.
  ASSERT_TRUE(set_history(dir.path(), {4, 0, false, false}));
  EXPECT_EQ(history(dir.path()).limit.count, 4u);

  fs::remove(dir.path() / ".murrelet" / "folder.json");
  // A directory in the file's place makes the read itself fail, which has a different message from
  // bad JSON.
  fs::create_directory(dir.path() / ".murrelet" / "folder.json");
  Read r = read(dir.path());
  EXPECT_EQ(r.kind, Read::Kind::Unreadable);
  EXPECT_EQ(r.message.find("cannot read "), 0u);
}

TEST(FolderFile, SmallFiles) {
  TempDir dir;
  EXPECT_FALSE(read_in(dir.path(), "pad.origin"));
  // Removing a file that does not exist has to pass quietly.
  remove_in(dir.path(), "pad.origin");
  ASSERT_TRUE(write_in(dir.path(), "pad.origin", "abc"));
  EXPECT_EQ(read_in(dir.path(), "pad.origin"), "abc");
  const fs::path gone = dir.path() / "gone";
  auto refused = write_in(gone, "pad.origin", "x");
  EXPECT_EQ(refused.error(), "Your murrelet folder is not there: " + gone.string());
  // A refused write must not create the missing folder as a side effect.
  EXPECT_FALSE(fs::exists(gone));
}

}  // namespace
