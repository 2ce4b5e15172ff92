// The dictation commands' handling of requests that meet each other, with a
// stand-in capture whose opening the test holds and releases, and the engine's
// own bookkeeping.
#include <fmt/format.h>

#include "audio/dictation.h"

#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "base/context.h"
#include "testing/files.h"

namespace {

using namespace audio;
using namespace std::chrono_literals;
using error::AudioError;
using Kind = AudioError::Kind;

// A capture that opens when the test says so, then answers stop and cancel.
struct StandIn {
  // Shared by the starter, the session threads and the test; it guards the release flag, the error
  // and the counters.
  std::mutex lock;
  std::condition_variable changed;
  // Good for one open: the starter sets it back to false, so the next open needs its own open_now.
  bool release = false;
  std::optional<AudioError> open_error;
  int opens = 0, stops = 0, cancels = 0;
  std::vector<std::thread> threads;

  // A session thread ends after one message or when its channel closes, so each session must have
  // been stopped, cancelled or dropped before this join can return.
  ~StandIn() {
    for (auto& t : threads) t.join();
  }

  // May be called before the starter begins to wait: the flag is checked first, so the release is
  // not lost.
  void open_now(std::optional<AudioError> error = std::nullopt) {
    std::lock_guard guard(lock);
    release = true;
    open_error = std::move(error);
    changed.notify_all();
  }

  // Gives the function that replaces the engine's start_capture. It blocks the pool thread until
  // open_now, then fails with the given error or returns a session whose other end is a thread of
  // this object.
  AudioEngine::CaptureStarter starter() {
    return [this](AppContext&, capture::StartRequest request) -> std::expected<capture::Session, AudioError> {
      std::unique_lock guard(lock);
      // Counted before the wait, which is how wait_opening learns that the open has begun.
      ++opens;
      changed.wait(guard, [&] { return release; });
      release = false;
      if (open_error) return std::unexpected(*open_error);
      auto control = std::make_shared<capture::ControlChannel>(16);
      // The thread outlives the request, so it gets a copy of the id.
      const std::string id = request.id;
      threads.emplace_back([this, control, id] {
        // One message is enough, as a session is either stopped or cancelled. An empty result
        // means that the channel closed without either.
        auto msg = control->receive();
        control->close();
        if (!msg) return;
        // Taken only after the message has come; holding it during the wait would block the
        // starter and the test.
        std::lock_guard g(lock);
        if (msg->kind == capture::ControlMsg::Kind::Stop) {
          ++stops;
          // The figures are fixed, 16000 samples in 1000 ms, and the expected JSON in the first
          // test repeats them.
          msg->stop_reply->send(RecordingSummary{id, 1000, 16000, "/tmp/" + id + ".pcm"});
        } else {
          ++cancels;
          msg->cancel_reply->send({});
        }
      });
      // The provider is set for cloud sources only; dictation_stop starts a cloud pass when the
      // session has one.
      std::optional<std::string> provider;
      if (request.source.kind == capture::CaptureSource::Kind::Cloud) provider = request.source.value;
      return capture::Session(control, id, provider);
    };
  }
};

struct Desk {
  test_support::TempDir dir{"murrelet-dictation"};
  AppContext app;
  StandIn stand_in;
  std::mutex lock;
  std::vector<std::string> cancelled_passes;
  // The first part is the constant "run"; the exclusions in the second are what the tests look at.
  std::vector<std::pair<std::string, std::set<std::string>>> retention_runs;
  // Each entry reads provider:id:language, with "-" when no language is set.
  std::vector<std::string> cloud_runs;
  std::set<std::string> never_heard;

  // The default settings keep sounds off and name no provider. The data directory is set through
  // the environment of the whole process, so two desks alive together would share the later one's.
  explicit Desk(const std::string& settings = R"({"dictationSounds": false})") {
    ::setenv("MURRELET_DATA_DIR", dir.path().c_str(), 1);
    test_support::write_file(dir.path() / "settings.json", settings);
    Peers peers;
    peers.resolve_model_id = [] { return std::expected<std::string, std::string>("test-model"); };
    peers.cancel_in_flight = [this](const std::string& id) {
      std::lock_guard g(lock);
      cancelled_passes.push_back(id);
    };
    // Only notes the call and leaves the mark set, so the engine still looks busy until the test
    // clears the mark itself.
    peers.run_cloud_pass = [this](AppContext&, const std::string& provider, const std::string& id,
                                  std::optional<std::string> language) {
      std::lock_guard g(lock);
      cloud_runs.push_back(provider + ":" + id + ":" + language.value_or("-"));
    };
    peers.is_never_heard = [this](const std::string& id) {
      std::lock_guard g(lock);
      return never_heard.contains(id);
    };
    peers.enforce_retention = [this](const std::filesystem::path&, const settings::Settings&,
                                     const std::set<std::string>& exclusions) {
      std::lock_guard g(lock);
      retention_runs.emplace_back("run", exclusions);
    };
    peers.set_language = [](const std::filesystem::path&, const std::string&, std::optional<std::string>)
        -> std::expected<void, AudioError> { return {}; };
    // Owned by a shared_ptr, so the follow-up after a stop runs on the pool and not within
    // dictation_stop.
    app.audio = std::make_shared<AudioEngine>(peers);
    app.audio->start_capture = stand_in.starter();
  }
  ~Desk() { app.audio.reset(); }  // drops any session, which ends the stand-in's threads
  AudioEngine& engine() { return *app.audio; }

  // The start blocks until open_now, so it needs a thread of its own while the test sends the
  // other requests.
  std::future<std::expected<std::string, AudioError>> start_async() {
    return std::async(std::launch::async, [this] { return dictation_start(app, engine(), std::nullopt); });
  }
  // Once an open is counted, the slot has already been claimed as Opening. The wait gives up
  // quietly after 500 rounds of 2 ms, about a second.
  void wait_opening() {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard g(stand_in.lock);
        if (stand_in.opens > 0) return;
      }
      std::this_thread::sleep_for(2ms);
    }
  }
  // Polls for about a second, 500 rounds of 2 ms. The condition takes any lock itself, so none is
  // held during the sleep.
  template <class F>
  bool eventually(F f) {
    for (int i = 0; i < 500; ++i) {
      if (f()) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }
};

// While opening, the slot is taken but holds no session: a second start meets alreadyRecording, a
// stop meets notRecording, and the first start still completes.
TEST(DictationRaces, StartOrStopWhileOpening) {
  Desk desk;
  auto first = desk.start_async();
  desk.wait_opening();
  EXPECT_EQ(dictation_start(desk.app, desk.engine(), std::nullopt).error(), AudioError::of(Kind::alreadyRecording));
  EXPECT_EQ(dictation_stop(desk.app, desk.engine()).error(), AudioError::of(Kind::notRecording));
  EXPECT_TRUE(desk.engine().in_use());
  desk.stand_in.open_now();
  auto id = first.get();
  ASSERT_TRUE(id);
  EXPECT_TRUE(std::regex_match(*id, std::regex("[0-9]+-[0-9a-f]{8}")));
  EXPECT_EQ(desk.engine().live_recording_id(), *id);
  auto summary = dictation_stop(desk.app, desk.engine());
  ASSERT_TRUE(summary);
  // The summary is compared as text, so the order of the keys matters too.
  EXPECT_EQ(summary->to_json().dump(),
            fmt::format(R"({{"id":"{}","durationMs":1000,"sampleCount":16000,"path":"/tmp/{}.pcm"}})", *id, *id));
  // No provider is set, so no cloud mark keeps the engine busy once the stop has returned.
  EXPECT_FALSE(desk.engine().in_use());
  // The retention follow-up spares the recording just made.
  ASSERT_TRUE(desk.eventually([&] { std::lock_guard g(desk.lock); return !desk.retention_runs.empty(); }));
  std::lock_guard g(desk.lock);
  EXPECT_TRUE(desk.retention_runs[0].second.contains(*id));
}

// The cancel is answered before any session exists, so the start has to discard the session once
// it opens.
TEST(DictationRaces, CancelWhileOpeningThenTheMicrophoneOpens) {
  Desk desk;
  auto start = desk.start_async();
  desk.wait_opening();
  EXPECT_TRUE(dictation_cancel(desk.app, desk.engine()));
  EXPECT_TRUE(dictation_cancel(desk.app, desk.engine()));  // a second cancel answers null too
  desk.stand_in.open_now();
  auto outcome = start.get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), AudioError::of(Kind::discarded));
  // The start waits for the discard before it answers, so the count is final here.
  EXPECT_EQ(desk.stand_in.cancels, 1);
  EXPECT_FALSE(desk.engine().in_use());
  EXPECT_EQ(dictation_cancel(desk.app, desk.engine()).error(), AudioError::of(Kind::notRecording));
}

// The open's own error takes precedence over the pending cancel, and with no session made there is
// nothing to discard.
TEST(DictationRaces, CancelWhileOpeningThenTheOpenFails) {
  Desk desk;
  auto start = desk.start_async();
  desk.wait_opening();
  EXPECT_TRUE(dictation_cancel(desk.app, desk.engine()));
  desk.stand_in.open_now(AudioError::of(Kind::busy));
  auto outcome = start.get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), AudioError::of(Kind::busy));
  EXPECT_EQ(desk.stand_in.cancels, 0);
  EXPECT_FALSE(desk.engine().in_use());
}

// Follows the cloud mark from the stop through a cancel and a retry to the point where the last
// pass is cleared.
TEST(DictationRaces, CloudStopThenCancelCancelsThatPass) {
  Desk desk(R"({"dictationSounds": false, "transcriptionProvider": "groq", "transcriptionLanguage": "de"})");
  auto start = desk.start_async();
  desk.wait_opening();
  desk.stand_in.open_now();
  auto id = start.get();
  ASSERT_TRUE(id);
  ASSERT_TRUE(dictation_stop(desk.app, desk.engine()));
  EXPECT_TRUE(desk.engine().in_use());  // the cloud pass is marked
  EXPECT_TRUE(desk.engine().is_using(*id));
  EXPECT_FALSE(desk.engine().is_using("other"));
  ASSERT_TRUE(desk.eventually([&] { std::lock_guard g(desk.lock); return !desk.cloud_runs.empty(); }));
  EXPECT_EQ(desk.cloud_runs[0], "groq:" + *id + ":de");
  // The follow-up writes into the desk, so it must be over before the desk is destroyed.
  ASSERT_TRUE(desk.eventually([&] { std::lock_guard g(desk.lock); return !desk.retention_runs.empty(); }));
  // The slot is empty by now, so this cancel goes to the marked pass.
  EXPECT_TRUE(dictation_cancel(desk.app, desk.engine()));
  // dictation_cancel calls the peer on this thread, so the entry is there without waiting.
  ASSERT_EQ(desk.cancelled_passes, std::vector<std::string>{*id});
  // A retry moves the mark; the earlier pass ending leaves the newer mark in place.
  EXPECT_TRUE(dictation_retry_cloud(desk.app, desk.engine(), "older-1"));
  ASSERT_TRUE(desk.eventually([&] { std::lock_guard g(desk.lock); return desk.cloud_runs.size() == 2; }));
  desk.engine().clear_cloud_pass(*id);
  EXPECT_EQ(desk.engine().cloud_pass(), "older-1");
  desk.engine().clear_cloud_pass("older-1");
  EXPECT_FALSE(desk.engine().in_use());
}

// A build without cloud transcription: nothing would ever clear a mark, so none is
// left behind, and a retry says so instead of answering that a pass started.
TEST(DictationRaces, CloudDictationWithoutAPassLeavesTheEngineFree) {
  Desk desk(R"({"dictationSounds": false, "transcriptionProvider": "groq"})");
  // The engine gives out its peers as const, so a copy is changed and put back. This comes before
  // any start because set_peers takes no lock.
  Peers peers = desk.engine().peers();
  peers.run_cloud_pass = nullptr;
  desk.engine().set_peers(peers);
  auto start = desk.start_async();
  desk.wait_opening();
  desk.stand_in.open_now();
  auto id = start.get();
  ASSERT_TRUE(id);
  ASSERT_TRUE(dictation_stop(desk.app, desk.engine()));
  // The mark was set and cleared again within dictation_stop, so there is nothing to wait for.
  EXPECT_FALSE(desk.engine().in_use());
  EXPECT_FALSE(desk.engine().is_using(*id));
  auto retry = dictation_retry_cloud(desk.app, desk.engine(), *id);
  ASSERT_FALSE(retry);
  EXPECT_EQ(retry.error(), AudioError::unknown("cloud transcription is not available in this build of murrelet yet"));
  // The retry is refused before it would set a mark.
  EXPECT_FALSE(desk.engine().in_use());
  EXPECT_EQ(dictation_cancel(desk.app, desk.engine()).error(), AudioError::of(Kind::notRecording));
  // The stop's retention follow-up writes into the desk: let it finish first.
  ASSERT_TRUE(desk.eventually([&] { std::lock_guard g(desk.lock); return !desk.retention_runs.empty(); }));
}

TEST(DictationRaces, RetryWithoutAProviderAndReadyCue) {
  Desk desk;
  auto retry = dictation_retry_cloud(desk.app, desk.engine(), "r-1");
  ASSERT_FALSE(retry);
  EXPECT_EQ(retry.error(), AudioError::unknown("no cloud provider is configured to retry against"));
  EXPECT_FALSE(desk.engine().in_use());
  dictation_ready_cue(desk.app);  // sounds off: nothing to play, never fails
}

TEST(DictationRaces, StartWithoutAModelFailsAndFreesTheSlot) {
  Desk desk;
  Peers peers = desk.engine().peers();
  peers.resolve_model_id = [] { return std::expected<std::string, std::string>(std::unexpected("no such model in the catalogue")); };
  desk.engine().set_peers(peers);
  // The empty device name also goes through the step that turns it into no device.
  auto outcome = dictation_start(desk.app, desk.engine(), "");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), AudioError::unknown("could not resolve a model for the dictation language: no such model in the catalogue"));
  EXPECT_FALSE(desk.engine().in_use());
}

// Two dictations on one desk: the first shows that recordingsOff leaves the new recording
// unspared, the second that one in which nothing was heard does not run retention.
TEST(DictationRetention, NeverHeardSkipsAndRecordingsOffDoesNotSpare) {
  Desk desk(R"({"dictationSounds": false, "recordingsOff": true})");
  auto start = desk.start_async();
  desk.wait_opening();
  desk.stand_in.open_now();
  auto id = start.get();
  ASSERT_TRUE(id);
  ASSERT_TRUE(dictation_stop(desk.app, desk.engine()));
  ASSERT_TRUE(desk.eventually([&] { std::lock_guard g(desk.lock); return !desk.retention_runs.empty(); }));
  {
    std::lock_guard g(desk.lock);
    EXPECT_FALSE(desk.retention_runs[0].second.contains(*id));
    // Emptied so that an entry found at the end can only come from the second stop.
    desk.retention_runs.clear();
  }
  auto second = desk.start_async();
  desk.wait_opening();
  {
    std::lock_guard g(desk.stand_in.lock);
    desk.stand_in.opens = 0;
  }
  // Works even if the second start has not reached its wait yet, because the release flag is kept.
  desk.stand_in.open_now();
  auto id2 = second.get();
  ASSERT_TRUE(id2);
  {
    std::lock_guard g(desk.lock);
    // Entered before the stop, since the follow-up asks for it soon afterwards.
    desk.never_heard.insert(*id2);
  }
  ASSERT_TRUE(dictation_stop(desk.app, desk.engine()));
  // The absence of a run cannot be polled for, so the follow-up gets 100 ms in which to show
  // itself.
  std::this_thread::sleep_for(100ms);
  std::lock_guard g(desk.lock);
  EXPECT_TRUE(desk.retention_runs.empty());
}

// Uses a bare engine and sets its slot by hand, with no capture or settings involved.
TEST(AudioEngine, SlotsMarksAndExclusions) {
  AudioEngine engine;
  EXPECT_FALSE(engine.in_use());
  EXPECT_EQ(take_session(engine).error(), AudioError::of(Kind::notRecording));
  {
    std::lock_guard g(engine.capture_lock);
    engine.capture = CaptureSlot{CaptureSlot::State::Opening, "open-1", true, nullptr};
  }
  EXPECT_TRUE(engine.is_using("open-1"));
  // A refused take must leave the slot as it was, cancel flag included, or the start would miss
  // its cancel.
  EXPECT_EQ(take_session(engine).error(), AudioError::of(Kind::notRecording));
  {
    std::lock_guard g(engine.capture_lock);
    EXPECT_EQ(engine.capture.state, CaptureSlot::State::Opening);
    EXPECT_EQ(engine.capture.id, "open-1");
    EXPECT_TRUE(engine.capture.cancelled);
    engine.capture = CaptureSlot{};
  }
  engine.mark_cloud_pass("a");
  engine.mark_cloud_pass("b");
  engine.clear_cloud_pass("a");
  EXPECT_EQ(engine.cloud_pass(), "b");
  Peers peers;
  peers.retranscribing = [] { return std::set<std::string>{"again-1"}; };
  engine.set_peers(peers);
  // The slot is Idle, so only the marked pass and the peer's id remain; "a" was replaced by "b".
  EXPECT_EQ(retention_exclusions(engine), (std::set<std::string>{"again-1", "b"}));
  engine.stop_monitor();  // nothing running: nothing to do
}

}  // namespace
