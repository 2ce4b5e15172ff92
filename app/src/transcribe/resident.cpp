/*
 * Keeps one speech model in memory and hands it out through one-shot answer channels.
 * acquire_async decides from the state under the lock: it answers at once, joins a running load of
 * the same model, refuses while another model loads, or starts a load thread. That thread stores
 * the outcome and then answers the waiters. release stamps the model as idle and starts a timer
 * thread, which unloads it only if that stamp still stands.
 */
#include "transcribe/resident.h"

#include <thread>

#include "base/paths.h"
#include "platform/log.h"
#include "platform/runtime.h"

namespace transcribe::resident {
namespace {
constexpr std::string_view kLog = "murrelet_lib::transcribe::resident";
}

// A moved-from sender holds no shared state and does nothing here, so moving senders into and out
// of the waiter list does not close their channels.
AnswerChannel::Sender::~Sender() {
  if (!shared_) return;
  std::lock_guard guard(shared_->lock);
  shared_->sender_gone = true;
  shared_->ready.notify_all();
}

void AnswerChannel::Sender::send(Answer answer) {
  if (!shared_) return;
  std::lock_guard guard(shared_->lock);
  // While an answer is waiting to be taken, a further one is dropped.
  if (!shared_->answer) shared_->answer = std::move(answer);
  shared_->ready.notify_all();
}

std::variant<Answer, AnswerChannel::Poll> AnswerChannel::Receiver::try_receive() {
  return receive_for(std::chrono::milliseconds(0));
}

std::variant<Answer, AnswerChannel::Poll> AnswerChannel::Receiver::receive_for(std::chrono::milliseconds wait) {
  std::unique_lock guard(shared_->lock);
  // The condition is tested before any waiting, so a limit of zero makes this a plain poll.
  shared_->ready.wait_for(guard, wait, [&] { return shared_->answer.has_value() || shared_->sender_gone; });
  // The answer is looked at before sender_gone, because a sender that answered and was then
  // destroyed leaves both set.
  if (shared_->answer) {
    Answer out = std::move(*shared_->answer);
    shared_->answer.reset();
    shared_->sender_gone = true;  // one answer only
    return out;
  }
  return shared_->sender_gone ? Poll::closed : Poll::empty;
}

std::pair<AnswerChannel::Sender, AnswerChannel::Receiver> AnswerChannel::make() {
  auto shared = std::make_shared<Shared>();
  return {Sender(shared), Receiver(shared)};
}

namespace {
// Test mode only: a load waits (at most ten minutes) until the file that
// MURRELET_E2E_MODEL_LOAD_GATE names exists, so that a test can speak while
// the model is still loading.
void wait_for_test_gate() {
  if (!e2e::enabled()) return;
  const char* gate = std::getenv("MURRELET_E2E_MODEL_LOAD_GATE");
  if (!gate || *gate == '\0') return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  // With an error code, a failed check counts as "not there yet" instead of throwing out of the
  // load.
  std::error_code ec;
  while (!std::filesystem::exists(gate, ec) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}
}  // namespace

Loader ResidentModel::default_loader() {
  return [](const std::filesystem::path& data_dir, const std::string& model_id) -> Answer {
    wait_for_test_gate();
    auto files = locate_model_files(data_dir, model_id);
    if (!files) return std::unexpected(files.error());
    auto loaded = recognizer::SherpaRecognizer::load(*files);
    if (!loaded) return std::unexpected(loaded.error());
    return SharedRecognizer(std::move(*loaded));
  };
}

std::shared_ptr<ResidentModel> ResidentModel::create(Loader loader, std::chrono::milliseconds idle_unload) {
  // make_shared cannot reach the private constructor. Shared ownership is required, since the
  // threads started later hold the object through shared_from_this.
  return std::shared_ptr<ResidentModel>(new ResidentModel(std::move(loader), idle_unload));
}

AnswerChannel::Receiver ResidentModel::acquire_async(const std::filesystem::path& data_dir,
                                                     const std::string& model_id) {
  auto [sender, receiver] = AnswerChannel::make();
  // The load is started only after the lock is let go: spawn_load takes the same lock itself when
  // its thread cannot start, and would deadlock.
  bool start_load = false;
  {
    std::lock_guard guard(lock_);
    if (auto* loading = std::get_if<Loading>(&state_)) {
      if (loading->model_id == model_id)
        loading->waiters.push_back(std::move(sender));
      else
        sender.send(std::unexpected(TranscribeError::not_ready()));  // another model is loading; it is left alone
    } else if (auto* loaded = std::get_if<Loaded>(&state_); loaded && loaded->model_id == model_id) {
      // Clearing the stamp disarms a pending unload. Released at 0 s and acquired again at 60 s,
      // the model survives the timer that wakes at 90 s.
      loaded->idle_since.reset();
      sender.send(loaded->recognizer);
    } else {
      // Users still holding the previous recogniser keep it until they let go.
      Loading next{model_id, {}};
      // The waiter and the Loading state go in under one lock, so a second caller for the same
      // model joins this load instead of starting another.
      next.waiters.push_back(std::move(sender));
      state_ = std::move(next);
      start_load = true;
    }
  }
  if (start_load) spawn_load(data_dir, model_id);
  return receiver;
}

void ResidentModel::spawn_load(std::filesystem::path data_dir, std::string model_id) {
  auto self = shared_from_this();
  auto started = runtime::spawn_named("transcribe-model-load", [self, data_dir, model_id] {
    logging::info(kLog, "transcription model load starting: {}", model_id);
    const auto start = std::chrono::steady_clock::now();
    Answer answer = self->loader_(data_dir, model_id);
    if (answer) {
      std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      logging::info(kLog, "transcription model load finished: {} in {:.3}s", model_id, took.count());
    }
    // Waiters are answered after the state is stored and the lock released. A caller that gets the
    // recogniser and releases it at once therefore finds it in Loaded; otherwise its release would
    // be ignored and no unload scheduled.
    std::vector<AnswerChannel::Sender> waiters;
    {
      std::lock_guard guard(self->lock_);
      // Nothing replaces a running load, so the state is still ours.
      if (auto* loading = std::get_if<Loading>(&self->state_)) waiters = std::move(loading->waiters);
      // A failed load returns to Unloaded, so the next acquire tries again.
      if (answer)
        self->state_ = Loaded{*answer, std::nullopt, model_id};
      else
        self->state_ = Unloaded{};
    }
    for (auto& waiter : waiters) waiter.send(answer);
  });
  // Without a thread nobody would ever leave Loading, and later callers would queue for an answer
  // that never comes. The state is reset and the waiters get the error.
  if (!started) {
    std::vector<AnswerChannel::Sender> waiters;
    {
      std::lock_guard guard(lock_);
      if (auto* loading = std::get_if<Loading>(&state_)) waiters = std::move(loading->waiters);
      state_ = Unloaded{};
    }
    auto error = TranscribeError::unknown("could not start the model load: " + started.error());
    for (auto& waiter : waiters) waiter.send(std::unexpected(error));
  }
}

void ResidentModel::release(const SharedRecognizer& recognizer) {
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard guard(lock_);
    auto* loaded = std::get_if<Loaded>(&state_);
    // Compared by object, not by model id, so releasing a recogniser from an earlier load does not
    // mark the present one idle.
    if (!loaded || loaded->recognizer.get() != recognizer.get()) return;
    loaded->idle_since = now;
  }
  schedule_unload_check(now);
}

void ResidentModel::schedule_unload_check(std::chrono::steady_clock::time_point since) {
  auto self = shared_from_this();
  // A thread that cannot start leaves the model loaded until the next release.
  (void)runtime::spawn_named("transcribe-idle-unload", [self, since] {
    std::this_thread::sleep_for(self->idle_unload_);
    // Locals are destroyed in reverse order, so this must stay declared before the guard for the
    // lock to be released first.
    SharedRecognizer dropped;  // freed after the lock is let go
    std::lock_guard guard(self->lock_);
    auto* loaded = std::get_if<Loaded>(&self->state_);
    // The stamp identifies the release that started this timer. An acquire has cleared it and a
    // later release has replaced it, so in both cases this timer gives up and the newer release's
    // own timer decides.
    if (!loaded || loaded->idle_since != since) return;
    logging::info(kLog, "transcription model idle for {}s; unloading",
                  std::chrono::duration_cast<std::chrono::seconds>(self->idle_unload_).count());
    dropped = std::move(loaded->recognizer);
    self->state_ = Unloaded{};
  });
}

std::string ResidentModel::state_name() const {
  std::lock_guard guard(lock_);
  if (std::holds_alternative<Loading>(state_)) return "loading";
  if (std::holds_alternative<Loaded>(state_)) return "loaded";
  return "unloaded";
}

}  // namespace transcribe::resident
