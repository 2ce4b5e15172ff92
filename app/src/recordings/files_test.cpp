/*
 * Checks the id rule, the sidecar's exact text, what its reader accepts or refuses, and the
 * setters' effect on real files. Tests that touch the disk work in a temporary folder, and the
 * setter tests start from one sidecar that still carries the older cue mask. Failures are checked
 * by error kind or message and, for setters, by looking at what is left on disk. That way a change
 * to the format or to the failure behaviour shows up here.
 */
#include "recordings/files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "recordings/test_support.h"
#include "testing/files.h"

namespace audio::recording {
namespace {
namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// A finished recording of one second, 16000 samples at the default 16000 Hz. The optional fields
// stay unset, so the text test sees them as null.
Sidecar sample_sidecar() {
  Sidecar s;
  s.id = "rec-1";
  s.startedAtMs = 1700000000123;
  s.sampleCount = 16000;
  s.status = RecordingStatus::completed;
  return s;
}

// Both forms of the check run on each case, so they cannot drift apart.
TEST(RecordingIds, OnlyLettersDigitsHyphenUnderscore) {
  struct Case {
    std::string id;
    bool valid;
  };
  // The refused ids include a slash, a backslash and dots, which could change the path built from
  // an id. The accented one checks that bytes above 127 do not pass as letters.
  const std::vector<Case> cases = {
      {"1700000000-9f3a0c", true}, {"Ab_9-zZ", true}, {"", false},       {"a/b", false},   {"..", false},
      {"a.b", false},              {"a b", false},    {"\xc3\xa9t\xc3\xa9", false}, {"a\\b", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_id(c.id), c.valid) << c.id;
    auto checked = validate_id(c.id);
    EXPECT_EQ(checked.has_value(), c.valid) << c.id;
    if (!c.valid) {
      EXPECT_EQ(checked.error().kind, audio::error::AudioErrorKind::unknown);
      EXPECT_EQ(checked.error().detail, "not a recording id: " + c.id);
    }
  }
}

// Comparing the whole text pins key order, indentation and the null written for an unset value.
// "lostAudio" is absent because the sample lost nothing.
TEST(SidecarText, AllFourteenKeysInOrderWithoutFinalNewline) {
  Sidecar s = sample_sidecar();
  EXPECT_EQ(sidecar_text(s),
            "{\n"
            "  \"id\": \"rec-1\",\n"
            "  \"startedAtMs\": 1700000000123,\n"
            "  \"sampleRate\": 16000,\n"
            "  \"channels\": 1,\n"
            "  \"status\": \"completed\",\n"
            "  \"sampleCount\": 16000,\n"
            "  \"source\": null,\n"
            "  \"language\": null,\n"
            "  \"entryId\": null,\n"
            "  \"transcript\": null,\n"
            "  \"pinned\": false,\n"
            "  \"cueMaskMs\": null,\n"
            "  \"cueSpan\": null,\n"
            "  \"label\": null\n"
            "}");
  // The second half checks that quotes are escaped, accented letters stay as UTF-8 and the span
  // nests one level deeper. Parsing the text back must then give an equal struct.
  s.cueSpan = audio::cue::CueSpan{240, 455};
  s.transcript = "h\xc3\xa9llo \"you\"";
  std::string text = sidecar_text(s);
  EXPECT_NE(text.find("  \"transcript\": \"h\xc3\xa9llo \\\"you\\\"\",\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  \"cueSpan\": {\n    \"startMs\": 240,\n    \"endMs\": 455\n  },\n"), std::string::npos) << text;
  auto back = parse_sidecar(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);
}

// One table holds refused and accepted texts. Each is written to a file and read back, so the
// reader's white-space and UTF-8 steps are covered along with the parser.
TEST(SidecarReader, RefusesWhatIsNotASidecar) {
  // The six keys a sidecar must have, without the outer braces, so a case can append one more key
  // and close the object.
  const std::string base_keys =
      R"("id":"a","startedAtMs":1,"sampleRate":16000,"channels":1,"status":"recording","sampleCount":0)";
  struct Case {
    std::string name;
    std::string text;
    std::string message_part;  // empty: the read succeeds
  };
  // Repeated keys are refused at both levels, where a lenient parser would keep one of the values
  // silently. 70000 is too large for the 16-bit channel count, whose limit is 65535. The last
  // cases must be accepted: an unknown key, a span as an array, and bytes after the first value.
  const std::vector<Case> cases = {
      {"empty", "", "empty sidecar"},
      {"white space only", "  \n\t ", "empty sidecar"},
      {"not JSON", "{nope", "parse error"},
      {"repeated key", "{" + base_keys + R"(,"id":"b"})", "duplicate field `id`"},
      {"repeated key inside the span", "{" + base_keys + R"(,"cueSpan":{"startMs":1,"startMs":2,"endMs":3}})",
       "duplicate field `startMs`"},
      {"missing sampleCount",
       R"({"id":"a","startedAtMs":1,"sampleRate":16000,"channels":1,"status":"recording"})",
       "missing field `sampleCount`"},
      {"missing id", R"({"startedAtMs":1,"sampleRate":16000,"channels":1,"status":"recording","sampleCount":0})",
       "missing field `id`"},
      {"negative start", R"({"id":"a","startedAtMs":-1,"sampleRate":16000,"channels":1,"status":"recording","sampleCount":0})",
       "startedAtMs"},
      {"fractional count", R"({"id":"a","startedAtMs":1,"sampleRate":16000,"channels":1,"status":"recording","sampleCount":1.5})",
       "sampleCount"},
      {"channels out of range", R"({"id":"a","startedAtMs":1,"sampleRate":16000,"channels":70000,"status":"recording","sampleCount":0})",
       "channels"},
      {"rate as a string", R"({"id":"a","startedAtMs":1,"sampleRate":"16000","channels":1,"status":"recording","sampleCount":0})",
       "sampleRate"},
      {"unknown status", R"({"id":"a","startedAtMs":1,"sampleRate":16000,"channels":1,"status":"paused","sampleCount":0})",
       "unknown variant `paused`"},
      {"pinned not boolean", "{" + base_keys + R"(,"pinned":"yes"})", "pinned"},
      {"span without endMs", "{" + base_keys + R"(,"cueSpan":{"startMs":1}})", "endMs"},
      {"not an object", "[1,2]", "expected struct Sidecar"},
      {"trailing bytes after the value", "{" + base_keys + "} garbage", ""},
      {"unknown key", "{" + base_keys + R"(,"extra":true})", ""},
      {"span as an array", "{" + base_keys + R"(,"cueSpan":[240,455]})", ""},
      {"cancelled status", R"({"id":"a","startedAtMs":1,"sampleRate":16000,"channels":1,"status":"cancelled","sampleCount":0})", ""},
  };
  TempDir dir;
  for (const auto& c : cases) {
    fs::path path = dir.path() / "a.json";
    write_file(path, c.text);
    auto read = read_sidecar(path);
    if (c.message_part.empty()) {
      EXPECT_TRUE(read) << c.name << ": " << (read ? "" : read.error().text());
    } else {
      ASSERT_FALSE(read) << c.name;
      // Code 0 marks bad content, as opposed to a failed system call.
      EXPECT_EQ(read.error().code, 0) << c.name;
      EXPECT_NE(read.error().text().find(c.message_part), std::string::npos) << c.name << ": " << read.error().text();
    }
  }
  // A file that does not exist keeps its system number, so callers can tell it from a damaged
  // sidecar.
  auto missing = read_sidecar(dir.path() / "none.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
  EXPECT_NE(missing.error().text().find("(os error 2)"), std::string::npos);
}

// The text leaves out pinned, label and transcript altogether, which must read as false and unset
// instead of failing. It also gives the span as an array, and 240 and 455 must land in start and
// end in that order.
TEST(SidecarReader, DefaultsTheOptionalKeys) {
  auto s = parse_sidecar(R"({"id":"a","startedAtMs":1,"sampleRate":16000,"channels":1,"status":"completed","sampleCount":3,"cueSpan":[240,455]})");
  ASSERT_TRUE(s) << s.error();
  EXPECT_FALSE(s->pinned);
  EXPECT_FALSE(s->label);
  EXPECT_FALSE(s->transcript);
  EXPECT_EQ(s->cueSpan, (audio::cue::CueSpan{240, 455}));
}

// Gives each test its own folder holding one valid sidecar, "rec-1". It has cueMaskMs 250 and no
// cueSpan, the state in which cue_span() uses its fallback.
class Setters : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(audio_dir(dir.path()));
    Sidecar s = sample_sidecar();
    s.cueMaskMs = 250;
    ASSERT_TRUE(write_sidecar_atomic(sidecar_path(dir.path(), "rec-1"), s));
  }
  // Goes back to the file on each call, so a test sees what was stored. If the read fails, the
  // failure is recorded and a default sidecar is returned, which lets the test carry on without
  // touching an empty result.
  Sidecar read() {
    auto s = read_sidecar(sidecar_path(dir.path(), "rec-1"));
    EXPECT_TRUE(s);
    return s ? *s : Sidecar{};
  }
  TempDir dir;
};

// The setters run one after another on the same file, so a setter that dropped an earlier change
// would be caught. The count and status, which none of them touches, must survive all five
// rewrites.
TEST_F(Setters, ChangeOnlyTheirKey) {
  ASSERT_TRUE(set_transcript(dir.path(), "rec-1", "hello there"));
  ASSERT_TRUE(set_language(dir.path(), "rec-1", "en"));
  ASSERT_TRUE(set_entry_id(dir.path(), "rec-1", ""));
  ASSERT_TRUE(set_pinned(dir.path(), "rec-1", true));
  // The no-break space in front shows that trimming covers more than ASCII white space.
  ASSERT_TRUE(set_label(dir.path(), "rec-1", "  \u00a0Meeting notes \n"));
  Sidecar s = read();
  EXPECT_EQ(s.transcript, "hello there");
  EXPECT_EQ(s.language, "en");
  EXPECT_EQ(s.entryId, "");  // an empty entry id stays a string
  EXPECT_TRUE(s.pinned);
  EXPECT_EQ(s.label, "Meeting notes");
  EXPECT_EQ(s.sampleCount, 16000u);
  EXPECT_EQ(s.status, RecordingStatus::completed);

  // The label is "Meeting notes" at this point, so blanks must actively clear it and not merely
  // leave it unset.
  ASSERT_TRUE(set_label(dir.path(), "rec-1", " \t "));
  EXPECT_FALSE(read().label);
  ASSERT_TRUE(set_label(dir.path(), "rec-1", std::nullopt));
  EXPECT_FALSE(read().label);
}

// The mask of 250 is first read as 0 to 250. After a span is stored the mask must be gone from the
// file, and an id without a sidecar gives no span.
TEST_F(Setters, CueSpanReplacesTheOlderMask) {
  EXPECT_EQ(cue_span(dir.path(), "rec-1"), (audio::cue::CueSpan{0, 250}));
  ASSERT_TRUE(set_cue_span(dir.path(), "rec-1", audio::cue::CueSpan{240, 455}));
  Sidecar s = read();
  EXPECT_FALSE(s.cueMaskMs);
  EXPECT_EQ(cue_span(dir.path(), "rec-1"), (audio::cue::CueSpan{240, 455}));
  EXPECT_FALSE(cue_span(dir.path(), "nobody"));
}

// Three failures at different stages: an id that would lead out of the audio folder, a valid id
// with no sidecar, and a sidecar with no content. The missing file must not be created and the
// blank one must keep its three spaces.
TEST_F(Setters, FailWithoutTouchingFiles) {
  auto bad = set_transcript(dir.path(), "../rec-1", "x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().detail, "not a recording id: ../rec-1");

  auto missing = set_pinned(dir.path(), "ghost", true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, audio::error::AudioErrorKind::storage);
  EXPECT_FALSE(fs::exists(sidecar_path(dir.path(), "ghost")));

  write_file(sidecar_path(dir.path(), "blank"), "   ");
  auto blank = set_pinned(dir.path(), "blank", true);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().detail, "empty sidecar");
  EXPECT_EQ(read_file(sidecar_path(dir.path(), "blank")), "   ");
}

TEST_F(Setters, UnknownKeyDisappearsAtTheNextRewrite) {
  fs::path path = sidecar_path(dir.path(), "rec-1");
  std::string text = read_file(path);
  // Position 1 is just after the opening brace, so the text stays valid JSON with one more key in
  // front.
  text.insert(1, "\"extra\": 5,");
  write_file(path, text);
  ASSERT_TRUE(set_pinned(dir.path(), "rec-1", true));
  EXPECT_EQ(read_file(path).find("extra"), std::string::npos);
}

// The limit is set after the fixture has written its sidecar, so the rewrite is what runs into it.
// The old text must be unchanged.
TEST_F(Setters, FailedWriteKeepsThePreviousSidecar) {
  fs::path folder = audio_dir(dir.path());
  std::string before = read_file(sidecar_path(dir.path(), "rec-1"));
  // Files may not grow past 16 bytes: the rewrite fails part-way.
  test_support::FileSizeLimit limit(16);
  auto failed = set_pinned(dir.path(), "rec-1", true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, audio::error::AudioErrorKind::storage);
  EXPECT_EQ(read_file(sidecar_path(dir.path(), "rec-1")), before);
  // One entry in the folder means the half-written temporary file was removed as well.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// The same id is asked for before and after its raw file is written, and no sidecar exists, so the
// answer depends on the audio file alone. A bad id is reported as such and not as missing audio.
TEST(AudioFile, OnlyAnExistingRawFile) {
  TempDir dir;
  auto none = audio_file(dir.path(), "r1");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().detail, "recording r1 has no audio on disk");
  write_file(pcm_path(dir.path(), "r1"), "ab");
  EXPECT_EQ(audio_file(dir.path(), "r1").value(), pcm_path(dir.path(), "r1"));
  EXPECT_EQ(audio_file(dir.path(), "r/1").error().detail, "not a recording id: r/1");
}

}  // namespace
}  // namespace audio::recording
