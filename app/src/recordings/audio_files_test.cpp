// Loading samples, playback WAV bytes and FLAC files, checked with the real
// `soxi` and `flac` tools where they are installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "recordings/files.h"
#include "recordings/flac.h"
#include "recordings/pcm_file.h"
#include "recordings/wav.h"
#include "testing/files.h"

namespace audio {
namespace {
namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// Low byte first, whatever the host's byte order: 0x1234 gives the bytes 34 12.
std::string le16(std::uint16_t v) { return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; }
std::string le32(std::uint32_t v) { return le16(static_cast<std::uint16_t>(v & 0xffff)) + le16(static_cast<std::uint16_t>(v >> 16)); }

// The cast to unsigned keeps the two's complement bits, so -2 is written as the bytes fe ff.
std::string pcm_of(const std::vector<std::int16_t>& samples) {
  std::string out;
  for (auto s : samples) out += le16(static_cast<std::uint16_t>(s));
  return out;
}

// A repeatable test signal: a stepped ramp from -1000 to 999 plus noise from 0 to 63, so every
// sample lies between -1000 and 1062 and fits 16 bits. The seed is fixed, so a shorter tone is a
// prefix of a longer one and expected data can be generated again instead of stored.
std::vector<std::int16_t> tone(std::size_t n) {
  std::vector<std::int16_t> out(n);
  std::uint32_t seed = 12345;
  for (std::size_t i = 0; i < n; ++i) {
    // The unsigned arithmetic wraps at 32 bits by definition, which keeps the sequence the same
    // everywhere.
    seed = seed * 1103515245 + 12345;
    out[i] = static_cast<std::int16_t>(static_cast<int>((i * 37) % 2000) - 1000 + static_cast<int>((seed >> 16) % 64));
  }
  return out;
}

// Builds a complete fmt chunk with derived byte rate and block size: mono, 16000 Hz and 16 bits
// give 32000 and 2. A `size` above 16 pads the body with zeros, so 18 makes the longer form that
// the loader is expected to refuse.
std::string fmt_chunk(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                      std::uint32_t size = 16) {
  std::string body = le16(tag) + le16(channels) + le32(rate) + le32(rate * channels * bits / 8) +
                     le16(static_cast<std::uint16_t>(channels * bits / 8)) + le16(bits);
  body.resize(size, '\0');
  return "fmt " + le32(size) + body;
}

// The RIFF size counts everything after itself, so the four bytes of "WAVE" are added to the
// chunks.
std::string riff(std::string chunks) { return "RIFF" + le32(static_cast<std::uint32_t>(chunks.size() + 4)) + "WAVE" + chunks; }

// Returns what the command prints on standard output, or an empty string if the pipe cannot be
// opened. The exit status is dropped, so tests that need it use `std::system`.
std::string run(const std::string& command) {
  std::string out;
  if (std::FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
    ::pclose(p);
  }
  return out;
}

// True when the shell finds the tool, so tests can leave out checks that depend on it.
bool have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

TEST(LoadSamples, RawAndWavFiles) {
  TempDir dir;
  struct Case {
    std::string name;
    std::string bytes;
    std::vector<std::int16_t> samples;  // when it loads
    std::string error;                  // else the message after "<path>: "
  };
  // Four bytes of audio, the samples 1 and -2, shared by most of the WAV cases.
  const std::string data_abc = "data" + le32(4) + pcm_of({1, -2});
  // Each case is written under the same .raw name, so the WAV ones load only if the format is
  // taken from the content and not the extension. The LIST chunk has an odd length of 3 and needs
  // a pad byte to keep the next chunk aligned. The overlong data chunk claims 100 bytes but holds
  // 4, and those two samples are still expected.
  const std::vector<Case> cases = {
      {"empty raw", "", {}, ""},
      {"raw", pcm_of({1, -1, 32767, -32768}), {1, -1, 32767, -32768}, ""},
      {"odd raw", "abc", {}, "3 bytes is not a whole number of 16-bit samples (odd trailing byte)"},
      {"wav with a list chunk first", riff("LIST" + le32(3) + "abc" + std::string(1, '\0') + fmt_chunk(1, 1, 16000, 16) + data_abc),
       {1, -2}, ""},
      {"two data chunks: the second wins", riff(fmt_chunk(1, 1, 16000, 16) + data_abc + "data" + le32(2) + pcm_of({7})),
       {7}, ""},
      {"data running past the end", riff(fmt_chunk(1, 1, 16000, 16) + "data" + le32(100) + pcm_of({5, 6})), {5, 6}, ""},
      {"stereo 44.1 kHz", riff(fmt_chunk(1, 2, 44100, 16) + data_abc), {},
       "expected mono 16-bit 16000 Hz PCM, found 2 channel(s), 16-bit, 44100 Hz"},
      {"18-byte fmt", riff(fmt_chunk(1, 1, 16000, 16, 18) + data_abc), {},
       "only plain PCM WAV is supported (fmt chunk is 18 bytes, format tag 1, wanted 16 and 1)"},
      {"float format", riff(fmt_chunk(3, 1, 16000, 32) + data_abc), {},
       "only plain PCM WAV is supported (fmt chunk is 16 bytes, format tag 3, wanted 16 and 1)"},
      {"no data", riff(fmt_chunk(1, 1, 16000, 16)), {}, "not a PCM WAV - no 'data' chunk found"},
      {"no fmt", riff(data_abc), {}, "not a PCM WAV - no 'fmt ' chunk found"},
      {"short fmt", riff("fmt " + le32(8) + std::string(8, '\0') + data_abc), {},
       "'fmt ' chunk is 8 bytes, too short to describe the audio"},
  };
  for (const auto& c : cases) {
    fs::path path = dir.path() / "in.raw";
    write_file(path, c.bytes);
    auto loaded = pcm_file::load_samples_i16(path);
    if (c.error.empty()) {
      ASSERT_TRUE(loaded) << c.name << ": " << loaded.error();
      EXPECT_EQ(*loaded, c.samples) << c.name;
    } else {
      ASSERT_FALSE(loaded) << c.name;
      // The whole message is compared, path prefix included, so a change of wording in the loader
      // has to be made here too.
      EXPECT_EQ(loaded.error(), path.string() + ": " + c.error) << c.name;
    }
  }
  // A raw file longer than one read block keeps its pairing across blocks.
  auto big = tone(262'144 + 3);
  // The file is 524,294 bytes, six more than 512 KiB, so the last three samples lie beyond that
  // boundary.
  write_file(dir.path() / "big.raw", pcm_of(big));
  EXPECT_EQ(pcm_file::load_samples_i16(dir.path() / "big.raw").value(), big);
  auto missing = pcm_file::load_samples_i16(dir.path() / "none");
  ASSERT_FALSE(missing);
  // Only the path prefix is checked, because the rest of the text is the loader's reason for the
  // failure.
  EXPECT_TRUE(missing.error().starts_with((dir.path() / "none").string() + ": ")) << missing.error();
}

// Gives each test its own data directory with the audio folder in place, and `add` to put a
// recording in it.
class RecordingAudio : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(recording::audio_dir(data())); }
  // Writes the two files of a recording, the sidecar and the raw samples. The sample count and
  // status keep their defaults. A failed ASSERT here leaves only this helper, not the test that
  // called it.
  void add(const std::string& id, const std::string& pcm, std::uint16_t channels = 1, std::uint32_t rate = 16000) {
    recording::Sidecar s;
    s.id = id;
    s.channels = channels;
    s.sampleRate = rate;
    ASSERT_TRUE(recording::write_sidecar_atomic(recording::sidecar_path(data(), id), s));
    write_file(recording::pcm_path(data(), id), pcm);
  }
  const fs::path& data() const { return dir_.path(); }
  TempDir dir_;
};

TEST(LoadSamples, ARangeOfARecordingAsFarAsItsFileReaches) {
  TempDir dir;
  const auto path = dir.path() / "r.pcm";
  write_file(path, pcm_of({1, -2, 3, -4, 5}) + "\x06");  // an odd last byte: a sample still being written
  struct Case {
    std::uint64_t first, count;
    std::vector<std::int16_t> want;
  };
  // The file holds five whole samples. A range from 3 asking for 10 is cut to the last two, and
  // one starting at the end (5) or past it (9) succeeds with nothing instead of failing.
  for (const Case& c : {Case{0, 2, {1, -2}}, Case{3, 10, {-4, 5}}, Case{5, 4, {}}, Case{9, 1, {}}}) {
    auto got = pcm_file::load_raw_range(path, c.first, c.count);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.want) << c.first;
  }
  EXPECT_FALSE(pcm_file::load_raw_range(dir.path(), 0, 1));  // not a regular file
  EXPECT_FALSE(pcm_file::load_raw_range(dir.path() / "none.pcm", 0, 1));
}

TEST_F(RecordingAudio, WavBytes) {
  add("one", pcm_of(tone(16000)));
  auto wav = recording::wav_bytes(data(), "one");
  ASSERT_TRUE(wav) << wav.error().message();
  // 16,000 samples of two bytes plus the 44-byte header make 32,044. The RIFF size checked below
  // is 32,036, which leaves out the first eight bytes.
  ASSERT_EQ(wav->size(), 32044u);
  std::string head(wav->begin(), wav->begin() + 44);
  EXPECT_EQ(head, "RIFF" + le32(32036) + "WAVE" + fmt_chunk(1, 1, 16000, 16) + "data" + le32(32000));
  EXPECT_EQ(std::string(wav->begin() + 44, wav->end()), pcm_of(tone(16000)));

  // An outside reader confirms the header where it is installed; the byte checks above run
  // regardless.
  if (have("soxi")) {
    fs::path file = data() / "out.wav";
    write_file(file, std::string(wav->begin(), wav->end()));
    std::string info = run("soxi -V1 " + file.string() + " 2>&1");
    EXPECT_NE(info.find("Sample Rate    : 16000"), std::string::npos) << info;
    EXPECT_NE(info.find("Channels       : 1"), std::string::npos) << info;
    EXPECT_NE(info.find("16000 samples"), std::string::npos) << info;
  }

  // A sidecar that says 0 channels and 0 Hz still gives a playable header.
  add("zero", pcm_of({1, 2}), 0, 0);
  auto zero = recording::wav_bytes(data(), "zero");
  ASSERT_TRUE(zero);
  // Bytes 12 to 35 are the fmt chunk, an 8-byte chunk header and a 16-byte body. It must describe
  // mono at 16000 Hz even though the sidecar holds zeros.
  EXPECT_EQ(std::string(zero->begin() + 12, zero->begin() + 36), fmt_chunk(1, 1, 16000, 16));
}

// A raw file far larger than its sidecar says (a sparse 1 GiB file beside a
// one-second recording) is read only as far as the recording reaches, for
// playback and for transcription alike.
TEST_F(RecordingAudio, AHugeRawFileIsReadOnlyAsFarAsItsSidecarCounts) {
  constexpr std::uint64_t kGiB = 1ull << 30;
  struct Case {
    const char* name;
    recording::RecordingStatus status;
    std::uint64_t count;       // the sidecar's "sampleCount"
    std::uint64_t file_bytes;  // the raw file's size
    std::uint64_t want;        // samples read
  };
  // The interrupted limit is 600 seconds at 16,000 samples each, or 9,600,000 on top of the count.
  // In the last case the file is the limit: 40,000 bytes hold 20,000 samples.
  const Case cases[] = {
      {"completed", recording::RecordingStatus::completed, 16000, kGiB, 16000},
      // An interrupted recording's count trails its file: at most ten minutes more are read.
      {"interrupted", recording::RecordingStatus::recording, 16000, kGiB, 16000 + 9'600'000},
      {"a file shorter than its count", recording::RecordingStatus::completed, kGiB, 40'000, 20'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recording::Sidecar s;
    s.id = "huge";
    s.status = c.status;
    s.sampleCount = c.count;
    ASSERT_TRUE(recording::write_sidecar_atomic(recording::sidecar_path(data(), "huge"), s));
    const fs::path raw = recording::pcm_path(data(), "huge");
    write_file(raw, pcm_of(tone(16000)));
    fs::resize_file(raw, c.file_bytes);  // a hole: the disk holds only the tone

    auto wav = recording::wav_bytes(data(), "huge");
    ASSERT_TRUE(wav) << wav.error().message();
    EXPECT_EQ(wav->size(), 44 + c.want * 2);
    // Only the first 32,000 bytes are compared, since that is all the tone covers; what follows in
    // the longer cases comes from the extended part of the file.
    EXPECT_EQ(std::string(wav->begin() + 44, wav->begin() + 44 + 32000), pcm_of(tone(16000)));
    // Transcription loading gets its limit from `samples_to_read`, and must arrive at the same
    // count as the playback bytes above.
    auto samples = pcm_file::load_samples_i16(raw, recording::samples_to_read(s));
    ASSERT_TRUE(samples) << samples.error();
    EXPECT_EQ(samples->size(), c.want);
  }
}

// Covers the ways a recording can lack audio: an empty raw file, a deleted one, no recording at
// all and an id that is refused as such. The last part is the control, where audio exists.
TEST_F(RecordingAudio, NoAudioToPlayOrExport) {
  add("empty", "");
  EXPECT_EQ(recording::wav_bytes(data(), "empty").error().detail, "recording empty has no audio on disk");
  EXPECT_EQ(recording::audio_for_encoding(data(), "empty").error().detail, "recording empty has no audio on disk");
  add("cleared", "ab");
  // Only the raw file goes; the sidecar stays, so the recording is still known but has no audio.
  fs::remove(recording::pcm_path(data(), "cleared"));
  EXPECT_EQ(recording::wav_bytes(data(), "cleared").error().message(), "storage: recording cleared has no audio on disk");
  // For a deleted file the two calls differ: playback gives the same text as for an empty file,
  // while encoding puts the id first and then the cause.
  EXPECT_TRUE(recording::audio_for_encoding(data(), "cleared").error().detail.starts_with("no audio for cleared: "));
  EXPECT_TRUE(recording::wav_bytes(data(), "ghost").error().detail.starts_with("no recording ghost: "));
  // The dot makes the id invalid, and the answer differs from that for a well-formed id with no
  // recording.
  EXPECT_EQ(recording::wav_bytes(data(), "a.b").error().detail, "not a recording id: a.b");
  add("ok", "abcd", 1, 16000);
  auto source = recording::audio_for_encoding(data(), "ok");
  ASSERT_TRUE(source);
  // The encoding source names the raw file and its format, so the caller can stream the samples
  // from disk.
  EXPECT_EQ(source->path, recording::pcm_path(data(), "ok"));
  EXPECT_EQ(source->sample_rate, 16000u);
  EXPECT_EQ(source->channels, 1);
}

TEST(Flac, InMemoryDecodesToTheSamples) {
  if (!have("flac")) GTEST_SKIP() << "the flac tool is not installed";
  TempDir dir;
  auto samples = tone(10'000);
  auto encoded = flac::flac_bytes(samples, 16000);
  ASSERT_TRUE(encoded) << encoded.error();
  fs::path file = dir.path() / "mem.flac";
  write_file(file, std::string(encoded->begin(), encoded->end()));
  // `flac -t` decodes the whole file and checks it, and exits with 0 only if that succeeds.
  EXPECT_EQ(std::system(("flac -t -s " + file.string()).c_str()), 0);
  std::string info = run("metaflac --show-total-samples --show-min-blocksize --show-max-blocksize --show-sample-rate "
                         "--show-bps --show-channels " + file.string());
  // The 10,000 samples fill two blocks of 4096 and leave 1,808. The minimum is still 4096 because
  // FLAC leaves the last block out of that figure.
  EXPECT_EQ(info, "10000\n4096\n4096\n16000\n16\n1\n") << info;  // metaflac prints in its own order
  // The decoder is told to write headerless signed little-endian samples, the layout `pcm_of`
  // produces, so the two can be compared byte for byte.
  EXPECT_EQ(std::system(("flac -d -s -f --force-raw-format --endian=little --sign=signed -o " +
                         (dir.path() / "back.raw").string() + " " + file.string())
                            .c_str()),
            0);
  EXPECT_EQ(read_file(dir.path() / "back.raw"), pcm_of(samples));
}

TEST(Flac, StreamedExportEqualsTheRawFile) {
  if (!have("flac")) GTEST_SKIP() << "the flac tool is not installed";
  TempDir dir;
  struct Case {
    std::string name;
    std::string raw;
    std::string decoded;
    std::string total;
  };
  const std::string whole = pcm_of(tone(50'000));
  const std::string block = pcm_of(tone(4096));
  // 50,000 samples are twelve full blocks and a partial one, while 4,096 fill exactly one. A
  // trailing odd byte is dropped, so a file of one byte counts as empty and still gives a valid
  // FLAC file with no samples.
  const std::vector<Case> cases = {
      {"several blocks", whole, whole, "50000"},
      {"odd byte dropped", block + "x", block, "4096"},
      {"empty", "", "", "0"},
      {"one byte", "x", "", "0"},
  };
  for (const auto& c : cases) {
    fs::path raw = dir.path() / "in.pcm";
    fs::path out = dir.path() / "out.FLAC";
    write_file(raw, c.raw);
    // The final argument is 0 here, yet the file is expected to report one channel below.
    auto written = flac::write_flac_from_pcm_file(raw, out, 16000, 0);
    ASSERT_TRUE(written) << c.name << ": " << written.error();
    EXPECT_EQ(std::system(("flac -t -s " + out.string()).c_str()), 0) << c.name;
    EXPECT_EQ(run("metaflac --show-total-samples --show-channels " + out.string()), c.total + "\n1\n") << c.name;
    if (!c.decoded.empty()) {
      fs::path back = dir.path() / "back.raw";
      ASSERT_EQ(std::system(("flac -d -s -f --force-raw-format --endian=little --sign=signed -o " + back.string() +
                             " " + out.string())
                                .c_str()),
                0);
      EXPECT_EQ(read_file(back), c.decoded) << c.name;
    }
    if (c.total == "0") {
      // With no samples the stored checksum has to be the MD5 of empty input.
      EXPECT_EQ(run("metaflac --show-md5sum " + out.string()), "d41d8cd98f00b204e9800998ecf8427e\n") << c.name;
    }
  }
  // Only temporary siblings' absence and the destination remain.
  for (auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename().string().find(".murrelet-"), std::string::npos) << entry.path();
}

TEST(Flac, FailedExportLeavesTheDestinationAlone) {
  TempDir dir;
  fs::path raw = dir.path() / "in.pcm";
  write_file(raw, pcm_of(tone(100)));
  auto nowhere = flac::write_flac_from_pcm_file(raw, dir.path() / "missing" / "x.flac", 16000, 1);
  ASSERT_FALSE(nowhere);
  // The error names a temporary file beside the destination, which shows that the export writes
  // there first. The missing folder must not be created on the way.
  EXPECT_TRUE(nowhere.error().starts_with((dir.path() / "missing").string() + "/x.flac.murrelet-")) << nowhere.error();
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));

  fs::path existing = dir.path() / "keep.flac";
  write_file(existing, "older export");
  // A sample rate of 0 is refused as an encoder setting, and the file already at the destination
  // has to survive that.
  auto bad_rate = flac::write_flac_from_pcm_file(raw, existing, 0, 1);
  ASSERT_FALSE(bad_rate);
  EXPECT_TRUE(bad_rate.error().starts_with("invalid flac encoder config: ")) << bad_rate.error();
  auto no_raw = flac::write_flac_from_pcm_file(dir.path() / "none.pcm", existing, 16000, 1);
  ASSERT_FALSE(no_raw);
  EXPECT_TRUE(no_raw.error().starts_with((dir.path() / "none.pcm").string() + ": ")) << no_raw.error();
  EXPECT_EQ(read_file(existing), "older export");
  // The two entries are the raw input and the older export, so neither failure left a temporary
  // file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

}  // namespace
}  // namespace audio
