/*
 * Runs repair requests one at a time through a helper process that is kept between requests and
 * replaced when it is stale or dead. A request takes the helper slot, publishes itself as running,
 * starts a watchdog thread, writes one line and reads lines until its own answer arrives.
 * Cancelling, timeouts and shutdown all work by killing the process, which breaks the pipe and so
 * wakes the blocked reader. Locks are taken in the order helper_lock_, running_lock_, process
 * lock; whoever needs to kill during a request must not wait for helper_lock_ first, as the
 * request holds it throughout.
 */
#include "writing/client.h"

#include <condition_variable>
#include <thread>

#include <fmt/format.h>

#include "platform/log.h"

namespace local_llm {
namespace {

using namespace std::chrono_literals;

// What the request's watchdog and the reading thread share.
struct WatchState {
  std::mutex lock;
  std::condition_variable wake;
  bool stopped = false;
  Clock::time_point last_progress = Clock::now();
  // Set before the kill, so a reader woken by the broken pipe can tell a timeout from a helper
  // that ended by itself.
  std::atomic<bool> fired{false};
};

// Ends the watchdog thread when the request is over, however it ends.
class Watchdog {
 public:
  // Only signals the thread and does not join it; the shared state stays alive until both sides
  // have let go.
  explicit Watchdog(std::shared_ptr<WatchState> state) : state_(std::move(state)) {}
  ~Watchdog() { stop(); }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  // Does not wake the watchdog, which reads the new time when its current wait runs out.
  void progress() {
    std::lock_guard held(state_->lock);
    state_->last_progress = Clock::now();
  }
  bool fired() const { return state_->fired.load(); }
  void stop() {
    {
      std::lock_guard held(state_->lock);
      state_->stopped = true;
    }
    state_->wake.notify_all();
  }

 private:
  std::shared_ptr<WatchState> state_;
};

std::uint64_t whole_seconds(Clock::duration d) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

// Sleeps until the nearer of two limits: quiet counts from the last progress, total from the
// start. With a quiet limit of 30 s and progress at 20 s, it wakes at 30 s, finds 20 s left and
// sleeps again. Progress never extends the total limit.
void run_watchdog(const std::shared_ptr<WatchState>& state, Limits limits, const ProcessHandle& process) {
  const auto start = Clock::now();
  std::unique_lock held(state->lock);
  for (;;) {
    const auto now = Clock::now();
    const auto quiet_left = std::max<Clock::duration>(Clock::duration::zero(), limits.quiet - (now - state->last_progress));
    const auto total_left = std::max<Clock::duration>(Clock::duration::zero(), limits.total - (now - start));
    const auto wait = std::min(quiet_left, total_left);
    if (wait > Clock::duration::zero()) {
      if (state->wake.wait_for(held, wait, [&] { return state->stopped; })) return;
      continue;
    }
    state->fired = true;
    const auto quiet_for = whole_seconds(now - state->last_progress);
    // Released before logging and killing, so the state lock is never held together with the
    // process lock and the reading thread can go on.
    held.unlock();
    // Time left in total means it was the quiet limit that ran out.
    if (total_left > Clock::duration::zero())
      logging::warn(kTarget, "local repair: no progress for {}s; ending the helper", quiet_for);
    else
      logging::warn(kTarget, "local repair: still running after {}s; ending the helper",
                    whole_seconds(limits.total));
    std::lock_guard p(process->lock);
    (void)process->child.kill();
    return;
  }
}

// Runs on its own thread until the stream ends or a read fails. Reading steadily matters because a
// full error pipe would block the helper in its writes.
void copy_errors_to_log(LineReader& errors) {
  for (;;) {
    auto read = errors.next();
    if (read.status != LineReader::Status::line) return;
    if (read.line.starts_with("murrelet-repair:"))
      logging::info(kTarget, "{}", read.line);
    else
      logging::debug(kTarget, "repair helper: {}", read.line);
  }
}

bool still_running(const ProcessHandle& process) {
  std::lock_guard held(process->lock);
  auto exited = process->child.try_wait();
  // A failed status query counts as not running, so the caller replaces the helper.
  return exited && !exited->has_value();
}

}  // namespace

providers::ProviderError failed(std::string text) { return providers::ProviderError::local_failed(std::move(text)); }

// A pipe can close shortly before the process can be reaped, so this polls 20 times at 25 ms,
// about half a second, to add the exit status to the message. If none comes, the pipe error stands
// alone.
std::string Helper::gone(const ProcessHandle& process, std::string_view error) {
  std::lock_guard held(process->lock);
  for (int attempt = 0; attempt < 20; ++attempt) {
    auto exited = process->child.try_wait();
    if (exited && exited->has_value()) return fmt::format("the repair helper stopped: {}, {}", error, **exited);
    std::this_thread::sleep_for(25ms);
  }
  return fmt::format("the repair helper stopped: {}", error);
}

void Poisoned::mark(const std::optional<std::string>& key, const providers::ProviderError& error) {
  if (!key) return;
  std::lock_guard held(lock_);
  const auto now = Clock::now();
  // Expired entries are dropped on each mark, which keeps the map from growing with old keys.
  // Marking a key again restarts its lifetime.
  std::erase_if(entries_, [&](const auto& entry) { return now - entry.second.first >= lifetime_; });
  entries_.insert_or_assign(*key, std::pair{now, error});
}

std::optional<providers::ProviderError> Poisoned::recent(const std::string& key) const {
  std::lock_guard held(lock_);
  auto it = entries_.find(key);
  // An entry exactly as old as the lifetime has already expired. It stays in the map until the
  // next mark, since this method is const.
  if (it == entries_.end() || Clock::now() - it->second.first >= lifetime_) return std::nullopt;
  return it->second.second;
}

std::shared_ptr<Client> Client::make(ClientOptions options) { return std::make_shared<Client>(std::move(options)); }

// The lifetime is read from the options_ member because the parameter has been moved from;
// options_ must therefore be declared before failures_.
Client::Client(ClientOptions options) : options_(std::move(options)), failures_(options_.remember_failures_for) {}

std::expected<void, std::string> Client::start_thread(std::string name, std::function<void()> work) {
  if (options_.start_thread) return options_.start_thread(std::move(name), std::move(work));
  return runtime::spawn_named(std::move(name), std::move(work));
}

void Client::stop(Helper helper) {
  auto process = helper.process;
  // Killed and reaped off the caller's thread; without that thread the pipes
  // still close and the helper leaves by itself.
  (void)start_thread("repair-helper-stop", [process] {
    // Held through the wait, so others using this process block until it has ended; afterwards
    // they find the stored status.
    std::lock_guard held(process->lock);
    (void)process->child.kill();
    (void)process->child.wait();
  });
  helper.input.reset();
  helper.output.reset();
}

std::expected<Helper, std::string> Client::spawn_helper() {
  auto own = own_executable();
  if (!own) return std::unexpected(own.error());
  // The helper is looked for in the folder of the running program, whatever the working directory
  // is.
  const auto path = own->parent_path() / kHelperName;
  auto spawned = spawn(path, {"--idle-secs", "90"});
  if (!spawned) return std::unexpected(fmt::format("the repair helper would not start ({}): {}", path.string(), spawned.error()));
  if (!spawned->input || !spawned->output || !spawned->errors) {
    std::lock_guard held(spawned->process->lock);
    (void)spawned->process->child.kill();
    return std::unexpected(std::string("the repair helper started without its pipes"));
  }
  logging::info(kTarget, "local repair: helper started (pid {})", spawned->process->child.pid());

  auto errors = std::make_shared<LineReader>(std::move(spawned->errors));
  auto logging_started = start_thread("repair-helper-log", [errors] { copy_errors_to_log(*errors); });
  if (!logging_started) {
    // Closing its input makes the helper leave by itself.
    return std::unexpected(logging_started.error());
  }
  // The new helper counts as just used, so the reuse period starts now.
  Helper helper;
  helper.last_use = Clock::now();
  helper.output = std::make_unique<LineReader>(std::move(spawned->output));
  helper.process = spawned->process;
  helper.input = std::move(spawned->input);
  return helper;
}

// The outer result fails when the request was cancelled or the helper could not do its work; a
// refusal or failure expressed in the protocol comes back inside a successful outer result. The
// slot stays locked for the whole call, so other requests queue here.
Outcome Client::call_blocking(std::uint64_t ticket, const protocol::Op& op,
                              const std::optional<runtime::CancelToken>& token, Limits limits,
                              const std::optional<std::string>& key) {
  std::lock_guard slot(helper_lock_);
  const auto cancelled = [&] { return token && token->cancelled(); };
  // Checked again after the wait for the slot, which may have lasted as long as another whole
  // request.
  if (cancelled()) return std::unexpected(providers::ProviderError::cancelled());
  if (key)
    if (auto remembered = failures_.recent(*key)) return std::unexpected(*remembered);

  // Text that cannot travel as JSON never reaches the helper.
  if (auto refused = protocol::encode(protocol::Request{0, op}); !refused) return protocol::Result(std::unexpected(refused.error()));

  if (helper_) {
    // Age counts from the last matching answer or the start. With reuse_within at 60 s, a helper
    // last used 61 s ago is stopped even if it still runs.
    const bool fresh = Clock::now() - helper_->last_use < options_.reuse_within;
    if (!fresh || !still_running(helper_->process)) {
      stop(std::move(*helper_));
      helper_.reset();
    }
  }
  if (!helper_) {
    auto started = spawn_helper();
    if (!started) {
      logging::warn(kTarget, "local repair: {}", started.error());
      auto error = failed(started.error());
      // Remembered under the key, so repeated requests fail at once until the lifetime passes
      // instead of trying to start the helper each time.
      failures_.mark(key, error);
      return std::unexpected(error);
    }
    helper_ = std::move(*started);
  }
  Helper& helper = *helper_;
  const auto take_out = [&] {
    stop(std::move(*helper_));
    helper_.reset();
  };
  const auto clear_running = [&] {
    std::lock_guard held(running_lock_);
    running_.reset();
  };

  {
    std::lock_guard held(running_lock_);
    // Makes the process reachable for interrupt and without_helper, which cannot get the slot now.
    // A request without a token is marked as the app's own.
    running_ = Running{helper.process, ticket, !token.has_value()};
  }
  // A cancel arriving before running_ was set found nothing to kill, so the token is looked at
  // once more; a later one can reach the process through interrupt.
  if (cancelled()) {
    clear_running();
    return std::unexpected(providers::ProviderError::cancelled());
  }

  auto watch_state = std::make_shared<WatchState>();
  auto watch_started = start_thread("repair-helper-watchdog", [watch_state, limits, process = helper.process] {
    run_watchdog(watch_state, limits, process);
  });
  if (!watch_started) {
    // Never a request without a time limit: give up and take the helper out.
    clear_running();
    const auto text = fmt::format("the repair helper's watchdog would not start: {}", watch_started.error());
    logging::warn(kTarget, "local repair: {}", text);
    take_out();
    return std::unexpected(failed(text));
  }
  Watchdog watchdog(watch_state);

  const std::uint64_t id = ++helper.next_id;
  std::optional<std::string> ended;
  std::optional<protocol::Result> response;
  // Used below without a check: the trial encoding above accepted the same operation, and only the
  // id differs.
  auto line = protocol::encode(protocol::Request{id, op});
  if (auto written = write_all(helper.input.get(), *line); !written) {
    ended = Helper::gone(helper.process, written.error());
  } else {
    for (;;) {
      auto read = helper.output->next();
      if (read.status == LineReader::Status::error) {
        ended = Helper::gone(helper.process, read.error);
        break;
      }
      if (read.status == LineReader::Status::end) {
        ended = Helper::gone(helper.process, "its output closed");
        break;
      }
      auto message = protocol::decode_message(read.line);
      if (!message) {
        // A line that is no protocol message is logged and skipped; it neither ends the request
        // nor counts as progress.
        logging::debug(kTarget, "repair helper: {}", read.line);
        continue;
      }
      if (auto* r = std::get_if<protocol::Response>(&*message)) {
        // An answer to another id must not be taken for this request's.
        if (r->id != id) continue;
        helper.last_use = Clock::now();
        response = std::move(r->result);
        break;
      }
      if (std::get<protocol::Heartbeat>(*message).id == id) watchdog.progress();
    }
  }
  const bool fired = watchdog.fired();
  watchdog.stop();
  // From here interrupt finds nothing running, so a late cancel cannot kill a helper that has
  // become idle.
  clear_running();

  if (ended) {
    // Comes first because an interrupt looks like a broken pipe: it is reported as cancelled, with
    // no warning and nothing remembered.
    if (cancelled()) {
      take_out();
      return std::unexpected(providers::ProviderError::cancelled());
    }
    logging::warn(kTarget, "local repair: {}", *ended);
    take_out();
    // Only the watchdog's kill is remembered here. A helper that ended otherwise, including one
    // killed for a request waiting behind it, leaves the key free for another try.
    if (fired) {
      auto error = failed("the repair helper stopped making progress");
      failures_.mark(key, error);
      return std::unexpected(error);
    }
    return std::unexpected(failed(*ended));
  }
  // The answer is dropped but the helper stays, because it finished the request normally.
  if (cancelled()) return std::unexpected(providers::ProviderError::cancelled());
  // Of the failures the helper reports, only a failed model load is remembered.
  if (!response->has_value() && response->error().kind == protocol::FailureKind::ModelLoadFailed)
    failures_.mark(key, providers::ProviderError::local_model_load_failed(response->error().detail));
  return *response;
}

// Kills the helper if the ticket is the running one, or if the running request is the app's own
// and so holds up the ticket waiting behind it. Another caller's request, with its own ticket and
// a token, is left alone.
void Client::interrupt(std::uint64_t ticket) {
  std::lock_guard held(running_lock_);
  if (!running_) return;
  if (running_->ticket == ticket) {
    logging::info(kTarget, "local repair: stopped mid-window; ending the helper");
  } else if (running_->own) {
    logging::info(kTarget, "local repair: stopped behind the app's own request; ending the helper");
  } else {
    return;
  }
  std::lock_guard p(running_->process->lock);
  (void)running_->process->child.kill();
}

}  // namespace local_llm

namespace local_llm {

// Tries at least once, even with a zero limit, then every 50 ms. The lock is released between
// tries so a stop thread or a failing request can use the process too; whichever side reaps it,
// the stored status ends this loop.
bool end_and_wait(const ProcessHandle& process, std::chrono::milliseconds limit) {
  const auto start = Clock::now();
  for (;;) {
    {
      std::lock_guard held(process->lock);
      (void)process->child.kill();
      auto exited = process->child.try_wait();
      if (exited && exited->has_value()) return true;
    }
    if (Clock::now() - start >= limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void Client::without_helper(const std::function<void()>& operation) {
  ProcessHandle in_flight;
  {
    std::lock_guard held(running_lock_);
    if (running_) in_flight = running_->process;
  }
  // The kill must come before taking the slot: the running request holds it and lets go only once
  // its read or write fails.
  if (in_flight) {
    std::lock_guard p(in_flight->lock);
    (void)in_flight->child.kill();
  }
  // Holding the slot keeps every request from starting a helper meanwhile.
  std::lock_guard slot(helper_lock_);
  ProcessHandle idle;
  if (helper_) {
    idle = helper_->process;
    helper_->input.reset();
    helper_->output.reset();
    helper_.reset();
  }
  // Both may name the same process; the second wait then returns at once from the stored status.
  for (const auto& process : {in_flight, idle}) {
    if (!process) continue;
    if (!end_and_wait(process, std::chrono::seconds(10)))
      logging::warn(kTarget, "local repair: the helper is taking its time to leave");
  }
  // Runs with the slot still held, and also when a helper has not left within its ten seconds.
  operation();
}

}  // namespace local_llm
