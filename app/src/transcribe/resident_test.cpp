/*
 * Checks how a resident model is loaded, shared, unloaded when idle and loaded again, by calling
 * acquire_async and release and watching state_name. Most tests pass in a CountingLoader, whose
 * shared counters show how many loads really ran, so sharing is proved by a count and not only by
 * equal answers. Each acquire gives a receiver, and wait turns what it yields into a plain Answer.
 * The last test swaps in a real recogniser and decodes tones with it. Timing matters throughout:
 * load delays and idle times are chosen so that a state can be observed before it changes.
 */
#include "transcribe/resident.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "transcribe/test_support.h"

namespace transcribe::resident {
namespace {

using namespace std::chrono_literals;

// A recogniser that is never asked to decode here.
class Stub : public recognizer::Recognizer {
 public:
  std::expected<std::string, TranscribeError> transcribe(std::span<const std::int16_t>) const override { return "x"; }
  std::expected<std::string, TranscribeError> transcribe_after(std::span<const std::int16_t>,
                                                              std::size_t) const override {
    return "x";
  }
};

// The counters sit behind shared pointers because loader() copies them into the returned function:
// the test and a load running elsewhere then see the same values. The delay is copied as a plain
// value, so it must be set before loader() is called, while fail can be flipped at any time.
struct CountingLoader {
  std::shared_ptr<std::atomic<int>> loads = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<bool>> fail = std::make_shared<std::atomic<bool>>(false);
  std::chrono::milliseconds delay{150};

  Loader loader() const {
    return [loads = loads, fail = fail, delay = delay](const std::filesystem::path&, const std::string&) -> Answer {
      // Counted before the outcome is known, so a failed load counts too.
      ++*loads;
      std::this_thread::sleep_for(delay);
      if (*fail) return std::unexpected(TranscribeError::load_failed());
      return SharedRecognizer(std::make_shared<Stub>());
    };
  }
};

// A timeout or a closed channel becomes an ordinary error answer, so callers need to check only
// one kind of failure.
Answer wait(AnswerChannel::Receiver& r, std::chrono::milliseconds limit = 5s) {
  auto got = r.receive_for(limit);
  if (auto* a = std::get_if<Answer>(&got)) return *a;
  return std::unexpected(TranscribeError::unknown("no answer"));
}

// Returns silently when the limit passes, so callers assert the state again afterwards.
void wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
}

TEST(ResidentModel, TwoAcquiresShareOneLoad) {
  CountingLoader counting;
  auto model = ResidentModel::create(counting.loader());
  auto a = model->acquire_async("/data", "m");
  auto b = model->acquire_async("/data", "m");
  // Holds only while the load is still sleeping, which is what the 150 ms delay is for.
  EXPECT_EQ(model->state_name(), "loading");
  auto ra = wait(a), rb = wait(b);
  ASSERT_TRUE(ra && rb);
  EXPECT_EQ(ra->get(), rb->get());
  EXPECT_EQ(*counting.loads, 1);
  EXPECT_EQ(model->state_name(), "loaded");
  // Loaded: answered at once, no new load.
  auto c = model->acquire_async("/data", "m");
  // std::get throws if the answer is not there yet, so this also proves that no waiting was
  // needed.
  EXPECT_EQ(std::get<Answer>(c.try_receive())->get(), ra->get());
  EXPECT_EQ(*counting.loads, 1);
}

TEST(ResidentModel, AnotherModelWhileLoadingIsNotReady) {
  CountingLoader counting;
  auto model = ResidentModel::create(counting.loader());
  auto a = model->acquire_async("/data", "a");
  auto b = model->acquire_async("/data", "b");
  auto rb = b.try_receive();
  ASSERT_TRUE(std::holds_alternative<Answer>(rb));
  EXPECT_EQ(std::get<Answer>(rb).error(), TranscribeError::not_ready());
  // The refused request for "b" leaves the load of "a" to finish.
  EXPECT_TRUE(wait(a));
}

TEST(ResidentModel, IdleUnloadOnlyAfterTheLastRelease) {
  CountingLoader counting;
  counting.delay = 0ms;
  auto model = ResidentModel::create(counting.loader(), 300ms);
  // wait takes an lvalue reference; the dereferenced unique_ptr gives one that lives until the end
  // of the statement.
  auto first = wait(*std::make_unique<AnswerChannel::Receiver>(model->acquire_async("/d", "m")));
  ASSERT_TRUE(first);
  model->release(*first);
  std::this_thread::sleep_for(100ms);
  // Acquired again within the idle time: the first unload check finds it in use.
  auto again = model->acquire_async("/d", "m");
  ASSERT_TRUE(wait(again));
  // Now about 500 ms after the release, well past the 300 ms idle time that began with it.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(model->state_name(), "loaded");
  // A release of an object that is not the loaded one changes nothing.
  model->release(std::make_shared<Stub>());
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(model->state_name(), "loaded");
  // first is still the loaded object, since the second acquire shared it; the count of 2 at the
  // end confirms that.
  model->release(*first);
  wait_until([&] { return model->state_name() == "unloaded"; });
  EXPECT_EQ(model->state_name(), "unloaded");
  // The next acquire loads afresh.
  auto reloaded = model->acquire_async("/d", "m");
  ASSERT_TRUE(wait(reloaded));
  EXPECT_EQ(*counting.loads, 2);
}

TEST(ResidentModel, AFailedLoadAnswersEveryWaiterAndTheNextAcquireTriesAgain) {
  CountingLoader counting;
  *counting.fail = true;
  auto model = ResidentModel::create(counting.loader());
  auto a = model->acquire_async("/d", "m");
  auto b = model->acquire_async("/d", "m");
  // Both waiters get the error of the same single load: the total is 2 only after the third
  // acquire.
  EXPECT_EQ(wait(a).error(), TranscribeError::load_failed());
  EXPECT_EQ(wait(b).error(), TranscribeError::load_failed());
  EXPECT_EQ(model->state_name(), "unloaded");
  *counting.fail = false;
  auto c = model->acquire_async("/d", "m");
  EXPECT_TRUE(wait(c));
  EXPECT_EQ(*counting.loads, 2);
}

TEST(ResidentModel, AGoneReceiverDoesNotDisturbTheLoad) {
  CountingLoader counting;
  auto model = ResidentModel::create(counting.loader());
  { auto dropped = model->acquire_async("/d", "m"); }
  // The receiver died with its block, so the state name is the only sign left that the load
  // finished.
  wait_until([&] { return model->state_name() == "loaded"; });
  EXPECT_EQ(model->state_name(), "loaded");
}

TEST(ResidentModel, RealRecogniserLoadsUnloadsAndReloads) {
  auto loader = [](const std::filesystem::path&, const std::string&) -> Answer {
    auto loaded = recognizer::SherpaRecognizer::load(testing::files_in(testing::tone_model("plain")));
    if (!loaded) return std::unexpected(loaded.error());
    return SharedRecognizer(*loaded);
  };
  auto model = ResidentModel::create(loader, 200ms);
  // The second round has to load again, because the first one ended unloaded.
  for (int round = 0; round < 2; ++round) {
    auto r = model->acquire_async("/d", "tone");
    auto got = wait(r, 30s);
    ASSERT_TRUE(got) << error::display(got.error());
    auto text = (*got)->transcribe(testing::Audio().silence(0.2).tone(testing::kThree, 0.3).silence(0.2).samples());
    EXPECT_EQ(*text, "three");
    model->release(*got);
    wait_until([&] { return model->state_name() == "unloaded"; });
    EXPECT_EQ(model->state_name(), "unloaded");
    // The holder may go on decoding after the unload.
    EXPECT_EQ(*(*got)->transcribe(testing::Audio().silence(0.2).tone(testing::kOne, 0.3).samples()), "one");
  }
}

}  // namespace
}  // namespace transcribe::resident
