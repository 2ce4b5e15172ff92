/*
 * Tests the JSON form of the window record and the store that loads and saves it. The first group
 * calls to_file_text and parse directly, checking the fixed layout, the accepted variants and the
 * refused ones. The second runs a StateStore on files in temporary folders, checking what is
 * logged, what remains on disk and what the record holds afterwards. Timing tests advance a manual
 * clock instead of sleeping, and count renames into the folder to see how many writes really
 * happened. The last test saves from several threads at once.
 */
#include "shell/window_state.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "shell/manual_clock.h"
#include "shell/test_support.h"

namespace window_state {
namespace {

using namespace std::chrono_literals;
using logging::Level;
using shell_test::CapturedLog;
using shell_test::TempDir;

// The exact text of a default record, down to the missing line break at the end. A change to a
// default value, the key order or the indentation must be repeated here.
const char* kDefaultFile =
    "{\n"
    "  \"mode\": \"pill\",\n"
    "  \"corner\": \"bottomRight\",\n"
    "  \"monitorName\": null,\n"
    "  \"pillPos\": null,\n"
    "  \"expandedSize\": {\n"
    "    \"w\": 440,\n"
    "    \"h\": 560\n"
    "  },\n"
    "  \"expandedPos\": null,\n"
    "  \"scaleFactor\": 1.0\n"
    "}";

// Counts the complete files renamed into place as `name` in a folder.
class RenameCounter {
 public:
  // The watch reports only what happens after it is added, so the counter must exist before the
  // first save it is meant to see.
  RenameCounter(const std::filesystem::path& dir, std::string name) : name_(std::move(name)) {
    // Non-blocking, so that count() returns once the queue is empty instead of waiting for another
    // event.
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // IN_MOVED_TO fires when a name is renamed into the folder. Creating and filling a temporary
    // file therefore adds nothing, and each finished replacement adds one.
    inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO);
  }
  ~RenameCounter() { close(fd_); }
  // Drains the queued events and returns the running total since construction, so a second call
  // without new renames gives the same number.
  int count() {
    // The bytes are read in place as inotify_event records, so the buffer needs that type's
    // alignment.
    alignas(inotify_event) char buffer[4096];
    // One read can return several events. With the queue empty it returns -1, which ends the loop.
    for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* p = buffer; p < buffer + n;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        if (e->len && name_ == e->name) ++count_;
        // Records vary in length: a fixed header is followed by len bytes of padded name. Stepping
        // by the header size alone would land inside the name.
        p += sizeof(inotify_event) + e->len;
      }
    }
    return count_;
  }

 private:
  int fd_ = -1;
  std::string name_;
  int count_ = 0;
};

TEST(WindowStateFile, DefaultsAreWrittenInTheFixedLayout) {
  EXPECT_EQ(to_file_text(PersistedState{}), kDefaultFile);

  // Every field differs from its default here, so a field dropped by the writer or the reader
  // would break the round trip below.
  PersistedState full;
  full.mode = WindowMode::expanded;
  full.corner = geometry::DockCorner::topLeft;
  // The embedded quotes check that strings are escaped on writing and restored on reading.
  full.monitorName = "DP-1 \"left\"";
  full.pillPos = Point{-1272, 8};
  full.expandedSize = {500, 610};
  // The two ends of the 32-bit range, which read_integer must still accept. The minimum is spelled
  // as a subtraction because 2147483648 does not fit an int.
  full.expandedPos = Point{2147483647, -2147483647 - 1};
  full.scaleFactor = 1.25;
  const std::string text = to_file_text(full);
  EXPECT_NE(text.find("\"scaleFactor\": 1.25"), std::string::npos);
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(parse(text), full);

  // A scale that is not a number would be written as null and make the file unreadable.
  PersistedState odd;
  odd.scaleFactor = std::nan("");
  auto read = parse(to_file_text(odd));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->scaleFactor, 1.0);
}

// Each text is compared with a whole record, so fields it leaves out are checked to keep their
// defaults. The cases cover unknown keys, swapped keys, an integer scale, the one-key object form
// and the array form.
TEST(WindowStateFile, ReadableForms) {
  struct Case {
    const char* text;
    PersistedState want;
  };
  PersistedState expanded;
  expanded.mode = WindowMode::expanded;
  PersistedState scaled;
  scaled.scaleFactor = 2.0;
  PersistedState sized;
  sized.expandedSize = {500, 600};
  // Expected result of the four-element array: the three fields after pillPos stay at their
  // defaults.
  PersistedState listed;
  listed.mode = WindowMode::expanded;
  listed.corner = geometry::DockCorner::topLeft;
  listed.monitorName = "HDMI-1";
  listed.pillPos = Point{1, 2};
  PersistedState cornered;
  cornered.corner = geometry::DockCorner::topLeft;
  const Case cases[] = {
      {"{}", PersistedState{}},
      {R"({"mode": "expanded", "somethingElse": [1, 2]})", expanded},
      {R"({"pillPos": null, "expandedPos": null, "monitorName": null})", PersistedState{}},
      {R"({"scaleFactor": 2})", scaled},
      {R"({"expandedSize": {"h": 600, "w": 500, "d": 3}})", sized},
      {R"(["expanded", "topLeft", "HDMI-1", {"x": 1, "y": 2}])", listed},
      {R"({"corner": {"topLeft": null}})", cornered},
      {"  \n{\"mode\":\"pill\"}\n\n", PersistedState{}},
  };
  for (const auto& c : cases) {
    auto read = parse(c.text);
    ASSERT_TRUE(read) << c.text << ": " << read.error();
    EXPECT_EQ(*read, c.want) << c.text;
  }
}

// Most texts break one rule each: a missing h, a repeated key even with equal values, a wrong
// letter case, -1 for an unsigned size, 3000000000 above the 32-bit maximum, a fraction, or null
// where none is allowed. The array case has eight elements, one more than there are fields.
TEST(WindowStateFile, UnreadableFormsAreRefusedWhole) {
  const char* cases[] = {
      R"({"expandedSize": {"w": 500}})",
      R"({"mode": "pill", "mode": "pill"})",
      R"({"corner": "middle"})",
      R"({"mode": "Pill"})",
      R"({"expandedSize": {"w": -1, "h": 10}})",
      R"({"pillPos": {"x": 3000000000, "y": 0}})",
      R"({"pillPos": {"x": 1.5, "y": 0}})",
      R"({"scaleFactor": null})",
      R"({"expandedSize": null})",
      R"({"monitorName": 7})",
      R"("pill")",
      R"(["pill", "topLeft", null, null, {"w": 1, "h": 1}, null, 1.0, "extra"])",
      "{} trailing",
      "{\"mode\": ",
      "",
  };
  for (const char* text : cases) EXPECT_FALSE(parse(text)) << text;
}

// The log capture starts before the load, since the message under test is written during it.
TEST(StateStore, MissingFileGivesDefaultsAndWritesNothing) {
  TempDir dir;
  CapturedLog log;
  auto store = StateStore::load_from(dir.path() / "window.json");
  EXPECT_EQ(store->get(), PersistedState{});
  EXPECT_TRUE(log.has(Level::info, "no window.json yet; first launch defaults"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "window.json"));
}

TEST(StateStore, ReadableFileIsRestored) {
  TempDir dir;
  CapturedLog log;
  const auto path = dir.path() / "window.json";
  shell_test::write_file(path, R"({"mode": "expanded", "corner": "topRight"})");
  auto store = StateStore::load_from(path);
  EXPECT_EQ(store->get().mode, WindowMode::expanded);
  EXPECT_EQ(store->get().corner, geometry::DockCorner::topRight);
  EXPECT_TRUE(log.has(Level::info, "restored window state from " + path.string()));
}

// The first two texts are valid UTF-8 and fail in parse, which warns. The third fails while the
// text is being read, so it takes the other branch and logs at info level. All three must still
// end with a copy aside.
TEST(StateStore, UnreadableFileGivesDefaultsAndSurvivesAside) {
  struct Case {
    const char* what;
    std::string bytes;
    Level level;
    const char* line;
  } cases[] = {
      {"bad record", R"({"expandedSize": {"w": 500}})", Level::warn, "window.json is unreadable ("},
      {"not JSON", "{ this is not", Level::warn, "window.json is unreadable ("},
      {"not UTF-8", "{\"monitorName\": \"\xff\xfe\"}", Level::info, "no window.json yet; first launch defaults"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    CapturedLog log;
    const auto path = dir.path() / "window.json";
    shell_test::write_file(path, c.bytes);
    auto store = StateStore::load_from(path);
    EXPECT_EQ(store->get(), PersistedState{}) << c.what;
    EXPECT_TRUE(log.has(c.level, c.line)) << c.what;
    // The file stays until a save replaces it, and a copy stays after that.
    EXPECT_EQ(shell_test::read_file(path), c.bytes) << c.what;
    // This save replaces the original, so from here on the .bad copy made during loading is the
    // only place the old bytes remain.
    store->update_and_save([](PersistedState& s) { s.mode = WindowMode::expanded; });
    EXPECT_EQ(parse(shell_test::read_file(path))->mode, WindowMode::expanded) << c.what;
    EXPECT_EQ(shell_test::read_file(dir.path() / "window.json.bad"), c.bytes) << c.what;
  }
}

TEST(StateStore, SaveNowTwiceWritesTheSameCompleteFile) {
  TempDir dir;
  // The folder "sub" does not exist yet, so the first save has to create it; loading alone does
  // not.
  const auto path = dir.path() / "sub" / "window.json";
  auto store = StateStore::load_from(path);
  store->save_now();
  EXPECT_EQ(shell_test::read_file(path), kDefaultFile);
  store->save_now();
  EXPECT_EQ(shell_test::read_file(path), kDefaultFile);
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner
  // alone, and 0700 for the folder created on the way.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(path.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // No temporary siblings are left behind.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(path.parent_path())) ++entries;
  EXPECT_EQ(entries, 1);
}

// The requests come at 0, 100 and 200 ms, so the write is due at 500 ms. Each changes a different
// field, which shows that the single write carries the whole record and not just the last change.
TEST(StateStore, DebouncedBurstIsOneLaterWriteWithEveryChange) {
  TempDir dir;
  const auto path = dir.path() / "window.json";
  auto store = StateStore::load_from(path);
  RenameCounter renames(dir.path(), "window.json");
  shell_test::ManualClock clock;
  store->save_debounced([](PersistedState& s) { s.mode = WindowMode::expanded; });
  clock.advance(100);
  store->save_debounced([](PersistedState& s) { s.corner = geometry::DockCorner::topLeft; });
  clock.advance(100);
  store->save_debounced([](PersistedState& s) { s.pillPos = Point{8, 8}; });
  // The update is in memory at once; the file comes later, 300 ms after the last.
  EXPECT_EQ(store->get().pillPos, (Point{8, 8}));
  // This reaches 499 ms, past the points at 300 and 400 ms where the first two timers ran and
  // found a newer number. The next millisecond triggers the write.
  clock.advance(299);
  EXPECT_FALSE(std::filesystem::exists(path));
  clock.advance(1);
  EXPECT_EQ(renames.count(), 1);
  // Long enough to show that no leftover timer writes a second time.
  clock.advance(1000);
  EXPECT_EQ(renames.count(), 1);
  auto saved = parse(shell_test::read_file(path));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->mode, WindowMode::expanded);
  EXPECT_EQ(saved->corner, geometry::DockCorner::topLeft);
  EXPECT_EQ(saved->pillPos, (Point{8, 8}));
}

// The debounced request holds number 1. The immediate save moves the counter to 2 in apply and to
// 3 in save_now, so the timer at 300 ms no longer matches. The mode still reaches the file because
// it was already in memory when the copy was taken.
TEST(StateStore, ImmediateSaveDuringTheWaitIsTheOnlyWrite) {
  TempDir dir;
  const auto path = dir.path() / "window.json";
  auto store = StateStore::load_from(path);
  RenameCounter renames(dir.path(), "window.json");
  shell_test::ManualClock clock;
  store->save_debounced([](PersistedState& s) { s.mode = WindowMode::expanded; });
  clock.advance(50);
  store->update_and_save([](PersistedState& s) { s.expandedSize = {600, 700}; });
  EXPECT_EQ(renames.count(), 1);
  clock.advance(600);
  EXPECT_EQ(renames.count(), 1);
  auto saved = parse(shell_test::read_file(path));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->mode, WindowMode::expanded);
  EXPECT_EQ(saved->expandedSize, (Size{600, 700}));
}

TEST(StateStore, FailedWriteKeepsTheRecordInMemory) {
  TempDir dir;
  CapturedLog log;
  // A file where the data folder should be: the folder cannot be made, even by root.
  shell_test::write_file(dir.path() / "blocked", "x");
  auto store = StateStore::load_from(dir.path() / "blocked" / "window.json");
  // The change is applied before the write is tried, so a failure costs the file but not the
  // record.
  store->update_and_save([](PersistedState& s) { s.corner = geometry::DockCorner::topLeft; });
  EXPECT_TRUE(log.has(Level::warn, "failed to persist window state: "));
  EXPECT_EQ(store->get().corner, geometry::DockCorner::topLeft);

  // Once the folder can be made, the next save writes everything.
  std::filesystem::remove(dir.path() / "blocked");
  store->save_now();
  EXPECT_EQ(parse(shell_test::read_file(dir.path() / "blocked" / "window.json"))->corner,
            geometry::DockCorner::topLeft);
}

// Four threads make 25 saves each. Which thread finishes last is open, so the test compares the
// file with the record in memory and not with a fixed point.
TEST(StateStore, ConcurrentWritersAlwaysLeaveOneCompleteRecord) {
  TempDir dir;
  const auto path = dir.path() / "window.json";
  auto store = StateStore::load_from(path);
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      // The thread number is captured by value because the outer loop changes t while the threads
      // run.
      for (int i = 0; i < 25; ++i) store->update_and_save([&](PersistedState& s) { s.pillPos = Point{t, i}; });
    });
  }
  // Joining first ensures that no write or update is still under way when the file and the record
  // are compared.
  for (auto& w : writers) w.join();
  auto saved = parse(shell_test::read_file(path));
  ASSERT_TRUE(saved);
  // Writes are ordered: the file holds the last record, not an older copy.
  EXPECT_EQ(saved->pillPos, store->get().pillPos);
}

}  // namespace
}  // namespace window_state
