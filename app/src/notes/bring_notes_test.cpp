// Bringing notes of the older layout into a notes folder.
#include "platform/log_capture.h"
#include "notes/bring_notes.h"

#include <gtest/gtest.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <optional>
#include <regex>

#include "notes/notes.h"
#include "notes/open.h"
#include "notes/test_support.h"
#include "platform/log.h"

#ifndef MURRELET_NOTES_FIXTURES
#error "MURRELET_NOTES_FIXTURES must name tests/fixtures/notes"
#endif

using namespace notes_test;

namespace {

const fs::path kFixture = fs::path(MURRELET_NOTES_FIXTURES) / "old-layout";


class BringNotes : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fresh_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    data = root / "data";
    fs::create_directories(data);
    ::setenv("MURRELET_DATA_DIR", data.c_str(), 1);
    log.emplace();
  }
  void TearDown() override {
    log.reset();
    ::unsetenv("MURRELET_DATA_DIR");
    fs::remove_all(root);
  }
  void old_layout() { fs::copy(kFixture, data, fs::copy_options::recursive | fs::copy_options::overwrite_existing); }
  bool logged(const std::string& line) const {
    auto all = log->messages();
    return std::find(all.begin(), all.end(), line) != all.end();
  }
  // Staging folders left beside the notes folder.
  std::size_t leftovers(const fs::path& parent) const {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(parent))
      n += e.path().filename().string().starts_with(".murrelet-moving-");
    return n;
  }

  fs::path root, data;
  std::optional<test_support::LogCapture> log;
};

TEST_F(BringNotes, WholeOldLayoutIntoANewFolder) {
  old_layout();
  const auto before = tree(data);
  const auto folder = root / "parent" / "notes";
  auto brought = notes::bring_notes(data, folder);
  ASSERT_TRUE(brought) << brought.error();
  EXPECT_EQ(*brought, 5u);  // two pad copies, the pad, two notes
  auto expected = tree(kFixture);
  std::erase_if(expected, [](const auto& f) { return f.first == "history/readme.txt"; });
  EXPECT_EQ(tree(folder), expected);  // byte for byte
  EXPECT_EQ(tree(data), before);      // the old location is never changed
  EXPECT_EQ(leftovers(folder.parent_path()), 0u);

  notes::set_aside(data);
  EXPECT_TRUE(logged("notes: the old copy is kept in " + (data / "before-0.7.0").string()));
  EXPECT_EQ(tree(data / "before-0.7.0"), tree(kFixture));  // the text file moved with its folder
  EXPECT_FALSE(notes::holds_notes(data));
  EXPECT_EQ(tree(data), [&] {
    auto moved = tree(kFixture);
    for (auto& [name, bytes] : moved) name = "before-0.7.0/" + name;
    return moved;
  }());

  // The old layout turns up again: its second set-aside gets a stamped name.
  old_layout();
  auto again = notes::bring_notes(data, folder);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0u);  // everything is already there
  EXPECT_TRUE(logged("notes: pad.md.bad is already there; it stays as it is"));
  EXPECT_TRUE(logged("notes: history/plain.md is already there; it stays as it is"));
  notes::set_aside(data);
  std::vector<std::string> stamped;
  for (const auto& e : fs::directory_iterator(data)) stamped.push_back(e.path().filename().string());
  ASSERT_EQ(stamped.size(), 2u) << ::testing::PrintToString(stamped);
  std::sort(stamped.begin(), stamped.end());
  EXPECT_EQ(stamped[0], "before-0.7.0");
  EXPECT_TRUE(std::regex_match(stamped[1], std::regex(R"(before-0\.7\.0-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d)"))) << stamped[1];
  EXPECT_EQ(tree(data / stamped[1]), tree(kFixture));
}

TEST_F(BringNotes, PadCases) {
  struct Case {
    const char* name;
    std::optional<std::string> old_pad, own_pad;
    std::vector<std::pair<std::string, std::string>> want;  // files of the notes folder afterwards
  } cases[] = {
      {"only old pad", "old", std::nullopt, {{"pad.md", "old"}}},
      {"identical", "same", "same", {{"pad.md", "same"}}},
      {"old pad blank", " \n\t\r\n", "mine", {{"pad.md", "mine"}}},
      {"conflict", "old text", "mine", {{"history/2024-03-05T06-07-08-pad.md", "old text"}, {"pad.md", "mine"}}},
  };
  for (const auto& c : cases) {
    fs::remove_all(data);
    const auto folder = root / "notes";
    fs::remove_all(folder);
    if (c.old_pad) {
      put(data / "pad.md", *c.old_pad);
      const timeval times[2] = {{1709618828, 0}, {1709618828, 0}};  // 2024-03-05 06:07:08 UTC
      ASSERT_EQ(::utimes((data / "pad.md").c_str(), times), 0);
    }
    if (c.own_pad) put(folder / "pad.md", *c.own_pad);
    auto brought = notes::bring_notes(data, folder);
    ASSERT_TRUE(brought) << c.name << ": " << brought.error();
    EXPECT_EQ(tree(folder), c.want) << c.name;
  }
}

// A note whose name the folder already holds comes in under a free name, so
// History finds it; the folder's own keeps its content. The very same note,
// brought by an earlier interrupted call, is not brought twice.
TEST_F(BringNotes, NamesThatClash) {
  const std::string ours = get(kFixture / "history" / "plain.md");
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> in_folder;  // history/ files there before
    std::size_t want_brought;
    std::string want_at;  // where the older plain.md is afterwards
    std::string want_log;
  } cases[] = {
      {"another note of that name", {{"plain.md", "the folder's own"}}, 5, "plain (2).md",
       "notes: history/plain.md is already there; the older note comes in as history/plain (2).md"},
      {"the free name taken too", {{"plain.md", "the folder's own"}, {"plain (2).md", "another"}}, 5, "plain (3).md",
       "notes: history/plain.md is already there; the older note comes in as history/plain (3).md"},
      {"the same note, brought before", {{"plain.md", ours}}, 4, "plain.md",
       "notes: history/plain.md is already there; it stays as it is"},
      {"the same note, brought before under a free name", {{"plain.md", "the folder's own"}, {"plain (2).md", ours}},
       4, "plain (2).md", "notes: history/plain.md is already there as history/plain (2).md"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    old_layout();
    const auto folder = root / "notes";
    for (const auto& [name, bytes] : c.in_folder) put(folder / "history" / name, bytes);
    auto brought = notes::bring_notes(data, folder);
    ASSERT_TRUE(brought) << brought.error();
    EXPECT_EQ(*brought, c.want_brought);
    for (const auto& [name, bytes] : c.in_folder) EXPECT_EQ(get(folder / "history" / name), bytes) << name;
    EXPECT_EQ(get(folder / "history" / c.want_at), ours);
    EXPECT_TRUE(logged(c.want_log));
    EXPECT_EQ(get(folder / "history" / "2024-01-02T03-04-05-0a1b2c3d.md"),
              get(kFixture / "history" / "2024-01-02T03-04-05-0a1b2c3d.md"));
  }
}

// The chosen folder is there but its parent cannot be written (the top of a
// USB drive): the staging happens inside the folder. As root, the bring-in
// runs as another user, for whom the parent is not writable.
TEST_F(BringNotes, FolderWhoseParentCannotBeWritten) {
  old_layout();
  const auto parent = root / "media";
  const auto folder = parent / "usb";
  fs::create_directories(folder);
  const bool root_user = ::geteuid() == 0;
  constexpr uid_t kNobody = 65534;
  if (root_user) {
    for (const auto& path : {folder, data}) ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    for (const auto& e : fs::recursive_directory_iterator(data)) ASSERT_EQ(::lchown(e.path().c_str(), kNobody, kNobody), 0);
  }
  fs::permissions(parent, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (root_user && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(2);
    auto brought = notes::bring_notes(data, folder);
    if (!brought) std::fprintf(stderr, "%s\n", brought.error().c_str());
    ::_exit(brought && *brought == 5 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  fs::permissions(parent, fs::perms::owner_all);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  auto expected = tree(kFixture);
  std::erase_if(expected, [](const auto& f) { return f.first == "history/readme.txt"; });
  EXPECT_EQ(tree(folder), expected);
  EXPECT_EQ(leftovers(parent), 0u);
  EXPECT_EQ(leftovers(folder), 0u);
}

// A note larger than the store reads (64 MiB) is not brought in, nor read: it
// stays with the old copy, and the log says so. The rest comes in.
TEST_F(BringNotes, NoteTooLargeForTheStoreStaysWithTheOldCopy) {
  put(data / "history" / "small.md", "fits");
  const auto huge = data / "history" / "huge.md";
  put(huge, "");
  fs::resize_file(huge, (std::uintmax_t{1} << 30));  // sparse: 1 GiB without the disk
  const auto folder = root / "notes";
  auto brought = notes::bring_notes(data, folder);
  ASSERT_TRUE(brought) << brought.error();
  EXPECT_EQ(*brought, 1u);
  EXPECT_EQ(get(folder / "history" / "small.md"), "fits");
  EXPECT_FALSE(fs::exists(folder / "history" / "huge.md"));
  EXPECT_TRUE(logged("notes: history/huge.md holds 1024 MiB, more than the 64 MiB a note may hold; it is not brought "
                     "in and stays with the old copy"));
  notes::set_aside(data);
  EXPECT_EQ(fs::file_size(data / "before-0.7.0" / "history" / "huge.md"), std::uintmax_t{1} << 30);
  // The page is told where it lies now, once.
  EXPECT_EQ(notes::take_left_behind(), (std::vector<std::string>{(data / "before-0.7.0" / "history" / "huge.md").string()}));
  EXPECT_TRUE(notes::take_left_behind().empty());
}

TEST_F(BringNotes, EmptyFolderIsReplaced) {
  put(data / "pad.md", "old");
  const auto folder = root / "notes";
  fs::create_directories(folder);
  ASSERT_TRUE(notes::bring_notes(data, folder));
  EXPECT_EQ(tree(folder), (std::vector<std::pair<std::string, std::string>>{{"pad.md", "old"}}));
  EXPECT_TRUE(fs::is_directory(folder / "history"));
}

// A note whose file name is not UTF-8 is copied under its own name and set
// aside with the rest; it does not hold the other notes back.
TEST_F(BringNotes, NameThatIsNotText) {
  const std::string odd = "caf\xe9.md";
  put(data / "history" / odd, "latin-1 name");
  put(data / "history" / "ok.md", "fine");
  put(data / "pad-\xff.md.bad", "odd copy");
  const auto folder = root / "notes";
  auto brought = notes::bring_notes(data, folder);
  ASSERT_TRUE(brought) << brought.error();
  EXPECT_EQ(*brought, 3u);
  EXPECT_EQ(get(folder / "history" / odd), "latin-1 name");
  EXPECT_EQ(get(folder / "history" / "ok.md"), "fine");
  EXPECT_EQ(get(folder / "pad-\xff.md.bad"), "odd copy");
  notes::set_aside(data);
  EXPECT_EQ(get(data / "before-0.7.0" / "history" / odd), "latin-1 name");
  EXPECT_EQ(get(data / "before-0.7.0" / "pad-\xff.md.bad"), "odd copy");
}

TEST_F(BringNotes, UnreadableSourceChangesNothing) {
  put(data / "history" / "a.md", "a");
  fs::create_directories(data / "history" / "folder.md");  // listed as a note, cannot be read
  const auto folder = root / "notes";
  put(folder / "pad.md", "mine");
  const auto before = tree(folder);
  auto brought = notes::bring_notes(data, folder);
  ASSERT_FALSE(brought);
  EXPECT_TRUE(brought.error().starts_with("cannot read " + (data / "history" / "folder.md").string() + ": "))
      << brought.error();
  EXPECT_EQ(tree(folder), before);
  EXPECT_EQ(leftovers(root), 0u);
}

TEST_F(BringNotes, NoParentFolder) {
  put(data / "pad.md", "old");
  EXPECT_EQ(notes::bring_notes(data, "/").error(), "/ has no parent folder");
}

TEST_F(BringNotes, HoldsNotes) {
  EXPECT_FALSE(notes::holds_notes(data));
  put(data / "history" / "x.txt", "");
  EXPECT_FALSE(notes::holds_notes(data));
  put(data / "history" / "x.md", "");
  EXPECT_TRUE(notes::holds_notes(data));
  fs::remove_all(data / "history");
  fs::create_directories(data / "pad.md");  // a folder named like the pad
  EXPECT_FALSE(notes::holds_notes(data));
  EXPECT_FALSE(notes::holds_notes(root / "missing"));
}

// Opening a folder that is already in use for notes: the old notes are merged
// in one by one beside its lock file, then set aside.
TEST_F(BringNotes, DuringAnOpening) {
  old_layout();
  const auto folder = root / "notes";
  put(folder / "pad.md", "mine");
  put(data / "settings.json", nlohmann::json{{"notesFolder", folder.string()}}.dump());
  AppContext app;
  notes::init(app);
  ASSERT_TRUE(notes::notes_status(app).is<notes::NotesStatus::Ready>()) << notes::to_json_text(notes::notes_status(app));
  EXPECT_EQ(get(folder / "pad.md"), "mine");
  EXPECT_TRUE(fs::exists(folder / ".murrelet-open"));
  EXPECT_EQ(tree(data / "before-0.7.0"), tree(kFixture));
  EXPECT_EQ(get(folder / "pad.md.bad"), get(kFixture / "pad.md.bad"));
  bool found_old_pad = false;
  for (const auto& e : fs::directory_iterator(folder / "history"))
    if (e.path().filename().string().ends_with("-pad.md")) found_old_pad = true;
  EXPECT_TRUE(found_old_pad);
  auto messages = log->messages();
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& l) {
    return l.starts_with("notes: brought 5 files from ");
  }));
  EXPECT_EQ(leftovers(root), 0u);
}

}  // namespace
