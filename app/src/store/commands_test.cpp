/*
 * Calls the pad and History handlers directly with JSON arguments, as the dispatcher would, and
 * checks their answers, exact error texts, log lines and the files left on disk. The `Commands`
 * fixture gives a test its own temporary notes folder and data directory, then points process-wide
 * state at them: an environment variable, the open notes folder and the notes hooks. Its
 * destructor undoes that, so two fixtures must not be alive at once in one process. Most tests
 * commit a few short texts first and then follow the returned ids through the other commands. The
 * first test runs without the fixture, because it needs no folder to be open.
 */
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/log_capture.h"
#include "base/context.h"
#include "store/commands.h"
#include "store/notes_access.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using json = command::json;
using store_test::LogCapture;
using store_test::read_file;
using store_test::TempDir;
using store_test::write_file;

using Handler = command::Result (*)(command::Call&);

// Member order matters: `notes` and `data` are built from `root`, so `root` has to be declared
// first. Being first, it is also destroyed last, after the destructor body has let go of the
// folder inside it.
struct Commands {
  TempDir root;
  fs::path notes = root.path() / "notes";
  fs::path data = root.path() / "data";
  AppContext app;
  // The notes folder in `notes_in` (a small disk) instead of beside the data.
  explicit Commands(const fs::path& notes_in = {}) {
    // An empty path means no separate disk was asked for, and the default beside the data
    // directory stands.
    if (!notes_in.empty()) notes = notes_in / "notes";
    fs::create_directories(notes);
    ::setenv("MURRELET_DATA_DIR", data.c_str(), 1);
    store::use_notes_folder_for_tests(notes, data);
  }
  // Hooks set by a test may hold references to its locals, and the state here outlives the test,
  // so both are reset before the next one starts. Locals declared after the fixture are already
  // gone when this runs.
  ~Commands() {
    store::forget_notes_folder_for_tests();
    store::reset_notes_hooks();
    ::unsetenv("MURRELET_DATA_DIR");
  }
  // Skips the dispatcher's lookup and runs the handler itself. The name still matters, since
  // argument errors quote it, as in "invalid args `text` for command `write_pad`".
  command::Result call(const char* name, Handler handler, json args = json::object()) {
    command::Call c{name, command::Args(name, args), app};
    return handler(c);
  }
};

// The table holds every handler that commands.h declares; a new one needs a row here. The
// arguments are well formed on purpose, so that a refusal comes from the closed notes and not from
// argument parsing.
TEST(StoreCommands, NothingOpenYet) {
  AppContext app;
  // The open folder is process-wide, so a fresh `AppContext` alone would not prove that nothing is
  // open.
  store::forget_notes_folder_for_tests();
  struct Case {
    const char* name;
    Handler handler;
    json args;
  } cases[] = {
      {"list_history", store::commands::list_history, json::object()},
      {"search_history", store::commands::search_history, {{"query", "x"}}},
      {"read_history_entry", store::commands::read_history_entry, {{"id", "a"}}},
      {"history_to_clear", store::commands::history_to_clear, json::object()},
      {"set_history_label", store::commands::set_history_label, {{"id", "a"}, {"label", nullptr}}},
      {"set_history_pinned", store::commands::set_history_pinned, {{"id", "a"}, {"pinned", true}}},
      {"delete_history_entry", store::commands::delete_history_entry, {{"id", "a"}}},
      {"clear_history_entries", store::commands::clear_history_entries, {{"ids", json::array()}}},
      {"clear_history", store::commands::clear_history, json::object()},
      {"export_history_entry", store::commands::export_history_entry, {{"id", "a"}, {"path", "/tmp/x.md"}}},
      {"reveal_history_entry_file", store::commands::reveal_history_entry_file, {{"id", "a"}}},
      {"read_pad", store::commands::read_pad, json::object()},
      {"write_pad", store::commands::write_pad, {{"text", ""}}},
      {"acknowledge_pad_set_aside", store::commands::acknowledge_pad_set_aside, json::object()},
      {"forget_pad_origin", store::commands::forget_pad_origin, json::object()},
      {"commit_pad", store::commands::commit_pad, json::object()},
      {"commit_text_now", store::commands::commit_text_now, {{"text", "x"}}},
      {"restore_history_entry", store::commands::restore_history_entry, {{"id", "a"}}},
  };
  // All cases share one context, so a handler that opened the notes as a side effect would make
  // the cases after it fail.
  for (const auto& c : cases) {
    command::Call call{c.name, command::Args(c.name, c.args), app};
    auto result = c.handler(call);
    // Reading `error()` from a result that holds a value is undefined, so the test stops here
    // instead of going on.
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), json("the notes are not open yet")) << c.name;
  }
}

TEST(StoreCommands, PadRoundTrip) {
  Commands c;
  // With no pad written yet, the answer is empty text, not an error, and `setAside` is present as
  // null.
  EXPECT_EQ(*c.call("read_pad", store::commands::read_pad), (json{{"text", ""}, {"setAside", nullptr}}));
  EXPECT_EQ(*c.call("write_pad", store::commands::write_pad, {{"text", "hello"}}), json(nullptr));
  EXPECT_EQ((*c.call("read_pad", store::commands::read_pad))["text"], "hello");
  auto missing = c.call("write_pad", store::commands::write_pad, json::object());
  // `rfind(prefix, 0) == 0` is a starts-with test; the rest of the message is left free to change.
  EXPECT_EQ(missing.error().get<std::string>().rfind("invalid args `text` for command `write_pad`", 0), 0u);
}

// Follows one pad through a full disk: a good write, a refused write whose text is kept elsewhere,
// a refused blank write, then a write that succeeds and removes the kept copy.
TEST(StoreCommands, PadTextTheFullFolderRefusesIsKeptInTheDataDirectory) {
  // The size has to hold the short pads but neither the 200 KiB nor the 100 KiB one below.
  test_support::SmallDisk disk(64);
  if (!disk.mounted()) GTEST_SKIP() << "no right to mount a small disk here";
  // Only the notes go on the small disk. The data directory stays under `root`, so there is still
  // room there for the kept copy.
  Commands c(disk.path());
  const fs::path kept = c.data / "unsaved-pad.md";
  // Puts a good pad in place first, so the refused write has something it could damage.
  ASSERT_TRUE(c.call("write_pad", store::commands::write_pad, {{"text", "saved before the disk filled"}}));
  LogCapture log;

  const std::string typed(200 * 1024, 'x');
  auto refused = c.call("write_pad", store::commands::write_pad, {{"text", typed}});
  ASSERT_FALSE(refused);
  const std::string error = refused.error().get<std::string>();
  EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
  // The path must come last in the message, after the system's reason, so the check is on the
  // ending.
  EXPECT_TRUE(error.ends_with(". What was typed is kept at " + kept.string())) << error;
  EXPECT_EQ(read_file(kept), typed);
  EXPECT_TRUE(log.has(logging::Level::warn, "kept its text at " + kept.string()));
  // The folder keeps its last good pad and no partial file.
  EXPECT_EQ(read_file(c.notes / "pad.md"), "saved before the disk filled");
  for (const auto& name : disk.names(c.notes)) EXPECT_FALSE(name.ends_with(".tmp")) << name;

  // A blank pad has nothing worth keeping; the kept text stays.
  EXPECT_FALSE(c.call("write_pad", store::commands::write_pad, {{"text", std::string(100 * 1024, ' ')}}));
  // The blank write failed too, yet it did not replace the earlier 200 KiB of typed text.
  EXPECT_EQ(read_file(kept), typed);

  // Once the folder takes the pad again, the kept copy is no longer the newest text.
  ASSERT_TRUE(c.call("write_pad", store::commands::write_pad, {{"text", "room again"}}));
  EXPECT_FALSE(fs::exists(kept));
}

TEST(StoreCommands, CommitListReadAndRows) {
  Commands c;
  auto id = c.call("commit_text_now", store::commands::commit_text_now, {{"text", "First line\nsecond"}, {"recordingIds", json::array()}});
  ASSERT_TRUE(id);
  ASSERT_TRUE(id->is_string());
  // Text that is blank after trimming commits nothing and answers null, not an error. That is why
  // only one row is listed below.
  EXPECT_EQ(*c.call("commit_text_now", store::commands::commit_text_now, {{"text", "  "}}), json(nullptr));

  auto rows = c.call("list_history", store::commands::list_history);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  const json& row = (*rows)[0];
  EXPECT_EQ(row["id"], *id);
  EXPECT_EQ(row["preview"], "First line\nsecond");
  // "First", "line" and "second" make 3: the line break separates words as a space does.
  EXPECT_EQ(row["words"], 3);
  EXPECT_TRUE(row["label"].is_null());
  // Committing clears the unread flag, and the key is written only when the flag is set, so it
  // must be absent and not false.
  EXPECT_FALSE(row.contains("unread"));
  for (const char* key : {"created_at", "last_seen_at", "chars", "pinned", "dictated"}) EXPECT_TRUE(row.contains(key));

  EXPECT_EQ(*c.call("read_history_entry", store::commands::read_history_entry, {{"id", *id}}), "First line\nsecond");
  // Two refusals are kept apart: "nope" is a well-formed id with no text behind it, while "a b" is
  // turned down for its form because of the space.
  EXPECT_EQ(c.call("read_history_entry", store::commands::read_history_entry, {{"id", "nope"}}).error(),
            "the text for history entry nope is no longer on disk");
  EXPECT_EQ(c.call("read_history_entry", store::commands::read_history_entry, {{"id", "a b"}}).error(),
            "\u201ca b\u201d is not a valid id");

  // A blank query finds nothing, where a plain substring search would match every entry.
  EXPECT_EQ(*c.call("search_history", store::commands::search_history, {{"query", "   "}}), json::array());
  // The query is trimmed and case is ignored, so " FIRST " finds "First line".
  EXPECT_EQ(*c.call("search_history", store::commands::search_history, {{"query", " FIRST "}}), json::array({*id}));

  ASSERT_TRUE(c.call("set_history_label", store::commands::set_history_label, {{"id", *id}, {"label", "Name"}}));
  EXPECT_EQ((*c.call("list_history", store::commands::list_history))[0]["label"], "Name");
  // A null label removes the name, and the row then shows null again.
  ASSERT_TRUE(c.call("set_history_label", store::commands::set_history_label, {{"id", *id}, {"label", nullptr}}));
  EXPECT_TRUE((*c.call("list_history", store::commands::list_history))[0]["label"].is_null());
}

// The newest rows alone, for the page's first sight of a long History.
TEST(StoreCommands, ListHistoryLimit) {
  Commands c;
  std::vector<json> ids;
  // No text begins with the one before it. These commits fall within 300 s of each other, so a
  // text that extended the newest entry would grow that row instead of adding one.
  for (const char* text : {"one", "two two", "three three three"})
    ids.push_back(*c.call("commit_text_now", store::commands::commit_text_now, {{"text", text}}));
  const auto listed_ids = [&](const json& args) {
    std::vector<json> out;
    const auto rows = c.call("list_history", store::commands::list_history, args);
    if (rows)
      for (const auto& row : *rows) out.push_back(row["id"]);
    return out;
  };
  const std::vector<json> newest_first{ids[2], ids[1], ids[0]};
  EXPECT_EQ(listed_ids(json::object()), newest_first);
  // The limit drops rows from the old end: of three, 2 keeps `ids[2]` and `ids[1]`.
  EXPECT_EQ(listed_ids({{"limit", 2}}), std::vector<json>(newest_first.begin(), newest_first.begin() + 2));
  EXPECT_EQ(listed_ids({{"limit", 3}}), newest_first);
  EXPECT_EQ(listed_ids({{"limit", 50}}), newest_first);
  EXPECT_EQ(listed_ids({{"limit", 0}}), std::vector<json>{});
  // Null counts as no limit given, unlike 0, which asks for no rows.
  EXPECT_EQ(listed_ids({{"limit", nullptr}}), newest_first);
  // A negative number, a string and a fraction are refused, not rounded or converted.
  for (const json& bad : {json(-1), json("2"), json(1.5)})
    EXPECT_FALSE(c.call("list_history", store::commands::list_history, {{"limit", bad}})) << bad.dump();
}

TEST(StoreCommands, HistoryToClearAndClearing) {
  Commands c;
  auto a = *c.call("commit_text_now", store::commands::commit_text_now, {{"text", "one"}});
  auto b = *c.call("commit_text_now", store::commands::commit_text_now, {{"text", "two two"}});
  ASSERT_TRUE(c.call("set_history_pinned", store::commands::set_history_pinned, {{"id", b}, {"pinned", true}}));
  // Only `a` is offered, because pinned rows are passed over. With `withinSecs` it is still there,
  // having been committed moments ago.
  EXPECT_EQ(*c.call("history_to_clear", store::commands::history_to_clear), json::array({a}));
  EXPECT_EQ(*c.call("history_to_clear", store::commands::history_to_clear, {{"withinSecs", 3600}}), json::array({a}));
  EXPECT_EQ(*c.call("clear_history_entries", store::commands::clear_history_entries, {{"ids", json::array()}}), 0);

  std::vector<std::string> cancelled;
  store::NotesHooks hooks;
  hooks.store = [&](AppContext&) { return store::open_store(c.app); };
  hooks.cancel_clear_deletion = [&](AppContext&, const std::vector<std::string>& ids) {
    cancelled.insert(cancelled.end(), ids.begin(), ids.end());
  };
  hooks.cancel_entry_deletion = [&](AppContext&, std::string_view id) { cancelled.push_back("entry " + std::string(id)); };
  store::reset_notes_hooks();
  auto opened = store::open_store(c.app);  // open through the stand-in before the hooks take over
  // The lambda holds its own copy of the opened result, so the hook hands out the same store each
  // time without going through `open_store` again.
  hooks.store = [opened](AppContext&) -> std::expected<std::shared_ptr<store::Store>, std::string> { return *opened; };
  store::set_notes_hooks(hooks);

  // Both ids are sent, but `b` is pinned and stays, so the count is 1.
  EXPECT_EQ(*c.call("clear_history_entries", store::commands::clear_history_entries, {{"ids", json::array({a, b})}}), 1);
  EXPECT_EQ(c.call("delete_history_entry", store::commands::delete_history_entry, {{"id", "gone"}}).error(),
            "no history entry gone");
  // The cancel hooks get the ids as asked for, not as removed: pinned `b` is among them, and so is
  // "gone", which has no entry at all.
  EXPECT_EQ(cancelled, (std::vector<std::string>{a.get<std::string>(), b.get<std::string>(), "entry gone"}));
  EXPECT_EQ(*c.call("clear_history", store::commands::clear_history), json(nullptr));
  // Clearing the whole History takes pinned rows too: `b` survived the call by ids but is gone
  // now.
  EXPECT_EQ(*c.call("list_history", store::commands::list_history), json::array());
}

TEST(StoreCommands, ExportThroughASibling) {
  Commands c;
  auto id = *c.call("commit_text_now", store::commands::commit_text_now, {{"text", "exported text"}});
  // The upper-case extension shows that the .md check ignores case, and the older content shows
  // that an existing file is replaced whole.
  const fs::path out = c.root.path() / "out.MD";
  write_file(out, "older content");
  EXPECT_EQ(*c.call("export_history_entry", store::commands::export_history_entry, {{"id", id}, {"path", out.string()}}),
            json(nullptr));
  EXPECT_EQ(read_file(out), "exported text");
  const std::string json_path = (c.root.path() / "out.json").string();
  EXPECT_EQ(c.call("export_history_entry", store::commands::export_history_entry, {{"id", id}, {"path", json_path}}).error(),
            json_path + " is not a .md or .txt");
  // The parent folder does not exist and is not created; the system's reason is passed on.
  const std::string nowhere = (c.root.path() / "no" / "dir.txt").string();
  auto failed = c.call("export_history_entry", store::commands::export_history_entry, {{"id", id}, {"path", nowhere}});
  EXPECT_EQ(failed.error(), "could not export the text to " + nowhere + ": No such file or directory");
  // A relative destination would land in the program's working folder.
  const fs::path working = fs::current_path();
  // The working folder belongs to the whole process, so it is put back right after the call,
  // before any check.
  fs::current_path(c.root.path());
  auto relative = c.call("export_history_entry", store::commands::export_history_entry, {{"id", id}, {"path", "rel.md"}});
  fs::current_path(working);
  EXPECT_EQ(relative.error(), "rel.md is not a full path");
  EXPECT_FALSE(fs::exists(c.root.path() / "rel.md"));

  // A new export is the user's document: the ordinary mode, 0666 less the umask.
  const mode_t before = ::umask(022);
  // The file must not exist beforehand, so that its mode comes from the export and not from an
  // older file.
  const fs::path fresh = c.root.path() / "fresh.txt";
  EXPECT_EQ(*c.call("export_history_entry", store::commands::export_history_entry, {{"id", id}, {"path", fresh.string()}}),
            json(nullptr));
  ::umask(before);
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  // 0666 with 022 taken away is 0644. The 0777 mask drops the file type bits that `st_mode` also
  // carries.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(StoreCommands, RestoreAndOrigin) {
  Commands c;
  auto a = *c.call("commit_text_now", store::commands::commit_text_now, {{"text", "entry a"}});
  // "pad before" does not begin with "entry a", so committing it during the restore adds a second
  // row and does not extend the first.
  ASSERT_TRUE(c.call("write_pad", store::commands::write_pad, {{"text", "pad before"}}));
  EXPECT_EQ(*c.call("restore_history_entry", store::commands::restore_history_entry, {{"id", a}}), "entry a");
  EXPECT_EQ((*c.call("list_history", store::commands::list_history)).size(), 2u);  // the pad was committed first
  EXPECT_TRUE(fs::exists(c.notes / ".murrelet" / "pad.origin"));
  ASSERT_TRUE(c.call("forget_pad_origin", store::commands::forget_pad_origin));
  EXPECT_FALSE(fs::exists(c.notes / ".murrelet" / "pad.origin"));
  LogCapture log;
  EXPECT_EQ(c.call("restore_history_entry", store::commands::restore_history_entry, {{"id", "missing"}}).error(),
            "no history entry missing");
  // A failed restore is written to the log as well as answered to the caller.
  EXPECT_TRUE(log.has("could not restore missing: no history entry missing"));
}

TEST(StoreCommands, RevealUsesTheShellsOpener) {
  Commands c;
  auto id = *c.call("commit_text_now", store::commands::commit_text_now, {{"text", "shown"}});
  fs::path shown;
  // The revealer is process-wide and holds `shown` by reference, so it has to be taken back before
  // this test returns.
  store::set_file_revealer([&](const fs::path& p) -> std::expected<void, std::string> {
    shown = p;
    return {};
  });
  EXPECT_EQ(*c.call("reveal_history_entry_file", store::commands::reveal_history_entry_file, {{"id", id}}), json(nullptr));
  // The opener receives the resolved path, so the expected one is made canonical too, in case the
  // temporary folder sits behind a symbolic link.
  EXPECT_EQ(shown, fs::canonical(c.notes / "history" / (id.get<std::string>() + ".md")));
  store::set_file_revealer([](const fs::path&) -> std::expected<void, std::string> { return std::unexpected(std::string("no bus")); });
  EXPECT_EQ(c.call("reveal_history_entry_file", store::commands::reveal_history_entry_file, {{"id", id}}).error(),
            "could not show the entry's file: no bus");
  // The failing opener is still set, yet the error names the entry: the id is checked before
  // anything is opened.
  EXPECT_EQ(c.call("reveal_history_entry_file", store::commands::reveal_history_entry_file, {{"id", "zz"}}).error(),
            "no history entry zz");
  store::set_file_revealer(nullptr);
}

TEST(StoreCommands, FolderGoneWhileOpen) {
  Commands c;
  // Opens the store first, so that the folder disappears from under a store already in use.
  ASSERT_TRUE(c.call("read_pad", store::commands::read_pad));
  fs::remove_all(c.notes);
  LogCapture log;
  EXPECT_EQ(c.call("list_history", store::commands::list_history).error(),
            "Your murrelet folder is not there: " + c.notes.string());
  EXPECT_TRUE(log.has("notes: " + c.notes.string() + " has gone while open"));
}

TEST(StoreCommands, RetentionInForce) {
  Commands c;
  write_file(c.data / "settings.json", R"({"historyLimit": 7})");
  ASSERT_TRUE(c.call("read_pad", store::commands::read_pad));
  EXPECT_EQ(store::history_retention(c.app).count, 7u);
  write_file(c.notes / ".murrelet" / "folder.json", R"({"format": 1, "history": {"limit": 3}})");
  // The folder's 3 wins over the settings' 7. The files are rewritten between calls without
  // reopening anything, so the limit is read afresh each time.
  EXPECT_EQ(store::history_retention(c.app).count, 3u);
  write_file(c.notes / ".murrelet" / "folder.json", "broken");
  LogCapture log;
  // An unreadable folder.json does not fall back to the settings' 7, which could remove entries
  // the folder meant to keep.
  EXPECT_TRUE(store::history_retention(c.app).forever);
  EXPECT_TRUE(log.has("history retention: folder.json could not be read; removing nothing"));
  // Limits nobody has confirmed remove nothing, the folder's own included.
  write_file(c.notes / ".murrelet" / "folder.json", R"({"format": 1, "history": {"limit": 3}})");
  write_file(c.data / "settings.json", R"({"historyLimit": 7, "retentionUnconfirmed": true})");
  EXPECT_TRUE(store::history_retention(c.app).forever);
}

TEST(StoreCommands, FolderCountLimitOfZeroRemovesNothing) {
  Commands c;
  ASSERT_TRUE(c.call("read_pad", store::commands::read_pad));
  // None of these texts extends another, so three rows exist that a limit of 0 taken literally
  // could remove.
  for (const char* text : {"one", "two", "three"})
    ASSERT_TRUE(c.call("commit_text_now", store::commands::commit_text_now, {{"text", text}, {"detached", true}}));
  write_file(c.notes / ".murrelet" / "folder.json",
             R"({"format": 1, "history": {"limit": 0, "keepDays": 0, "forever": false, "off": false}})");
  LogCapture log;
  EXPECT_TRUE(store::history_retention(c.app).forever);
  EXPECT_TRUE(log.has("history retention: folder.json holds a History limit of 0; removing nothing"));
  // This holds only if the call succeeded and removed nothing; an error would not compare equal to
  // 0.
  EXPECT_EQ(store::apply_history_retention(c.app), 0u);
  EXPECT_EQ(c.call("list_history", store::commands::list_history)->size(), 3u);
}

}  // namespace
