/*
 * Drives live recognition sessions with recorded or synthetic audio and checks the events sent to
 * the page and the transcript kept with the recording. A test sets up the model loader and the
 * recording first, then feeds 50 ms frames into the channel that start() returns, and ends the
 * audio by destroying the sender. The session works on its own thread, so results are found by
 * polling the sent events, in most tests until "dictation-complete" shows up. State that both
 * threads touch, such as the store failure switch, is changed under the recordings' lock.
 */
#include "platform/log_capture.h"
#include "transcribe/session.h"

#include <thread>

#include <gtest/gtest.h>

#include "transcribe/test_support.h"

namespace transcribe::session {
namespace {

using namespace std::chrono_literals;
using testing::Audio;
using testing::TestLinks;

// Builds a loader that sleeps for the delay and then either fails with a missing "tokens.txt" or
// loads the "plain" tone model. The path and the id it is called with are ignored, so the model id
// "tone" used by the tests selects nothing.
resident::Loader tone_loader(std::chrono::milliseconds delay = 0ms, bool fail = false) {
  return [delay, fail](const std::filesystem::path&, const std::string&) -> resident::Answer {
    std::this_thread::sleep_for(delay);
    if (fail) return std::unexpected(TranscribeError::file_missing("tokens.txt"));
    auto loaded = recognizer::SherpaRecognizer::load(testing::files_in(testing::tone_model("plain")));
    if (!loaded) return std::unexpected(loaded.error());
    return resident::SharedRecognizer(*loaded);
  };
}

// Cuts 16 kHz audio into frames of 800 samples, 50 ms each; the last frame may be shorter, and
// empty audio gives no frames.
std::vector<Frame> frames_of(const std::vector<std::int16_t>& audio) {
  std::vector<Frame> out;
  for (std::size_t at = 0; at < audio.size(); at += 800) {
    const std::size_t n = std::min<std::size_t>(800, audio.size() - at);
    Frame f;
    f.samples = std::make_shared<const std::vector<std::int16_t>>(audio.begin() + at, audio.begin() + at + n);
    // The time is that of the frame's end, not its start: 2000 samples give frames of 800, 800 and
    // 400 samples with elapsed times of 50, 100 and 125 ms.
    f.elapsed_ms = (at + n) * 1000 / 16000;
    out.push_back(std::move(f));
  }
  return out;
}

struct Dictation {
  TestLinks links;
  test_support::TempDir data;
  std::shared_ptr<resident::ResidentModel> resident;

  // The tests dictate into "rec-1", so it is added here, before a session can look for it.
  explicit Dictation(resident::Loader loader = tone_loader()) : resident(resident::ResidentModel::create(std::move(loader))) {
    links.recordings->add("rec-1", {});
  }

  // Feeds the audio as the capture would (never waiting), then ends it.
  void dictate(const std::vector<std::int16_t>& audio, std::shared_ptr<CueGate> gate = nullptr, Timing timing = {},
               std::chrono::milliseconds pause_before_end = 0ms) {
    // The sender lives until this function returns; its destructor then closes the channel, and
    // that is what ends the audio. Without it the session would go on waiting for frames and never
    // complete.
    auto sender = start(links.links(), data.path(), resident, "tone", "rec-1", std::move(gate), timing);
    ASSERT_TRUE(sender);
    // A full channel is retried rather than skipped, so no frame is lost here. try_send takes its
    // frame by value, so a refused attempt leaves f intact for the next one, and the copy shares
    // the samples.
    for (auto& f : frames_of(audio)) {
      while (!sender->try_send(f)) std::this_thread::sleep_for(1ms);
    }
    // The channel is still open during this pause, so the session sees a gap in the frames and not
    // yet their end.
    std::this_thread::sleep_for(pause_before_end);
  }

  // Returns the whole list of events as soon as it holds a completion. On a timeout it returns
  // what was sent so far, so the caller's own checks on the names report the failure.
  std::vector<testing::SentEvent> wait_complete(std::chrono::seconds limit = 60s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      auto sent = links.sent();
      for (auto& e : sent)
        if (e.name == "dictation-complete") return sent;
      std::this_thread::sleep_for(10ms);
    }
    return links.sent();
  }
};

std::vector<std::string> names(const std::vector<testing::SentEvent>& events) {
  std::vector<std::string> out;
  for (auto& e : events) out.push_back(e.name);
  return out;
}

TEST(Payloads, KeepTheirDeclaredKeyOrder) {
  // The whole text is compared, not the parsed values, so a change in the order of the keys fails
  // the test too.
  EXPECT_EQ(to_json(TextPayload{"hi", 1200, "r"}).dump(), R"({"text":"hi","elapsedMs":1200,"recordingId":"r"})");
  EXPECT_EQ(to_json(CompletePayload{"r", 2, false, true}).dump(),
            R"({"recordingId":"r","utteranceCount":2,"cancelled":false,"dropped":true})");
}

TEST(Session, TextsInOrderTranscriptStoredOneCompletion) {
  Dictation run;
  // The model is loaded already: no frame waits for it.
  auto warm = run.resident->acquire_async(run.data.path(), "tone").receive_for(30s);
  run.resident->release(*std::get<resident::Answer>(warm));
  run.dictate(testing::spoken("two_utterances.raw"));
  auto events = run.wait_complete();
  ASSERT_EQ(names(events), (std::vector<std::string>{"dictation-text", "dictation-text", "dictation-complete"}));
  EXPECT_EQ(events[0].payload["text"], "hello");
  EXPECT_EQ(events[1].payload["text"], "world");
  EXPECT_GT(events[0].payload["elapsedMs"].get<std::uint64_t>(), 4000u);
  EXPECT_GT(events[1].payload["elapsedMs"].get<std::uint64_t>(), events[0].payload["elapsedMs"].get<std::uint64_t>());
  EXPECT_EQ(events[0].payload["recordingId"], "rec-1");
  EXPECT_EQ(events[2].payload.dump(), R"({"recordingId":"rec-1","utteranceCount":2,"cancelled":false,"dropped":false})");
  // The stored transcript joins the texts of the utterances with a single space.
  EXPECT_EQ(run.links.recordings->transcript_of("rec-1"), "hello world");
  // Released, not unloaded: the next dictation starts without loading.
  EXPECT_EQ(run.resident->state_name(), "loaded");
}

TEST(Session, FramesWaitForASlowModelAndAreAllDecoded) {
  // The audio ends while the model loads; the load finishes later.
  Dictation run(tone_loader(1500ms));
  run.dictate(testing::spoken("two_utterances.raw"));
  auto events = run.wait_complete();
  ASSERT_EQ(names(events), (std::vector<std::string>{"dictation-text", "dictation-text", "dictation-complete"}));
  EXPECT_EQ(run.links.recordings->transcript_of("rec-1"), "hello world");
}

TEST(Session, AudioBeyondThePreLoadBufferIsHeardFromTheRecording) {
  test_support::LogCapture log;
  // 22 s of audio before the model is ready: the first utterance falls out of
  // the 20 s kept in memory and is read back from the recording.
  Dictation run(tone_loader(3000ms));
  auto all = testing::spoken("two_utterances.raw");
  // A first utterance, 20 s of silence, then a second.
  Audio long_audio;
  // The cut at 80,000 samples, 5 s, lies between the two utterances, so the added silence splits
  // neither word.
  long_audio.append(std::vector<std::int16_t>(all.begin(), all.begin() + 16000 * 5))
      .silence(20.0)
      .append(std::vector<std::int16_t>(all.begin() + 16000 * 5, all.end()));
  // The recording gets the same samples as the channel; the words that fall out of memory can only
  // be found again here.
  run.links.recordings->recordings["rec-1"].samples = long_audio.samples();
  // A pause in the frames lets the session say what it set aside.
  run.dictate(long_audio.samples(), nullptr, {}, 500ms);
  auto events = run.wait_complete();
  EXPECT_TRUE(log.has(logging::Level::warn, "set aside"));
  ASSERT_EQ(names(events), (std::vector<std::string>{"dictation-text", "dictation-text", "dictation-complete"}));
  EXPECT_EQ(events[0].payload["text"], "hello");
  EXPECT_EQ(events[1].payload["text"], "world");
  EXPECT_EQ(events[2].payload["utteranceCount"], 2);
  EXPECT_EQ(run.links.recordings->transcript_of("rec-1"), "hello world");
}

TEST(Session, FramesTheCaptureCouldNotOfferAreHeardFromTheRecording) {
  // The frames of the first utterance never reach the channel (as when it was
  // full); the recording holds them.
  Dictation run;
  auto audio = testing::spoken("two_utterances.raw");
  run.links.recordings->recordings["rec-1"].samples = audio;
  // The session is started directly because dictate() would send every frame, and this test has to
  // leave some out.
  auto sender = start(run.links.links(), run.data.path(), run.resident, "tone", "rec-1", nullptr, {});
  ASSERT_TRUE(sender);
  auto frames = frames_of(audio);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // Frame 9 ends at 500 ms and the next one sent, frame 120, ends at 6050 ms: the elapsed times
    // still count the 110 frames that were left out.
    if (i >= 10 && i < 120) continue;  // 0.5 s to 6 s
    while (!sender->try_send(frames[i])) std::this_thread::sleep_for(1ms);
  }
  { FrameSender ended = std::move(*sender); }  // the capture ends
  auto events = run.wait_complete();
  ASSERT_EQ(names(events), (std::vector<std::string>{"dictation-text", "dictation-text", "dictation-complete"}));
  EXPECT_EQ(run.links.recordings->transcript_of("rec-1"), "hello world");
}

TEST(Session, TheRecordingKeepsTheTranscriptSoFarWhileTheDictationRuns) {
  Dictation run;
  auto audio = testing::spoken("two_utterances.raw");
  auto sender = start(run.links.links(), run.data.path(), run.resident, "tone", "rec-1", nullptr, {});
  ASSERT_TRUE(sender);
  // The first utterance and the silence after it, then nothing more for now.
  auto frames = frames_of(audio);
  // 120 frames are 6 s of audio. The sender stays open after them, so the text awaited below has
  // to come from a running dictation, not from its end.
  for (std::size_t i = 0; i < 120; ++i)
    while (!sender->try_send(frames[i])) std::this_thread::sleep_for(1ms);
  auto until = std::chrono::steady_clock::now() + 60s;
  while (run.links.sent().empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(names(run.links.sent()), (std::vector<std::string>{"dictation-text"}));
  // Read without waiting: the text must already be stored by the time its event can be seen.
  EXPECT_EQ(run.links.recordings->transcript_of("rec-1"), "hello");
  for (std::size_t i = 120; i < frames.size(); ++i)
    while (!sender->try_send(frames[i])) std::this_thread::sleep_for(1ms);
  { FrameSender ended = std::move(*sender); }  // the capture ends
  run.wait_complete();
  EXPECT_EQ(run.links.recordings->transcript_of("rec-1"), "hello world");
}

// A transcript the disk has no room for at the end is stored once it has:
// the recording ends with its words.
TEST(Session, ATranscriptThatCouldNotBeStoredIsStoredOnceThereIsRoom) {
  Dictation run;
  {
    std::lock_guard g(run.links.recordings->lock);
    run.links.recordings->fail_store = true;
  }
  Timing timing;
  // The default of 5 s between tries would use up much of the 10 s this test allows for the store.
  timing.store_retry_every = 20ms;
  run.dictate(testing::spoken("two_utterances.raw"), nullptr, timing);
  ASSERT_EQ(names(run.wait_complete()).back(), "dictation-complete");
  // Completion is announced without waiting for the store to succeed, so at this point there is
  // still no transcript.
  EXPECT_EQ(run.links.recordings->transcript_of("rec-1"), std::nullopt);
  {
    // The session's thread is retrying by now, so the switch is changed under the lock.
    std::lock_guard g(run.links.recordings->lock);
    run.links.recordings->fail_store = false;  // space returns
  }
  auto until = std::chrono::steady_clock::now() + 10s;
  while (run.links.recordings->transcript_of("rec-1") != "hello world" && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(run.links.recordings->transcript_of("rec-1"), "hello world");
}

// A transcript the disk never takes room for is given up in the end, and the
// page is told the recording misses part of itself, once.
TEST(Session, ATranscriptThatCouldNeverBeStoredIsToldToThePage) {
  Dictation run;
  {
    std::lock_guard g(run.links.recordings->lock);
    run.links.recordings->fail_store = true;
  }
  Timing timing;
  timing.store_retry_every = 20ms;
  // With a try every 20 ms this leaves room for about ten tries before the session gives up.
  timing.store_retry_for = 200ms;
  run.dictate(testing::spoken("two_utterances.raw"), nullptr, timing);
  ASSERT_EQ(names(run.wait_complete()).back(), "dictation-complete");
  auto until = std::chrono::steady_clock::now() + 10s;
  while (names(run.links.sent()).back() != "dictation-failed" && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  // Several more retry periods pass, so that a second failure event would show up in the exact
  // list below.
  std::this_thread::sleep_for(100ms);
  auto sent = run.links.sent();
  ASSERT_EQ(names(sent), (std::vector<std::string>{"dictation-text", "dictation-text", "dictation-complete", "dictation-failed"}));
  EXPECT_EQ(sent.back().payload.dump(), R"({"kind":"storage","detail":"storage: disk full","recordingId":"rec-1"})");
  EXPECT_EQ(run.links.recordings->transcript_of("rec-1"), std::nullopt);
}

TEST(Session, AModelStillLoadingLongAfterTheEndIsAFailureNotSilence) {
  Dictation run(tone_loader(3000ms));
  // The load takes 3000 ms and the frames are fed faster than real time, so the 200 ms wait after
  // the end runs out long before the model is ready.
  run.dictate(testing::spoken("two_utterances.raw"), nullptr, Timing{.final_model_wait = 200ms});
  auto events = run.wait_complete();
  ASSERT_EQ(names(events), (std::vector<std::string>{"dictation-failed", "dictation-complete"}));
  EXPECT_EQ(events[0].payload["kind"], "notReady");
}

TEST(Session, AFailedLoadSendsOneFailureThenCompletes) {
  Dictation run(tone_loader(0ms, /*fail=*/true));
  // An older transcript is put in first; otherwise the last check could not tell a cleared
  // transcript from one that was never written.
  run.links.recordings->recordings["rec-1"].transcript = "old";
  run.dictate(testing::spoken("two_utterances.raw"));
  auto events = run.wait_complete();
  ASSERT_EQ(names(events), (std::vector<std::string>{"dictation-failed", "dictation-complete"}));
  EXPECT_EQ(events[0].payload.dump(), R"({"kind":"fileMissing","filename":"tokens.txt"})");
  EXPECT_EQ(events[1].payload["utteranceCount"], 0);
  // Nothing was heard by recognition: the transcript is cleared.
  EXPECT_EQ(run.links.recordings->transcript_of("rec-1"), std::nullopt);
}

TEST(Session, NothingSaidDropsARecordingThatHeardNothing) {
  Dictation run;
  // The recording has to be marked as having heard nothing as well: the case tested is silence in
  // both recognition and recording, which gives dropped = true.
  run.links.recordings->recordings["rec-1"].heard_nothing = true;
  run.dictate(Audio().silence(3.0).samples());
  auto events = run.wait_complete();
  ASSERT_EQ(names(events), (std::vector<std::string>{"dictation-complete"}));
  EXPECT_EQ(events[0].payload.dump(), R"({"recordingId":"rec-1","utteranceCount":0,"cancelled":false,"dropped":true})");
}

TEST(Session, ARecordingGoneMeanwhileStillCompletes) {
  Dictation run;
  run.links.recordings->recordings.clear();
  run.dictate(testing::spoken("two_utterances.raw"));
  auto events = run.wait_complete();
  EXPECT_EQ(names(events).back(), "dictation-complete");
  // The count comes from what was decoded, not from what was stored, so it is still 2 with no
  // recording to write to.
  EXPECT_EQ(events.back().payload["utteranceCount"], 2);
}

TEST(Session, AWordCutOffByTheStopIsRecovered) {
  Dictation run;
  auto all = testing::spoken("two_utterances.raw");
  Audio audio;
  // The first utterance and its silence, then a short "two" at the very end.
  audio.append(std::vector<std::int16_t>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(16000 * 6.78)))
      .tone(testing::kTwo, 0.3, 0.6);
  run.dictate(audio.samples());
  auto events = run.wait_complete();
  ASSERT_EQ(names(events), (std::vector<std::string>{"dictation-text", "dictation-text", "dictation-complete"}));
  EXPECT_EQ(events[0].payload["text"], "hello");
  EXPECT_EQ(events[1].payload["text"], "two");
  // A text recovered at the very end carries 0 as its elapsed time, whereas both texts in the
  // first session test are above 4000.
  EXPECT_EQ(events[1].payload["elapsedMs"], 0);
  EXPECT_EQ(run.links.recordings->transcript_of("rec-1"), "hello two");
}

// Withholds frames until told, as the start-cue search does in its first second.
class HoldingGate : public CueGate {
 public:
  // A withheld frame is not kept here. The session has to hold it and offer it again once the gate
  // is settled, or its speech would be lost.
  std::optional<Frame> apply(const Frame& frame) override {
    std::lock_guard g(lock_);
    if (!decided_) return std::nullopt;
    return frame;
  }
  // Opens the gate for good and counts the calls, so the test can tell one settling from several.
  void settle_if_undecided() override {
    std::lock_guard g(lock_);
    decided_ = true;
    ++settled_;
  }
  // Called from the test's thread while the session holds the same gate, hence the lock.
  int settled() {
    std::lock_guard g(lock_);
    return settled_;
  }

 private:
  std::mutex lock_;
  bool decided_ = false;
  int settled_ = 0;
};

TEST(Session, AnUndecidedCueSearchIsSettledAtTheEndAndHeldFramesPass) {
  Dictation run;
  auto gate = std::make_shared<HoldingGate>();
  // Nothing but the end of the audio opens this gate, so no frame can be recognised before the
  // channel closes.
  run.dictate(testing::spoken("two_utterances.raw"), gate);
  auto events = run.wait_complete();
  EXPECT_EQ(gate->settled(), 1);
  ASSERT_EQ(names(events), (std::vector<std::string>{"dictation-text", "dictation-text", "dictation-complete"}));
  // Decoded only at the end: the frames' elapsed times are still theirs.
  EXPECT_EQ(events[0].payload["text"], "hello");
}

}  // namespace
}  // namespace transcribe::session
