// The commands as the dispatcher calls them: argument reading and answers.
#include "notes/commands.h"

#include <gtest/gtest.h>

#include "notes/notes.h"
#include "notes/pending_deletions.h"
#include "notes/test_support.h"

using namespace notes_test;
using json = command::json;

namespace {

// Calls a handler the way a page call would reach it. The name goes into both the call and its
// arguments because the error texts quote it; the handler itself is passed in, so the two must be
// kept in step by hand.
command::Result call(AppContext& app, const std::string& name, const json& args,
                     command::Result (*handler)(command::Call&)) {
  command::Call c{name, command::Args(name, args), app};
  return handler(c);
}

// Gives each test its own data directory, named after the test, and an application context in
// which only the deferred-deletion list is set. The notes are not opened here; a test that needs
// them calls notes::init itself.
class NotesCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fresh_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    ::setenv("MURRELET_DATA_DIR", root.c_str(), 1);
    // The table's defer_deletion row and the check of history_ids after it both work on this list,
    // so it has to exist before the first call.
    app.pending_deletions = std::make_shared<pending_deletions::PendingDeletions>();
  }
  void TearDown() override {
    ::unsetenv("MURRELET_DATA_DIR");
    fs::remove_all(root);
  }
  fs::path root;
  AppContext app;
};

// The rows run in order against one context and one data directory, so later rows rely on earlier
// ones. Adding " zeta " stores "zeta", adding "alpha" then answers both words sorted, and removing
// "zeta" leaves "alpha". Moving a dictionary row changes what the rows after it must answer.
TEST_F(NotesCommands, ArgumentsAndAnswers) {
  using namespace notes::commands;
  struct Case {
    const char* name;
    json args;
    command::Result (*handler)(command::Call&);
    // A plain JSON value is the expected success and std::unexpected the expected error, so one
    // comparison covers both outcomes and the exact error text.
    command::Result want;
  } cases[] = {
      {"notes_status", json::object(), notes_status,
       json{{"state", "failed"}, {"path", ""}, {"reason", "the notes were never looked for"}}},
      {"retention_preview", {{"budget", "history"}}, retention_preview,
       std::unexpected(json("invalid args `forever` for command `retention_preview`: command retention_preview "
                            "missing required key forever"))},
      {"retention_preview", {{"budget", "history"}, {"forever", false}, {"count", -1}}, retention_preview,
       std::unexpected(json("invalid args `count` for command `retention_preview`: invalid value: integer `-1`, "
                            "expected u32"))},
      {"retention_preview", {{"budget", "pads"}, {"forever", false}}, retention_preview,
       std::unexpected(json("unknown retention budget \"pads\""))},
      {"apply_retention", {{"budget", "history"}, {"count", 3}}, apply_retention,
       std::unexpected(json("the notes are not open yet"))},
      {"apply_retention", json::object(), apply_retention,
       std::unexpected(json("invalid args `budget` for command `apply_retention`: command apply_retention missing "
                            "required key budget"))},
      {"defer_deletion", {{"deletion", {{"kind", "history_entry"}, {"id", "a"}}}}, defer_deletion, json(nullptr)},
      {"defer_deletion", {{"deletion", {{"kind", "nope"}}}}, defer_deletion,
       std::unexpected(json("invalid args `deletion` for command `defer_deletion`: unknown variant `nope`, expected "
                            "one of `history_entry`, `recording`, `history_clear`, `recordings_clear`"))},
      {"cancel_deferred_deletion", {{"deletion", {{"kind", "recording"}}}}, cancel_deferred_deletion,
       std::unexpected(json("invalid args `deletion` for command `cancel_deferred_deletion`: missing field `id`"))},
      {"read_dictionary", json::object(), read_dictionary, json::array()},
      {"add_word", {{"word", " zeta "}}, add_word, json{"zeta"}},
      {"add_word", {{"word", "alpha"}}, add_word, json{"alpha", "zeta"}},
      {"add_word", {{"word", 5}}, add_word,
       std::unexpected(json("invalid args `word` for command `add_word`: invalid type: integer `5`, expected a "
                            "string"))},
      {"remove_word", {{"word", "zeta"}}, remove_word, json{"alpha"}},
      {"open_notes_folder", json::object(), open_notes_folder,
       std::unexpected(json("could not show the notes folder: no file manager is available"))},
      {"choose_notes_folder", json::object(), choose_notes_folder,
       std::unexpected(json("invalid args `path` for command `choose_notes_folder`: command choose_notes_folder "
                            "missing required key path"))},
  };
  for (const auto& c : cases) EXPECT_EQ(call(app, c.name, c.args, c.handler), c.want) << c.name << " " << c.args;
  // Only the well-formed deferral of "a" left a trace; the rows with an unknown kind or a missing
  // id were refused without adding anything.
  EXPECT_EQ(app.pending_deletions->history_ids(), std::vector<std::string>{"a"});
  // The refused integer word did not touch the file, which holds just what the last successful
  // change wrote.
  EXPECT_EQ(get(root / "dictionary.txt"), "alpha\n");
}

TEST_F(NotesCommands, ChooseAnswersTheStatus) {
  // Without this call the status stays "failed", as the first row of the table above shows.
  notes::init(app);
  const auto folder = root / "chosen";
  auto answer = call(app, "choose_notes_folder", {{"path", folder.string()}}, notes::commands::choose_notes_folder);
  ASSERT_TRUE(answer);
  // The inner parentheses keep the commas of the braced JSON from being read as separate macro
  // arguments.
  EXPECT_EQ(*answer, (json{{"state", "ready"}, {"path", folder.string()}}));
  // Checking again must give the same status as choosing did, so the whole result is compared with
  // the earlier answer.
  EXPECT_EQ(call(app, "recheck_notes", json::object(), notes::commands::recheck_notes), answer);
}

}  // namespace
