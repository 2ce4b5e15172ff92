#include "base/atomic.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace {

TEST(TempName, RecognisesOnlyTheWrittenForm) {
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
  auto b = atomic::temp_path("/data/settings.json");
  EXPECT_EQ(a.parent_path(), "/data");
  EXPECT_NE(a, b);
  EXPECT_TRUE(a.filename().string().starts_with("settings.json.murrelet-" + std::to_string(getpid()) + "-"));
  EXPECT_TRUE(atomic::is_temp_name(a.filename().string()));
}

TEST(TempName, LeftoversAreOtherProcessesTemporaryNames) {
  const std::string own = atomic::temp_path("/data/settings.json").filename().string();
  EXPECT_FALSE(atomic::is_leftover_temp_name(own));  // a write of ours may be under way
  EXPECT_TRUE(atomic::is_leftover_temp_name("settings.json.murrelet-1-0.tmp"));
  EXPECT_FALSE(atomic::is_leftover_temp_name("secrets.vault.tmp"));
  // A process id that only begins like ours is another process's.
  EXPECT_TRUE(atomic::is_leftover_temp_name("x.murrelet-" + std::to_string(getpid()) + "0-1.tmp"));
}

TEST(TempName, LongTargetNamesStayWithinTheFileNameLimit) {
  std::string long_name(250, 'n');
  auto temp = atomic::temp_path("/data/" + long_name);
  EXPECT_LE(temp.filename().string().size(), 255u);
  EXPECT_TRUE(atomic::is_temp_name(temp.filename().string()));
}

// Each way the move can be made: none replaces what is already there.
TEST(RenameNoReplace, MovesOnlyToAFreeName) {
  namespace fs = std::filesystem;
  const auto dir = fs::temp_directory_path() / ("atomic-move-" + std::to_string(getpid()));
  for (const bool kernel_refuses : {false, true}) {
    fs::remove_all(dir);
    fs::create_directories(dir / "folder");
    auto write = [](const fs::path& p, const char* text) { std::ofstream(p, std::ios::binary) << text; };
    auto read = [](const fs::path& p) {
      std::ifstream in(p, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    write(dir / "a", "a");
    write(dir / "taken", "earlier");
    atomic::testing::refuse_kernel_no_replace(kernel_refuses);
    EXPECT_EQ(atomic::rename_no_replace(dir / "a", dir / "taken").error(), EEXIST) << kernel_refuses;
    EXPECT_EQ(read(dir / "taken"), "earlier");
    EXPECT_EQ(read(dir / "a"), "a");
    ASSERT_TRUE(atomic::rename_no_replace(dir / "a", dir / "free")) << kernel_refuses;
    EXPECT_EQ(read(dir / "free"), "a");
    EXPECT_FALSE(fs::exists(dir / "a"));
    // A folder cannot be hard-linked: it is moved after looking.
    EXPECT_EQ(atomic::rename_no_replace(dir / "folder", dir / "taken").error(), EEXIST);
    ASSERT_TRUE(atomic::rename_no_replace(dir / "folder", dir / "moved")) << kernel_refuses;
    EXPECT_TRUE(fs::is_directory(dir / "moved"));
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
  ASSERT_TRUE(atomic::write_file(target, "second"));
  std::ifstream in(target);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "second");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir)) (void)e, ++files;
  EXPECT_EQ(files, 1);
  auto failed = atomic::write_file(dir / "missing" / "x", "y");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("missing"), std::string::npos);
  std::filesystem::remove_all(dir);
}

}  // namespace
