/*
 * Checks the JSON and text forms of audio errors, the reading and writing of cue spans, and the
 * mask cell's one-way change of state. JSON is compared as dumped text, so the order of the keys
 * is checked along with their values.
 */
#include "audio/error.h"
#include "audio/cue_state.h"

#include <gtest/gtest.h>

namespace {

using audio::error::AudioError;
using Kind = AudioError::Kind;

TEST(AudioError, JsonCarriesDetailOnlyForStorageAndUnknown) {
  EXPECT_EQ(AudioError::of(Kind::notRecording).to_json().dump(), R"({"kind":"notRecording"})");
  EXPECT_EQ(AudioError::storage("denied").to_json().dump(), R"({"kind":"storage","detail":"denied"})");
  // The page tells a full disk, whose audio is held, from any other storage failure.
  EXPECT_EQ(AudioError::disk_full("no space").to_json().dump(), R"({"kind":"storage","detail":"no space","diskFull":true})");
  EXPECT_EQ(AudioError::unknown("boom").to_json().dump(), R"({"kind":"unknown","detail":"boom"})");
  EXPECT_EQ(AudioError::of(Kind::notRecording).message(), "no recording is in progress");
  EXPECT_EQ(AudioError::unknown("boom").message(), "boom");
  EXPECT_EQ(AudioError::storage("x").message(), "storage: x");
  EXPECT_EQ(AudioError::of(Kind::startTimedOut).message(), "the input device did not open in time");
  EXPECT_EQ(AudioError::of(Kind::discarded).message(), "discarded while the input device was opening");
}

TEST(CueSpan, JsonFormsAndReading) {
  using audio::cue::CueSpan;
  EXPECT_EQ(audio::cue::to_json(CueSpan{240, 455}).dump(), R"({"startMs":240,"endMs":455})");
  // A span can also be read from a plain array, start first and end second.
  auto from_array = audio::cue::cue_span_from_json(nlohmann::json::parse("[240, 455]"));
  ASSERT_TRUE(from_array);
  EXPECT_EQ(*from_array, (CueSpan{240, 455}));
  auto missing = audio::cue::cue_span_from_json(nlohmann::json::parse(R"({"startMs": 240})"));
  ASSERT_FALSE(missing);
  // The error text has to name the key that is absent, not merely report a failure.
  EXPECT_NE(missing.error().find("endMs"), std::string::npos);
  // Unknown keys are ignored, while a negative start is refused.
  auto extra = audio::cue::cue_span_from_json(nlohmann::json::parse(R"({"startMs": 1, "endMs": 2, "x": 3})"));
  ASSERT_TRUE(extra);
  EXPECT_FALSE(audio::cue::cue_span_from_json(nlohmann::json::parse(R"({"startMs": -1, "endMs": 2})")));
}

TEST(MaskCell, FinalStatesNeverChange) {
  using audio::cue::MaskCell;
  using audio::cue::MaskState;
  MaskCell off(MaskState::sounds_off());
  EXPECT_FALSE(off.settle(audio::cue::CueSpan{1, 2}));
  EXPECT_EQ(off.get(), MaskState::sounds_off());
  MaskCell listening(MaskState::listening());
  // Settling without a span still counts as settling: the first call returns true, the later one
  // with a real span returns false, and the state stays settled with no span.
  EXPECT_TRUE(listening.settle(std::nullopt));
  EXPECT_FALSE(listening.settle(audio::cue::CueSpan{1, 2}));
  EXPECT_EQ(listening.get(), MaskState::settled(std::nullopt));
}

}  // namespace
