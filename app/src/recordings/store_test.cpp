/*
 * Checks listing, searching, recovering and deleting recordings against real files in a temporary
 * folder. add and save write sidecars through the program's own atomic writer, while write_file
 * puts damaged or foreign files beside them directly. Audio sizes are picked so that durations
 * come out round at 16000 two-byte samples a second. Captured log lines show that a sidecar was
 * skipped or recovered for the right reason. One test provokes real system errors and needs Linux
 * for its /proc path.
 */
#include "recordings/store.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/atomic.h"
#include "testing/files.h"
#include "platform/log_capture.h"

namespace audio::recording {
namespace {
namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;

// Only builds the record and writes nothing, so a test can store its text under a file name that
// does not fit the id, or damage it first.
Sidecar named(std::string id) {
  Sidecar s;
  s.id = std::move(id);
  s.startedAtMs = 9;
  return s;
}

// Each test gets a fixture of its own, and with it a new folder, so files do not carry over from
// one test to the next.
class Recordings : public ::testing::Test {
 protected:
  // Made up front because some tests write into the audio folder before any sidecar is saved.
  void SetUp() override { fs::create_directories(audio_dir(data())); }
  const fs::path& data() const { return dir_.path(); }

  // Saves a sidecar and, when pcm_bytes is above 0, an audio file of that many bytes. With 0 there
  // is no audio file at all, which is how tests get a recording without audio. The answer is a
  // copy that can be changed and saved again.
  Sidecar add(std::string id, std::uint64_t started, std::size_t pcm_bytes = 0,
              RecordingStatus status = RecordingStatus::completed) {
    Sidecar s;
    s.id = std::move(id);
    s.startedAtMs = started;
    s.status = status;
    s.sampleCount = pcm_bytes / 2;
    save(s);
    if (pcm_bytes > 0) write_file(pcm_path(data(), s.id), std::string(pcm_bytes, '\x01'));
    return s;
  }
  // A failed ASSERT returns from save only; the test that called it is marked as failed but runs
  // on.
  void save(const Sidecar& s) { ASSERT_TRUE(write_sidecar_atomic(sidecar_path(data(), s.id), s)); }
  std::vector<std::string> listed_ids() {
    std::vector<std::string> ids;
    for (auto& row : list(data())) ids.push_back(row.id);
    return ids;
  }

 private:
  TempDir dir_;
};

// The audio folder is not created here, so each call meets a folder that cannot be opened and has
// to answer with nothing instead of failing.
TEST(RecordingsWithoutFolder, EverythingIsEmpty) {
  TempDir dir;
  EXPECT_TRUE(list(dir.path()).empty());
  EXPECT_TRUE(recovered(dir.path()).empty());
  EXPECT_TRUE(search(dir.path(), "x").empty());
  EXPECT_EQ(sweep_temp_files(dir.path()), 0u);
}

TEST_F(Recordings, ListsNewestFirstAndSkipsWhatCannotBeShown) {
  add("old", 100, 64000);
  add("new", 300);
  add("mid", 200, 10, RecordingStatus::recording);
  add("gone", 400, 0, RecordingStatus::cancelled);
  // There is no broken.pcm beside it, so the damaged sidecar cannot be recovered and stays out of
  // the list.
  write_file(audio_dir(data()) / "broken.json", "{");
  write_file(audio_dir(data()) / "notes.txt", "x");
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"new", "mid", "old"}));
  auto rows = list(data());
  EXPECT_EQ(rows[2].bytes, 64000u);
  // 64000 bytes are 32000 samples, which is 2000 ms at 16000 a second.
  EXPECT_EQ(rows[2].durationMs, 2000u);
  EXPECT_EQ(rows[0].bytes, 0u);  // no raw audio
  EXPECT_EQ(rows[0].durationMs, 0u);
  EXPECT_EQ(rows[1].status, RecordingStatus::recording);
  // Compares the whole text, so it fixes the order of the keys and the nulls for unset fields as
  // well as the values.
  EXPECT_EQ(to_json(rows[0]).dump(),
            R"({"id":"new","startedAtMs":300,"durationMs":0,"bytes":0,"status":"completed","source":null,)"
            R"("language":null,"entryId":null,"preview":null,"hasMore":false,"pinned":false,"label":null})");
}

TEST_F(Recordings, ZeroChannelsAndRateCountAsOne) {
  Sidecar s = add("odd", 1, 64000);
  s.channels = 0;
  s.sampleRate = 0;
  save(s);
  // 64000 bytes are 32000 samples; divided by 1 channel, times 1000 and divided by a rate of 1,
  // that is 32000000.
  EXPECT_EQ(list(data()).at(0).durationMs, 32'000'000u);
}

// A sidecar names the files that are read and removed: one whose id breaks the
// rule or differs from its own file name is never followed.
TEST_F(Recordings, SidecarsThatDoNotNameThemselvesAreSkipped) {
  test_support::LogCapture log;
  Sidecar s = add("victim", 5, 100);
  // The id is valid and belongs to a real recording, but the file is called "sneaky", so following
  // it would list "victim" twice.
  write_file(audio_dir(data()) / "sneaky.json", sidecar_text(named("victim")));
  write_file(audio_dir(data()) / "bad.json", sidecar_text(named("../../x")));
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"victim"}));
  int warnings = 0;
  for (auto& line : log.lines())
    if (line.level == logging::Level::warn && line.message.find("skipped sidecar") != std::string::npos) ++warnings;
  // One for each of the two bad files, from the single scan that listed_ids made.
  EXPECT_EQ(warnings, 2);
}

// A damaged sidecar never hides its audio: the recording comes back as an
// interrupted one, the damaged file is kept beside it and the log says why.
TEST_F(Recordings, ADamagedSidecarIsRecoveredAsAnInterruptedRecordingFromItsAudio) {
  struct Case {
    const char* name;
    std::string text;
  };
  // Half of a well-formed sidecar leaves its object unclosed, as a write cut short would.
  std::string truncated = sidecar_text(named("x"));
  truncated.resize(truncated.size() / 2);
  const Case cases[] = {
      {"truncated", truncated},
      {"empty", ""},
      {"wrong types", R"({"id":"x","startedAtMs":"soon","sampleRate":16000})"},
      {"bad UTF-8", "{\"id\":\"\xff\"}"},
      {"nested far too deep", std::string(100'000, '[')},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own id, because the recordings of earlier cases stay in the folder and are
    // listed too.
    const std::string id = "damaged" + std::to_string(++n);
    const fs::path sidecar = sidecar_path(data(), id);
    write_file(sidecar, c.text);
    write_file(pcm_path(data(), id), std::string(32'000, '\x01'));  // one second
    test_support::LogCapture log;

    auto rows = recovered(data());
    auto row = std::find_if(rows.begin(), rows.end(), [&](const RecoveredRecording& r) { return r.id == id; });
    ASSERT_NE(row, rows.end());
    // 32000 bytes at two bytes a sample; 16000 samples then last 1000 ms.
    EXPECT_EQ(row->sampleCount, 16'000u);
    EXPECT_EQ(row->durationMs, 1000u);
    // The start is worked out from the time the audio was last changed, so the test can only ask
    // that it is not 0.
    EXPECT_GT(row->startedAtMs, 0u);

    fs::path aside = sidecar;
    aside += ".damaged";
    // The damaged bytes must be kept exactly as they were, not just some file under that name.
    EXPECT_EQ(test_support::read_file(aside), c.text);
    auto now = read_sidecar(sidecar);
    ASSERT_TRUE(now);
    EXPECT_EQ(now->status, RecordingStatus::recording);
    EXPECT_EQ(now->id, id);
    bool logged = false;
    for (auto& line : log.lines())
      logged |= line.level == logging::Level::warn && line.message.find(id) != std::string::npos &&
                line.message.find(aside.string()) != std::string::npos;
    EXPECT_TRUE(logged);
    // Listed from then on, with nothing more set aside.
    const auto ids = listed_ids();
    EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end());
  }
  // A second damaged sidecar of the same recording does not replace the first one kept.
  write_file(sidecar_path(data(), "damaged1"), "{");
  (void)list(data());
  // The first loop left "damaged1.json.damaged" behind, so the next free name ends in "-2".
  EXPECT_EQ(test_support::read_file(audio_dir(data()) / "damaged1.json.damaged-2"), "{");
}

// A sidecar that cannot be read at all is not damaged: it stays where it is,
// untouched, with its transcript, label, pin and entry id, and the recording
// is only skipped until it can be read again.
TEST_F(Recordings, ASidecarThatCannotBeReadIsNeitherDamagedNorMovedAside) {
  struct Case {
    const char* name;
    int expected_errno;
    std::function<void(const fs::path& sidecar)> make;
    // Does nothing by default; only the case that changes the state of the whole process has to
    // put something back.
    std::function<void()> undo = [] {};
  };
  // The limit as it was before the cases ran. The last case lowers its own copy, and its undo sets
  // this one again.
  struct rlimit saved {};
  ::getrlimit(RLIMIT_NOFILE, &saved);
  std::vector<int> filler;
  const Case cases[] = {
      {"no permission", EACCES, [](const fs::path& sidecar) { fs::permissions(sidecar, fs::perms::none); }},
      // Reading /proc/self/mem at offset 0 (never mapped) fails with EIO.
      {"an I/O error", EIO,
       [](const fs::path& sidecar) {
         // The regular file has to go first, since a link cannot be created where a file already
         // is.
         fs::remove(sidecar);
         fs::create_symlink("/proc/self/mem", sidecar);
       }},
      // Every descriptor but one in use: the folder opens, its sidecar cannot.
      {"too many open files", EMFILE,
       [&](const fs::path&) {
         struct rlimit low = saved;
         low.rlim_cur = 64;
         ::setrlimit(RLIMIT_NOFILE, &low);
         // Uses up the descriptors by copying descriptor 0 until dup fails. Closing the last copy
         // then leaves one free: opendir takes it, and opening the sidecar fails with EMFILE.
         for (int fd; (fd = ::dup(0)) >= 0;) filler.push_back(fd);
         ::close(filler.back());
         filler.pop_back();
       },
       [&] {
         // The copies must be closed before the checks that follow, which open files themselves.
         for (int fd : filler) ::close(fd);
         filler.clear();
         ::setrlimit(RLIMIT_NOFILE, &saved);
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A root user is not held back by file permissions, so the read would succeed and the case
    // would prove nothing.
    if (c.expected_errno == EACCES && ::geteuid() == 0) continue;  // root reads it anyway
    const std::string id = "unreadable" + std::to_string(++n);
    Sidecar s = named(id);
    s.transcript = "words worth keeping";
    s.pinned = true;
    s.entryId = "entry-1";
    save(s);
    // Audio is there on purpose: had the sidecar been taken for damaged, this would be enough to
    // recover from and it would be moved aside.
    write_file(pcm_path(data(), id), std::string(32'000, '\x01'));
    const fs::path sidecar = sidecar_path(data(), id);
    // Taken while the file can still be read, to put the same content back at the end.
    auto bytes = test_support::read_file(sidecar);
    c.make(sidecar);
    test_support::LogCapture log;
    // Both calls run while the fault lasts; the undo comes straight after, before anything is
    // checked.
    auto rows = scan(data());
    auto ids = listed_ids();
    c.undo();
    EXPECT_TRUE(std::none_of(rows.begin(), rows.end(), [&](const Sidecar& r) { return r.id == id; }));
    EXPECT_EQ(std::find(ids.begin(), ids.end(), id), ids.end());
    fs::path aside = sidecar;
    aside += ".damaged";
    // symlink_status also notices a link that was moved aside, even if its target could not be
    // reached.
    EXPECT_FALSE(fs::exists(fs::symlink_status(aside)));
    // Told with the system's own reason.
    const std::string reason = fmt::format("(os error {})", c.expected_errno);
    bool told = false;
    for (auto& line : log.lines())
      told |= line.level == logging::Level::warn && line.message.find("could not be read") != std::string::npos &&
              line.message.find(id) != std::string::npos && line.message.find(reason) != std::string::npos;
    EXPECT_TRUE(told) << reason;

    // Readable again, it comes back as it was.
    fs::remove(sidecar);
    // The file or link without access is removed first, so this makes a new file with ordinary
    // permissions.
    write_file(sidecar, bytes);
    auto back = read_sidecar(sidecar);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->transcript, "words worth keeping");
    EXPECT_TRUE(back->pinned);
    EXPECT_EQ(back->entryId, "entry-1");
  }
}

// Deleting a recording deletes everything of it, the kept damaged copies (and
// the transcript they hold) too, and nothing of another recording.
TEST_F(Recordings, DiscardRemovesTheKeptDamagedCopies) {
  add("twice", 1, 10);
  // A valid id of its own that looks like "twice" with a number added, so a match on too short a
  // prefix would delete its files.
  add("twice-2", 2, 10);
  const fs::path dir = audio_dir(data());
  for (const char* name : {"twice.json.damaged", "twice.json.damaged-2", "twice.json.damaged-17",
                           "twice-2.json.damaged", "twice.json.damaged-x", "twice.json.damaged.bak"})
    write_file(dir / name, R"({"transcript":"private words")");
  ASSERT_TRUE(discard(data(), "twice"));
  std::vector<std::string> left;
  for (auto& entry : fs::directory_iterator(dir)) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  // What stays is the neighbour's three files and two names that are not of the kept-copy form:
  // "-x" is no number, and ".bak" does not begin with a dash.
  EXPECT_EQ(left, (std::vector<std::string>{"twice-2.json", "twice-2.json.damaged", "twice-2.pcm",
                                            "twice.json.damaged-x", "twice.json.damaged.bak"}));
}

// Recovery needs the audio file. Without it the sidecar is neither renamed nor rewritten, and the
// recording is just not listed.
TEST_F(Recordings, ADamagedSidecarWithoutAudioIsLeftAsItIs) {
  write_file(sidecar_path(data(), "gone"), "{");
  EXPECT_TRUE(list(data()).empty());
  EXPECT_EQ(test_support::read_file(sidecar_path(data(), "gone")), "{");
  EXPECT_FALSE(fs::exists(audio_dir(data()) / "gone.json.damaged"));
}

TEST_F(Recordings, Previews) {
  struct Case {
    std::string transcript;
    std::string preview;
    bool has_more;
  };
  // Two bytes a character tell a limit in characters from one in bytes: the preview keeps 160
  // characters, which are 320 of the 400 bytes.
  std::string long_text;
  for (int i = 0; i < 200; ++i) long_text += "\xc3\xa9";  // 200 two-byte characters
  std::string first_160;
  for (int i = 0; i < 160; ++i) first_160 += "\xc3\xa9";
  const std::vector<Case> cases = {
      {"two   words", "two words", true},
      {" ok ", "ok", false},
      {long_text, first_160, true},
      {"line\nbreak", "line break", false},
      {"   ", "", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Start times fall by one with each case (1000, 999, 998), so the newest-first list has case n
    // at index n.
    Sidecar s = add("p" + std::to_string(n), static_cast<std::uint64_t>(1000 - n));
    s.transcript = c.transcript;
    save(s);
    auto row = list(data()).at(static_cast<std::size_t>(n));
    // For the blank transcript the preview is present but empty, which differs from having no
    // preview.
    EXPECT_EQ(row.preview, c.preview) << c.transcript;
    EXPECT_EQ(row.hasMore, c.has_more) << c.transcript;
    ++n;
  }
  // U+2003 is white space outside ASCII and takes three bytes in UTF-8; it too becomes one plain
  // space.
  EXPECT_EQ(preview_of("a\u2003b"), "a b");
}

TEST_F(Recordings, SearchLabelsAndTranscriptsOnly) {
  Sidecar a = add("a", 3);
  a.label = "Weekly Standup";
  save(a);
  Sidecar b = add("b", 2);
  b.transcript = "the STANDUP went long";
  // Language and source hold the word too but are not searched: "c" has it only in its source and
  // must not be found.
  b.language = "standup";
  save(b);
  Sidecar c = add("c", 1);
  c.source = "standup";
  c.transcript = "\xc3\x84pfel";
  save(c);
  add("d", 4, 0, RecordingStatus::cancelled);
  EXPECT_EQ(search(data(), "  standUP "), (std::vector<std::string>{"a", "b"}));
  // The stored text begins with a capital letter outside ASCII, so lower-casing has to work beyond
  // A to Z.
  EXPECT_EQ(search(data(), "\xc3\xa4pfel"), (std::vector<std::string>{"c"}));
  EXPECT_TRUE(search(data(), "   ").empty());
}

TEST_F(Recordings, Transcripts) {
  Sidecar s = add("t", 1);
  auto none = transcript(data(), "t");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "storage: recording t has no transcript");
  s.transcript = "  said this ";
  save(s);
  // The transcript comes back whole, with the blanks at its ends; only the preview is trimmed.
  EXPECT_EQ(transcript(data(), "t").value(), "  said this ");
  auto missing = transcript(data(), "nope");
  ASSERT_FALSE(missing);
  // Only the beginning is compared; the system's reason for the failed read follows the id.
  EXPECT_TRUE(missing.error().detail.starts_with("no recording nope: No such file or directory")) << missing.error().detail;
  // Refused by the id rule before a path is built, so the message names the id and not a file.
  EXPECT_EQ(transcript(data(), "a/b").error().detail, "not a recording id: a/b");
}

TEST_F(Recordings, RecoveredListsInterruptedRecordingsOnly) {
  add("late", 20, 32000, RecordingStatus::recording);
  add("early", 10, 0, RecordingStatus::recording);
  add("done", 5, 10);
  // Compared again at the end: a sidecar that reads well must not be changed by listing it.
  std::string before = test_support::read_file(sidecar_path(data(), "late"));
  auto rows = recovered(data());
  ASSERT_EQ(rows.size(), 2u);
  // Oldest first, the reverse of list: 10 comes before 20. "done" is completed and does not
  // appear.
  EXPECT_EQ(rows[0].id, "early");
  EXPECT_EQ(rows[0].sampleCount, 0u);
  EXPECT_EQ(rows[1].sampleCount, 16000u);
  EXPECT_EQ(rows[1].durationMs, 1000u);
  EXPECT_EQ(rows[1].path, pcm_path(data(), "late").string());
  EXPECT_EQ(test_support::read_file(sidecar_path(data(), "late")), before);
}

TEST_F(Recordings, DiscardDropAudioAndClear) {
  add("x", 1, 10);
  EXPECT_TRUE(discard(data(), "x"));
  EXPECT_TRUE(discard(data(), "x"));  // already gone
  EXPECT_FALSE(exists(data(), "x"));

  Sidecar keep = add("keep", 2, 10);
  keep.transcript = "kept words";
  save(keep);
  ASSERT_TRUE(drop_audio(data(), "keep"));
  auto rows = list(data());
  ASSERT_EQ(rows.size(), 1u);
  // The sidecar outlives its audio, so the row stays with 0 bytes and still shows its preview.
  EXPECT_EQ(rows[0].bytes, 0u);
  EXPECT_EQ(rows[0].preview, "kept words");

  Sidecar pinned = add("pinned", 3, 10);
  pinned.pinned = true;
  save(pinned);
  add("excluded", 4, 10);
  add("plain", 5, 10);
  add("plain2", 6, 10);
  std::vector<std::string> ids = {"pinned", "excluded", "bad/id", "plain", "missing", "plain2"};
  // Only "plain" and "plain2" count. The others are pinned, excluded, not a valid id, or without a
  // sidecar to read.
  EXPECT_EQ(clear_ids(data(), ids, true, {"excluded"}), 2u);
  EXPECT_TRUE(exists(data(), "plain"));  // audio only: sidecars stay
  EXPECT_FALSE(fs::exists(pcm_path(data(), "plain")));
  EXPECT_TRUE(fs::exists(pcm_path(data(), "pinned")));
  // The same two again: the first pass took only their audio, so their sidecars are still there to
  // be read and removed.
  EXPECT_EQ(clear_ids(data(), ids, false, {"excluded"}), 2u);
  EXPECT_FALSE(exists(data(), "plain"));
  EXPECT_TRUE(exists(data(), "pinned"));
  EXPECT_TRUE(exists(data(), "excluded"));
}

// A recording whose writer still runs keeps its files whoever asks.
TEST_F(Recordings, LiveRecordingIsNeverDiscarded) {
  add("live", 1, 10);
  mark_being_written("live", true);
  auto refused = discard(data(), "live");
  auto audio_refused = drop_audio(data(), "live");
  auto cleared = clear_ids(data(), {"live"}, false, {});
  // Taken off before the first check, so a failing ASSERT cannot end the test with the id still
  // marked.
  mark_being_written("live", false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "storage: recording live is still being recorded");
  EXPECT_FALSE(audio_refused);
  EXPECT_EQ(cleared, 0u);
  EXPECT_TRUE(fs::exists(pcm_path(data(), "live")));
  EXPECT_TRUE(exists(data(), "live"));
  // The same call succeeds once the mark is gone, so it was the mark alone that refused it.
  EXPECT_TRUE(discard(data(), "live"));
}

TEST_F(Recordings, NeverHeard) {
  add("quiet", 1, 10);
  add("spoke", 2, 10);
  add("stopped", 3, 10);
  EXPECT_FALSE(drop_if_nothing_heard(data(), "quiet", 0, false));  // not on the list
  EXPECT_TRUE(exists(data(), "quiet"));
  for (auto id : {"quiet", "spoke", "stopped"}) note_never_heard(id);
  // Noted a second time on purpose: one removal must still leave the id off the list, as the last
  // line checks.
  note_never_heard("quiet");
  EXPECT_TRUE(is_never_heard("quiet"));
  // One utterance is enough to keep the recording, and so is a cancelled pass in the next line.
  EXPECT_FALSE(drop_if_nothing_heard(data(), "spoke", 1, false));
  EXPECT_FALSE(drop_if_nothing_heard(data(), "stopped", 0, true));
  EXPECT_TRUE(drop_if_nothing_heard(data(), "quiet", 0, false));
  EXPECT_FALSE(exists(data(), "quiet"));
  EXPECT_TRUE(exists(data(), "spoke"));
  EXPECT_TRUE(exists(data(), "stopped"));
  // The two that were kept are off the list as well, because the id is taken off before the
  // decision.
  for (auto id : {"quiet", "spoke", "stopped"}) EXPECT_FALSE(is_never_heard(id));
}

TEST_F(Recordings, SweepRemovesOnlyLeftoversOfOtherProcesses) {
  add("r", 1, 10);
  fs::path dir = audio_dir(data());
  write_file(dir / "r.json.murrelet-1-0.tmp", "{");                 // a crashed process's leftover
  fs::path own = atomic::temp_path(dir / "r.json");                 // a write this process has under way
  write_file(own, "{");
  write_file(dir / "user.tmp", "not ours");                        // ends in .tmp, but not our name form
  // A directory whose name fits the form; the sweep must pass it over, which is why the count
  // below is 1.
  fs::create_directories(dir / "folder.murrelet-1-1.tmp");
  EXPECT_EQ(sweep_temp_files(data()), 1u);
  EXPECT_FALSE(fs::exists(dir / "r.json.murrelet-1-0.tmp"));
  EXPECT_TRUE(fs::exists(own));
  EXPECT_TRUE(fs::exists(dir / "user.tmp"));
  EXPECT_TRUE(exists(data(), "r"));
  EXPECT_TRUE(fs::exists(pcm_path(data(), "r")));
}

}  // namespace
}  // namespace audio::recording
