#include "transcribe/vad.h"

#include <thread>

#include <gtest/gtest.h>

#include "transcribe/test_support.h"

namespace transcribe::vad {
namespace {

using testing::Audio;

TEST(VadModelFile, WrittenWhenMissingOrDifferentAndLeftWhenEqual) {
  test_support::TempDir data;
  const auto file = data.path() / "models" / "silero_vad.onnx";
  auto carried = carried_model();
  ASSERT_GT(carried.size(), 100000u);
  ASSERT_TRUE(ensure_model_file(data.path()));
  EXPECT_EQ(test_support::read_file(file), std::string(reinterpret_cast<const char*>(carried.data()), carried.size()));

  // Same length, other content: rewritten.
  std::string spoiled(carried.size(), '\0');
  test_support::write_file(file, spoiled);
  ASSERT_TRUE(ensure_model_file(data.path()));
  EXPECT_EQ(test_support::read_file(file).compare(0, 64, reinterpret_cast<const char*>(carried.data()), 64), 0);

  // Equal: not written again (the modification time stays).
  auto before = std::filesystem::last_write_time(file);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(ensure_model_file(data.path()));
  EXPECT_EQ(std::filesystem::last_write_time(file), before);
}

TEST(VadModelFile, ConcurrentSegmentersAllGetAWholeModel) {
  test_support::TempDir data;
  std::vector<std::thread> threads;
  std::atomic<int> built{0};
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&] {
      if (UtteranceSegmenter::create_tuned(data.path(), SegmenterTuning::standard())) ++built;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(built, 6);
  // No temporary sibling is left behind.
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(data.path() / "models")) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(VadModelFile, AnUnwritableFolderIsAnError) {
  test_support::TempDir data;
  test_support::write_file(data.path() / "models", "a file where the folder should be");
  auto made = UtteranceSegmenter::create_tuned(data.path(), SegmenterTuning::standard());
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().kind, TranscribeError::Kind::transcriptionUnknown);
}

TEST(Segmenter, LevelHistogramCountsTwentyMillisecondFrames) {
  test_support::TempDir data;
  auto seg = UtteranceSegmenter::create_tuned(data.path(), SegmenterTuning::standard());
  ASSERT_TRUE(seg);
  std::vector<std::int16_t> silence(320, 0), square(320);
  for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 10) % 2 ? 32767 : -32767;
  (*seg)->push(silence);
  (*seg)->push(square);
  (*seg)->push(std::vector<std::int16_t>(100, 0));  // a partial frame is not counted yet
  EXPECT_EQ((*seg)->level_histogram()[0], 1u);
  EXPECT_EQ((*seg)->level_histogram()[90], 1u);
  std::uint32_t total = 0;
  for (auto c : (*seg)->level_histogram()) total += c;
  EXPECT_EQ(total, 2u);
}

TEST(Segmenter, FlushPadsTheLastWindowWithZeros) {
  test_support::TempDir data;
  auto seg = UtteranceSegmenter::create_tuned(data.path(), SegmenterTuning::standard());
  ASSERT_TRUE(seg);
  (*seg)->push(std::vector<std::int16_t>(511, 100));
  EXPECT_EQ((*seg)->windows_fed(), 0u);
  (*seg)->flush();
  EXPECT_EQ((*seg)->windows_fed(), 1u);
}

TEST(Segmenter, RealSpeechWithSilencesGivesTwoPaddedUtterances) {
  test_support::TempDir data;
  auto seg = UtteranceSegmenter::create_tuned(data.path(), SegmenterTuning::standard());
  ASSERT_TRUE(seg);
  auto audio = testing::spoken("two_utterances.raw");
  const auto sentence = testing::spoken("sentence.raw").size();
  std::vector<Utterance> utterances;
  // Fed in 50 ms frames, as the live session does.
  for (std::size_t at = 0; at < audio.size(); at += 800) {
    auto n = std::min<std::size_t>(800, audio.size() - at);
    for (auto& u : (*seg)->push(std::span(audio).subspan(at, n))) utterances.push_back(std::move(u));
  }
  for (auto& u : (*seg)->flush()) utterances.push_back(std::move(u));
  ASSERT_EQ(utterances.size(), 2u);
  // The first begins at the start of the input (its speech starts 2 s in, within
  // the 3 s lead-in) and reaches into the tone after the sentence.
  EXPECT_GE(utterances[0].size(), 2 * 16000 + sentence - 16000);
  EXPECT_LE(utterances[0].size(), 2 * 16000 + sentence + 6400 + 16000);
  // No sample is handed out twice, and the hand-out ends within padding of the input.
  EXPECT_LE(utterances[0].size() + utterances[1].size(), audio.size());
  EXPECT_GE((*seg)->emitted_end(), audio.size() - 2 * 16000 - 6400);
  EXPECT_FALSE((*seg)->take_trailing_word());
}

TEST(Segmenter, AWholeRecordingPushedAtOnceIsCutAsFrameByFrame) {
  // Three utterances over more than a minute: the history of the input must
  // still hold each one's padding when the detector hands it out.
  test_support::TempDir data;
  auto all = testing::spoken("two_utterances.raw");
  const std::vector<std::int16_t> first(all.begin(), all.begin() + 16000 * 5), second(all.begin() + 16000 * 5, all.end());
  Audio input;
  input.append(first).silence(30.0).append(second).silence(30.0).append(first);
  auto cut = [&](std::size_t step) {
    auto seg = *UtteranceSegmenter::create_tuned(data.path(), SegmenterTuning::standard());
    std::vector<Utterance> out;
    const auto& samples = input.samples();
    for (std::size_t at = 0; at < samples.size(); at += step)
      for (auto& u : seg->push(std::span(samples).subspan(at, std::min(step, samples.size() - at)))) out.push_back(u);
    for (auto& u : seg->flush()) out.push_back(u);
    return out;
  };
  const auto by_frame = cut(800);
  ASSERT_EQ(by_frame.size(), 3u);
  EXPECT_EQ(cut(input.samples().size()), by_frame);
}

TEST(Segmenter, TrailingWordNeedsAnEarlierUtteranceAndEnoughVoicedFrames) {
  test_support::TempDir data;
  auto sentence = testing::spoken("sentence.raw");
  {
    // Nothing handed out yet: no trailing word.
    auto seg = *UtteranceSegmenter::create_tuned(data.path(), SegmenterTuning::standard());
    seg->push(Audio().silence(1.0).tone(1000, 0.5, 0.5).samples());
    seg->flush();
    EXPECT_FALSE(seg->take_trailing_word());
  }
  struct Case {
    double burst;  // seconds of loud noise-like tone at the very end
    bool found;
  };
  for (Case c : {Case{0.3, true}, Case{0.2, false}}) {
    auto seg = *UtteranceSegmenter::create_tuned(data.path(), SegmenterTuning::standard());
    Audio input;
    input.silence(1.0).append(sentence).silence(2.0).tone(3000, c.burst, 0.6);
    for (std::size_t at = 0; at < input.samples().size(); at += 800)
      seg->push(std::span(input.samples()).subspan(at, std::min<std::size_t>(800, input.samples().size() - at)));
    auto flushed = seg->flush();
    auto word = seg->take_trailing_word();
    ASSERT_EQ(word.has_value(), c.found) << c.burst;
    if (!word) continue;
    const std::uint64_t end = input.samples().size();
    const std::uint64_t burst_start = end - static_cast<std::uint64_t>(c.burst * 16000);
    // The word starts one back padding before its first voiced 20 ms frame (on
    // the frame grid of the tail), with up to 1.5 s of context.
    EXPECT_NEAR(static_cast<double>(word->start + word->context), static_cast<double>(burst_start - 6400), 320.0);
    EXPECT_EQ(word->context, 24000u);
    EXPECT_EQ(word->start + word->samples.size(), end);
    EXPECT_EQ(seg->emitted_end(), end);
  }
}

}  // namespace
}  // namespace transcribe::vad
