/*
 * Exercises temporary names, the no-replace move and whole-file writes against the real file
 * system. The name tests work on strings alone, while the others build a folder under the system's
 * temporary directory, act on it and remove it at the end. Process ids in the folder names keep
 * parallel runs apart. The move test also switches a process-wide flag, which must be off again
 * before other code relies on the kernel's own no-replace rename.
 */
#include "base/atomic.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sys/stat.h>

namespace {

TEST(TempName, RecognisesOnlyTheWrittenForm) {
  // Each rejected name breaks one rule: nothing before the marker, a single number, an empty first
  // or second number, a second dash, a letter among the digits, an upper-case suffix, or no marker
  // at all.
  struct Case {
    const char* name;
    bool temp;
  } cases[] = {
      {"settings.json.murrelet-12-0.tmp", true},
      {"a.b.murrelet-1-2.murrelet-3-4.tmp", true},
      {".murrelet-12-0.tmp", false},
      {"x.murrelet-12.tmp", false},
      {"x.murrelet--3.tmp", false},
      {"x.murrelet-12-.tmp", false},
      {"x.murrelet-12-3-4.tmp", false},
      {"x.murrelet-1a-2.tmp", false},
      {"x.murrelet-12-0.TMP", false},
      {"notes.md", false},
  };
  for (const auto& c : cases) EXPECT_EQ(atomic::is_temp_name(c.name), c.temp) << c.name;
}

TEST(TempName, SiblingOfTargetWithProcessIdAndFreshNumber) {
  auto a = atomic::temp_path("/data/settings.json");
  // The same target twice: process id and folder are equal, so only the counter can make the names
  // differ.
  auto b = atomic::temp_path("/data/settings.json");
  EXPECT_EQ(a.parent_path(), "/data");
  EXPECT_NE(a, b);
  EXPECT_TRUE(a.filename().string().starts_with("settings.json.murrelet-" + std::to_string(getpid()) + "-"));
  EXPECT_TRUE(atomic::is_temp_name(a.filename().string()));
}

TEST(TempName, LeftoversAreOtherProcessesTemporaryNames) {
  const std::string own = atomic::temp_path("/data/settings.json").filename().string();
  EXPECT_FALSE(atomic::is_leftover_temp_name(own));  // a write of ours may be under way
  // Holds as long as the test itself does not run as process 1.
  EXPECT_TRUE(atomic::is_leftover_temp_name("settings.json.murrelet-1-0.tmp"));
  // Ends in ".tmp" but has no marker, so a sweep must leave it alone.
  EXPECT_FALSE(atomic::is_leftover_temp_name("secrets.vault.tmp"));
  // A process id that only begins like ours is another process's.
  EXPECT_TRUE(atomic::is_leftover_temp_name("x.murrelet-" + std::to_string(getpid()) + "0-1.tmp"));
}

TEST(TempName, LongTargetNamesStayWithinTheFileNameLimit) {
  // The shortest possible suffix is 17 bytes, so 250 bytes plus any suffix passes 255 and forces
  // the cut. The result must still parse as a temporary name, or a sweep would miss it.
  std::string long_name(250, 'n');
  auto temp = atomic::temp_path("/data/" + long_name);
  EXPECT_LE(temp.filename().string().size(), 255u);
  EXPECT_TRUE(atomic::is_temp_name(temp.filename().string()));
}

// Each way the move can be made: none replaces what is already there.
TEST(RenameNoReplace, MovesOnlyToAFreeName) {
  namespace fs = std::filesystem;
  const auto dir = fs::temp_directory_path() / ("atomic-move-" + std::to_string(getpid()));
  // The first pass lets the kernel's no-replace rename try; the second skips it, so the hard link
  // and the look-then-rename paths do the work. Both must give the same answers.
  for (const bool kernel_refuses : {false, true}) {
    // Each pass moves "a" and "folder" away, so the next one needs them made afresh.
    fs::remove_all(dir);
    fs::create_directories(dir / "folder");
    // The stream is a temporary that closes at the end of the statement, so the bytes are in the
    // file before it is moved.
    auto write = [](const fs::path& p, const char* text) { std::ofstream(p, std::ios::binary) << text; };
    auto read = [](const fs::path& p) {
      std::ifstream in(p, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    write(dir / "a", "a");
    write(dir / "taken", "earlier");
    atomic::testing::refuse_kernel_no_replace(kernel_refuses);
    EXPECT_EQ(atomic::rename_no_replace(dir / "a", dir / "taken").error(), EEXIST) << kernel_refuses;
    // A refused move must leave both sides as they were: the earlier file unreplaced and the
    // source still under its own name.
    EXPECT_EQ(read(dir / "taken"), "earlier");
    EXPECT_EQ(read(dir / "a"), "a");
    ASSERT_TRUE(atomic::rename_no_replace(dir / "a", dir / "free")) << kernel_refuses;
    EXPECT_EQ(read(dir / "free"), "a");
    EXPECT_FALSE(fs::exists(dir / "a"));
    // A folder cannot be hard-linked: it is moved after looking.
    EXPECT_EQ(atomic::rename_no_replace(dir / "folder", dir / "taken").error(), EEXIST);
    // On the second pass link answers EPERM for a folder, lstat finds nothing at "moved", and the
    // plain rename runs.
    ASSERT_TRUE(atomic::rename_no_replace(dir / "folder", dir / "moved")) << kernel_refuses;
    EXPECT_TRUE(fs::is_directory(dir / "moved"));
    // A missing source is not a sign of an unsupported call, so ENOENT comes back without trying
    // the next way.
    EXPECT_EQ(atomic::rename_no_replace(dir / "missing", dir / "elsewhere").error(), ENOENT);
    atomic::testing::refuse_kernel_no_replace(false);
  }
  fs::remove_all(dir);
}

TEST(WriteFile, ReplacesTargetAndLeavesNoTemporaryFile) {
  auto dir = std::filesystem::temp_directory_path() / ("atomic-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto target = dir / "file.json";
  ASSERT_TRUE(atomic::write_file(target, "first"));
  // The second write takes the path where a target already exists: its mode is read, then the
  // rename replaces it.
  ASSERT_TRUE(atomic::write_file(target, "second"));
  std::ifstream in(target);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "second");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The first write found no target and used 0600; the second carried that mode over.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir)) (void)e, ++files;
  // Only the target may remain; a second entry would be a temporary file left behind.
  EXPECT_EQ(files, 1);
  // The folder does not exist, so opening the sibling fails. The error text holds the sibling's
  // path, which includes "missing".
  auto failed = atomic::write_file(dir / "missing" / "x", "y");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("missing"), std::string::npos);
  std::filesystem::remove_all(dir);
}

// A save of a linked file (a dotfile kept elsewhere) writes through the link:
// the link stays, the file it leads to gets the new bytes, and the temporary
// file is made in that file's folder so the rename stays on one file system.
TEST(AtomicWrite, WritesThroughLinksToTheirTarget) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    // Makes "settings.json" in `home` lead (or not) to a file in `dotfiles`;
    // answers the file that must hold the new bytes.
    std::function<fs::path(const fs::path& home, const fs::path& dotfiles)> make;
  };
  auto put = [](const fs::path& p, const char* text) { std::ofstream(p) << text; };
  const Case cases[] = {
      {"plain file", [&](const fs::path& h, const fs::path&) {
         // The path is its own end of chain, so the file is replaced where it stands.
         put(h / "settings.json", "old");
         return h / "settings.json";
       }},
      {"absolute link", [&](const fs::path& h, const fs::path& d) {
         put(d / "real.json", "old");
         fs::create_symlink(d / "real.json", h / "settings.json");
         return d / "real.json";
       }},
      {"relative link", [&](const fs::path& h, const fs::path&) {
         // The expected path keeps its ".." because it only has to open the same file; the paths
         // are not compared as text with the resolved one.
         put(h / ".." / "dotfiles" / "real.json", "old");
         fs::create_symlink("../dotfiles/real.json", h / "settings.json");
         return h / ".." / "dotfiles" / "real.json";
       }},
      {"chain of links", [&](const fs::path& h, const fs::path& d) {
         put(d / "real.json", "old");
         // The middle link is relative and must be read from dotfiles, not from home where the
         // chain began.
         fs::create_symlink("real.json", d / "middle.json");
         fs::create_symlink(d / "middle.json", h / "settings.json");
         return d / "real.json";
       }},
      {"link to a file not made yet", [&](const fs::path& h, const fs::path& d) {
         // A missing end of the chain is still followed: the write creates later.json, and the
         // link then leads to a real file.
         fs::create_symlink(d / "later.json", h / "settings.json");
         return d / "later.json";
       }},
      // Saving over an unreadable file that is a link to a device replaces the link.
      {"link to /dev/zero", [&](const fs::path& h, const fs::path&) {
         // The chain ends at a character device, so the original path is returned and the rename
         // puts a regular file in the link's place. Reading it back gives "new" rather than
         // endless zeros.
         fs::create_symlink("/dev/zero", h / "settings.json");
         return h / "settings.json";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = fs::temp_directory_path() / ("atomic-links-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "home");
    fs::create_directories(root / "dotfiles");
    const fs::path written = c.make(root / "home", root / "dotfiles");
    // Taken before the write, so the later check compares against the state the case set up.
    const bool linked = fs::is_symlink(root / "home" / "settings.json");
    ASSERT_TRUE(atomic::write_file(root / "home" / "settings.json", "new"));
    std::ifstream in(written);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "new");
    // Skipped when the new bytes belong at settings.json itself: the plain file was no link, and
    // the device link is meant to disappear.
    if (written != root / "home" / "settings.json")
      EXPECT_EQ(fs::is_symlink(root / "home" / "settings.json"), linked) << "the link stays a link";
    // The sibling is made beside the resolved file, which may be in either folder, so both are
    // searched.
    for (const auto& folder : {root / "home", root / "dotfiles"})
      for (const auto& e : fs::directory_iterator(folder))
        EXPECT_FALSE(atomic::is_temp_name(e.path().filename().string())) << e.path();
    fs::remove_all(root);
  }
}

TEST(AtomicWrite, ALoopOfLinksWritesNothingOutsideIt) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("atomic-loop-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // From "a" the hops go b, a, b and so on; the fortieth lands on "a" again, which is the name the
  // write replaces.
  fs::create_symlink("b", dir / "a");
  fs::create_symlink("a", dir / "b");
  // The chain never ends: the write replaces the last link reached, never a file elsewhere.
  (void)atomic::write_file(dir / "a", "x");
  // Two entries mean that no temporary file stayed and no third name appeared, whether or not the
  // write succeeded.
  int entries = 0;
  for (auto& e : fs::directory_iterator(dir)) (void)e, ++entries;
  EXPECT_EQ(entries, 2);
  fs::remove_all(dir);
}

}  // namespace
