/*
 * Tests the settling of a new text against a stored one, then whole retranscription jobs from
 * command to event. The Jobs fixture supplies fake links with recordings in memory, a real
 * recogniser on a tone model, and a hook that makes one recording look busy. A test starts a job,
 * waits for its event and then compares the event's payload and the stored transcript. The jobs
 * run in the background, so results are read only after the event has arrived, and tests that
 * expect no further event sleep first.
 */
#include "transcribe/retranscribe.h"

#include <thread>

#include <gtest/gtest.h>

#include "transcribe/test_support.h"

namespace transcribe::retranscribe {
namespace {

using namespace std::chrono_literals;
using testing::Audio;

TEST(SettleText, OutcomeAgainstTheStoredTranscript) {
  struct Case {
    std::string text;
    std::optional<std::string> stored;
    Outcome outcome;
    std::optional<std::string> to_store;
  };
  // Each row gives the new text, the stored transcript, and the expected outcome and text to
  // store. Rows with equal or greater word counts show that only a strictly shorter text is
  // refused.
  const std::vector<Case> cases = {
      {"  ", "kept", Outcome::nothingHeard, std::nullopt},
      {" hello world ", "hello world", Outcome::unchanged, std::nullopt},
      {"hello world", " hello world\n", Outcome::unchanged, std::nullopt},
      {" hello ", std::nullopt, Outcome::transcribed, "hello"},
      {"hello", "other", Outcome::transcribed, "hello"},
      // Fewer words than the stored transcript: the fuller one is kept.
      {"one", "hello world one", Outcome::heardLess, std::nullopt},
      {"hello world two", "hello world one", Outcome::transcribed, "hello world two"},
      {"hello world one two", "hello world", Outcome::transcribed, "hello world one two"},
  };
  for (const auto& c : cases) {
    auto [outcome, to_store] = settle_text(c.text, c.stored);
    EXPECT_EQ(outcome, c.outcome) << c.text;
    EXPECT_EQ(to_store, c.to_store) << c.text;
  }
}

// Keep it in place once built: the busy hook captures this, so a copied or moved fixture would
// leave the hook pointing at the old one.
struct Jobs {
  testing::TestLinks links;
  test_support::TempDir data;
  std::shared_ptr<Context> context;
  bool busy = false;

  Jobs() {
    // The values follow the field order of Context. "tone" only has to be non-empty, so that no
    // model id is resolved from the catalogue; the loader ignores the id it is given and runs when
    // a job first asks for the model.
    context = std::make_shared<Context>(Context{
        links.links(), data.path(),
        resident::ResidentModel::create([](const std::filesystem::path&, const std::string&) -> resident::Answer {
          auto loaded = recognizer::SherpaRecognizer::load(testing::files_in(testing::tone_model("plain")));
          if (!loaded) return std::unexpected(loaded.error());
          return resident::SharedRecognizer(*loaded);
        }),
        std::make_shared<providers::InFlight>(), "tone", 30s, {}});
    // Reads busy at each call, so a test can switch it after the fixture is built. Only "rec-1" is
    // ever busy.
    context->links.audio_is_using = [this](const std::string& id) { return busy && id == "rec-1"; };
    // Added without a provider, so both recordings take the local path.
    links.recordings->add("rec-1", testing::spoken("two_utterances.raw"));
    links.recordings->add("quiet", Audio().silence(2).samples());
  }

  // Waits for the job's event.
  std::vector<testing::SentEvent> events(std::size_t count = 1) {
    // count is the total since the fixture was built, not the number of new events: a second job
    // is awaited with 2. On a timeout the shorter list is returned, so tests check its size before
    // they index it or read its first element.
    auto until = std::chrono::steady_clock::now() + 60s;
    while (links.sent().size() < count && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    return links.sent();
  }
};

// The cases also fix the order of the checks. "nobody" gets past the busy check, which concerns
// only "rec-1", and fails on the lookup; "quiet" does exist, yet it is refused with a storage
// error because the data directory is checked before the list is read.
TEST(Retranscribe, TheCommandRefusesWhatItCannotDo) {
  Jobs jobs;
  for (const char* bad : {"", "a/b", "a.b"})
    EXPECT_EQ(retranscribe_recording(jobs.context, bad).error(),
              (RequestError{"unknown", std::string("not a recording id: ") + bad}));
  jobs.busy = true;
  EXPECT_EQ(retranscribe_recording(jobs.context, "rec-1").error(),
            (RequestError{"unknown", "this dictation is still being transcribed"}));
  EXPECT_EQ(retranscribe_recording(jobs.context, "nobody").error(), (RequestError{"unknown", "no such dictation"}));
  jobs.context->data_dir = std::unexpected("no app data directory: x");
  EXPECT_EQ(retranscribe_recording(jobs.context, "quiet").error(), (RequestError{"storage", "no app data directory: x"}));
  EXPECT_EQ(to_json(RequestError{"unknown", "no such dictation"}).dump(),
            R"({"detail":"no such dictation","kind":"unknown"})");
  // Gives a job started by mistake time to send something before the list is found empty.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(jobs.links.sent().empty());
}

TEST(Retranscribe, OnThisDeviceTranscribedThenUnchanged) {
  Jobs jobs;
  ASSERT_TRUE(retranscribe_recording(jobs.context, "rec-1"));
  auto events = jobs.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "recording-retranscribed");
  EXPECT_EQ(events[0].payload.dump(), R"({"recordingId":"rec-1","outcome":"transcribed"})");
  EXPECT_EQ(jobs.links.recordings->transcript_of("rec-1"), "hello world");
  // Can be checked straight after the event, because the id is removed before the event is sent.
  EXPECT_TRUE(in_progress().empty());

  // The first pass stored "hello world", so hearing the same words again changes nothing.
  ASSERT_TRUE(retranscribe_recording(jobs.context, "rec-1"));
  events = jobs.events(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].payload["outcome"], "unchanged");
}

TEST(Retranscribe, EveryUtteranceOfALongRecordingInOrder) {
  Jobs jobs;
  auto all = testing::spoken("two_utterances.raw");
  // At 16,000 samples a second the cut lies at 5 s, or sample 80,000, between the two utterances:
  // first is heard as "hello" and second as "world".
  const std::vector<std::int16_t> first(all.begin(), all.begin() + 16000 * 5), second(all.begin() + 16000 * 5, all.end());
  // Over a minute, long silences between the utterances, and a word the stop cut off.
  Audio long_one;
  // No silence follows the last tone, so the recording ends in the middle of a word. The expected
  // text takes the pieces in turn: "hello", "world", "hello" again and the cut-off "two".
  long_one.append(first).silence(30.0).append(second).silence(30.0).append(first).silence(1.5).tone(testing::kTwo, 0.3, 0.6);
  jobs.links.recordings->add("long", long_one.samples());
  ASSERT_TRUE(retranscribe_recording(jobs.context, "long"));
  EXPECT_EQ(jobs.events()[0].payload.dump(), R"({"recordingId":"long","outcome":"transcribed"})");
  EXPECT_EQ(jobs.links.recordings->transcript_of("long"), "hello world hello two");
}

TEST(Retranscribe, AShorterTextKeepsTheFullerTranscript) {
  Jobs jobs;
  // Four words against the two that are heard, "hello world", so the stored text wins.
  jobs.links.recordings->recordings["rec-1"].transcript = "hello world one two";
  ASSERT_TRUE(retranscribe_recording(jobs.context, "rec-1"));
  EXPECT_EQ(jobs.events()[0].payload.dump(), R"({"recordingId":"rec-1","outcome":"heardLess"})");
  EXPECT_EQ(jobs.links.recordings->transcript_of("rec-1"), "hello world one two");
}

TEST(Retranscribe, NothingHeardLeavesTheTranscript) {
  Jobs jobs;
  // Two seconds of silence give an empty text, which is settled before any comparison with "kept".
  jobs.links.recordings->recordings["quiet"].transcript = "kept";
  ASSERT_TRUE(retranscribe_recording(jobs.context, "quiet"));
  EXPECT_EQ(jobs.events()[0].payload["outcome"], "nothingHeard");
  EXPECT_EQ(jobs.links.recordings->transcript_of("quiet"), "kept");
}

TEST(Retranscribe, TwoQuickRequestsGiveOneJobAndOneEvent) {
  Jobs jobs;
  ASSERT_TRUE(retranscribe_recording(jobs.context, "rec-1"));
  // The id is claimed before the command returns, so it shows here while the job is still at work.
  EXPECT_TRUE(in_progress().contains("rec-1"));
  // Succeeds although it starts nothing: the page is served by the event of the first job.
  ASSERT_TRUE(retranscribe_recording(jobs.context, "rec-1"));
  jobs.events();
  // Time for a second event to turn up if a second job had been started.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(jobs.links.sent().size(), 1u);
}

TEST(Retranscribe, AStoringFailureIsFailedWithoutAnError) {
  Jobs jobs;
  // Recognition succeeds here and only the saving fails, so there is no recognition error to
  // report and the payload has no error key.
  jobs.links.recordings->fail_store = true;
  ASSERT_TRUE(retranscribe_recording(jobs.context, "rec-1"));
  EXPECT_EQ(jobs.events()[0].payload.dump(), R"({"recordingId":"rec-1","outcome":"failed"})");
}

TEST(Retranscribe, AModelThatWillNotLoadFailsWithItsError) {
  Jobs jobs;
  // Replaced before the request, since the job takes the model holder from the context when it
  // runs.
  jobs.context->resident = resident::ResidentModel::create(
      [](const std::filesystem::path&, const std::string&) -> resident::Answer {
        return std::unexpected(TranscribeError::file_missing("tokens.txt"));
      });
  ASSERT_TRUE(retranscribe_recording(jobs.context, "rec-1"));
  // The outer keys keep the order they were added in, while those inside error are sorted, so
  // filename comes before kind.
  EXPECT_EQ(jobs.events()[0].payload.dump(),
            R"({"recordingId":"rec-1","outcome":"failed","error":{"filename":"tokens.txt","kind":"fileMissing"}})");
}

TEST(Retranscribe, ACloudRecordingGoesBackToItsProvider) {
  Jobs jobs;
  // The third argument is the recording's source; having one sends the job to the cloud path
  // instead of the local model.
  jobs.links.recordings->add("gone-provider", testing::spoken("two_utterances.raw"), "someone");
  jobs.links.recordings->add("no-endpoint", testing::spoken("two_utterances.raw"), "anthropic");
  ASSERT_TRUE(retranscribe_recording(jobs.context, "gone-provider"));
  ASSERT_TRUE(retranscribe_recording(jobs.context, "no-endpoint"));
  auto events = jobs.events(2);
  ASSERT_EQ(events.size(), 2u);
  // The two jobs may finish in either order, so the payloads are compared as a set.
  std::set<std::string> seen;
  for (auto& e : events) seen.insert(e.payload.dump());
  EXPECT_TRUE(seen.contains(R"({"recordingId":"gone-provider","outcome":"failed","error":{"kind":"unknownProvider"}})"));
  EXPECT_TRUE(seen.contains(R"({"recordingId":"no-endpoint","outcome":"failed","error":{"kind":"noTranscriptionEndpoint"}})"));
  // The pass ids were released.
  EXPECT_EQ(jobs.context->in_flight->size(), 0u);
}

}  // namespace
}  // namespace transcribe::retranscribe
