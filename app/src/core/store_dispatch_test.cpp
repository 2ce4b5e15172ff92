// The pad and History commands as the page reaches them: by name through the
// dispatcher, with their arguments read from JSON.
#include <gtest/gtest.h>


#include "core/dispatch_test_support.h"
#include "store/notes_access.h"
#include "store/test_support.h"

namespace {

namespace fs = std::filesystem;
using json = command::json;

using dispatch_test::call;

// Every row carries arguments that decode, so the refusal comes from the command itself. The exact
// message thus shows that the name was found and its arguments were accepted; an unknown name or a
// bad argument would read differently.
TEST(StoreDispatch, EveryCommandIsWired) {
  store_test::TempDir root;
  ::setenv("MURRELET_DATA_DIR", (root.path() / "data").c_str(), 1);
  AppContext app;
  // The open notes folder is process-wide, so one left by another test would let these commands
  // succeed.
  store::forget_notes_folder_for_tests();
  const std::pair<const char*, json> commands[] = {
      {"list_history", json::object()},
      {"search_history", {{"query", "x"}}},
      {"read_history_entry", {{"id", "a"}}},
      {"history_to_clear", json::object()},
      {"set_history_label", {{"id", "a"}}},
      {"set_history_pinned", {{"id", "a"}, {"pinned", false}}},
      {"delete_history_entry", {{"id", "a"}}},
      {"clear_history_entries", {{"ids", json::array()}}},
      {"clear_history", json::object()},
      {"export_history_entry", {{"id", "a"}, {"path", "/tmp/a.txt"}}},
      {"reveal_history_entry_file", {{"id", "a"}}},
      {"read_pad", json::object()},
      {"write_pad", {{"text", "x"}}},
      {"acknowledge_pad_set_aside", json::object()},
      {"forget_pad_origin", json::object()},
      {"commit_pad", json::object()},
      {"commit_text_now", {{"text", "x"}}},
      {"restore_history_entry", {{"id", "a"}}},
  };
  for (const auto& [name, args] : commands) {
    auto result = call(app, name, args);
    ASSERT_FALSE(result) << name;
    // Pad text that could not be written is kept in the data directory.
    const std::string kept = std::string(name) == "write_pad"
                                 ? ". What was typed is kept at " + (root.path() / "data" / "unsaved-pad.md").string()
                                 : "";
    // For `write_pad` the whole message is "the notes are not open yet. What was typed is kept at
    // <root>/data/unsaved-pad.md"; the other rows expect the first part alone.
    EXPECT_EQ(result.error(), json("the notes are not open yet" + kept)) << name;
  }
  ::unsetenv("MURRELET_DATA_DIR");
}

// Commits a text, finds it again in the list under the id the commit answered, then sends that id
// back with a bad argument.
TEST(StoreDispatch, RoundTripThroughTheTable) {
  store_test::TempDir root;
  fs::create_directories(root.path() / "notes");
  ::setenv("MURRELET_DATA_DIR", (root.path() / "data").c_str(), 1);
  store::use_notes_folder_for_tests(root.path() / "notes", root.path() / "data");
  AppContext app;
  auto id = call(app, "commit_text_now", {{"text", "through the dispatcher"}, {"detached", true}});
  ASSERT_TRUE(id) << id.error();
  auto rows = call(app, "list_history", json::object());
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0]["id"], *id);
  EXPECT_TRUE((*rows)[0].contains("last_seen_at"));
  // The id is real, so the string given for a boolean is the one thing to refuse. `rfind` from
  // position 0 can match only at the start, which makes this a prefix check.
  auto bad = call(app, "set_history_pinned", {{"id", *id}, {"pinned", "yes"}});
  EXPECT_EQ(bad.error().get<std::string>().rfind("invalid args `pinned` for command `set_history_pinned`", 0), 0u);
  // Closes the process-wide folder again, so a later test doesn't start with this one's notes
  // open.
  store::forget_notes_folder_for_tests();
  ::unsetenv("MURRELET_DATA_DIR");
}

}  // namespace
