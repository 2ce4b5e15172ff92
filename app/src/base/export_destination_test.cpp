/*
 * Runs a table of paths through the destination check and compares either the unchanged path or
 * the full refusal text.
 */
#include "base/export_destination.h"

#include <gtest/gtest.h>

TEST(ExportDestination, AcceptsAllowedExtensionsInAnyCase) {
  const std::vector<std::string> history{"md", "txt"};
  // Rows cover upper case, relative and empty paths, a name that is only ".md", and the wording
  // for none, one, two and three kinds. "/x.c" against "c2" and ".markdown" against "md" show that
  // the whole extension must match.
  struct Case {
    const char* path;
    std::vector<std::string> allowed;
    const char* refusal;  // nullptr: accepted unchanged
  } cases[] = {
      {"/home/a/Notes.MD", history, nullptr},
      {"/notes.Txt", history, nullptr},
      {"/a/take.FLAC", {"flac"}, nullptr},
      {"notes.md", history, "notes.md is not a full path"},
      {"./a/notes.md", history, "./a/notes.md is not a full path"},
      {"", history, " is not a full path"},
      {"/a/notes.doc", history, "/a/notes.doc is not a .md or .txt"},
      {"/a/notes.markdown", history, "/a/notes.markdown is not a .md or .txt"},
      {"/tmp/notes", history, "/tmp/notes is not a .md or .txt"},
      {"/tmp/.md", history, "/tmp/.md is not a .md or .txt"},
      {"/take.wav", {"flac"}, "/take.wav is not a .flac"},
      {"/x.c", {"a", "b", "c2"}, "/x.c is not a .a, .b or .c2"},
      {"/x.c", {}, "/x.c is not a supported file"},
  };
  for (const auto& c : cases) {
    // The refusal quotes the path as given, so the empty path's message starts with a space.
    auto got = exports::destination(c.path, c.allowed);
    if (c.refusal) {
      ASSERT_FALSE(got) << c.path;
      EXPECT_EQ(got.error(), c.refusal);
    } else {
      ASSERT_TRUE(got) << c.path;
      EXPECT_EQ(*got, c.path);
    }
  }
}
