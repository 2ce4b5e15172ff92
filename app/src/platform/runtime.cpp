/*
 * Runs jobs on detached threads: a pool's post() queues a job under lock_, and loop() on each
 * thread takes jobs from the front, runs them with the lock released and signals ended_. As the
 * threads are never joined, live_, idle_ and running_, guarded by lock_, are the record that the
 * destructor and wait_quiet() rely on. spawn() and spawn_blocking() feed two process-wide pools
 * created on first use, while spawn_named() bypasses them and starts one thread for one job.
 */
#include "platform/runtime.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstring>

#include "platform/log.h"

namespace runtime {

Pool::Pool(std::string name, std::size_t threads) : name_(std::move(name)) {
  std::lock_guard lock(lock_);
  for (std::size_t i = 0; i < threads; ++i) start_thread();
}

Pool::Pool(std::string name, Elastic elastic) : name_(std::move(name)), idle_exit_(elastic.idle_exit) {}

// Must not run inside one of the pool's own jobs: that thread could never bring live_ down to 0.
Pool::~Pool() {
  std::unique_lock lock(lock_);
  stopping_ = true;
  wake_.notify_all();
  ended_.wait(lock, [&] { return live_ == 0; });
}

void Pool::start_thread() {
  try {
    // With lock_ held the new thread stops at the lock in loop(), so it cannot lower live_ before
    // the next line has raised it.
    std::thread([this] { loop(); }).detach();
    ++live_;
  } catch (const std::exception& e) {
    // The job stays queued for the next thread that comes free.
    logging::error("murrelet_lib::runtime", "could not start a {} thread: {}", name_, e.what());
  }
}

void Pool::post(std::function<void()> work) {
  {
    // A notified thread still counts as idle until it retakes the lock, hence the comparison with
    // the queue's length: one idle thread and two queued jobs give 1 < 2, so another thread
    // starts.
    std::lock_guard lock(lock_);
    queue_.push_back(std::move(work));
    // Every queued job needs an idle thread of its own, or a new one.
    if (idle_exit_ && idle_ < queue_.size()) start_thread();
  }
  wake_.notify_one();
}

std::size_t Pool::threads() const {
  std::lock_guard lock(lock_);
  return live_;
}

std::size_t Pool::running() const {
  std::lock_guard lock(lock_);
  return running_;
}

bool Pool::wait_quiet(std::chrono::milliseconds limit) const {
  std::unique_lock lock(lock_);
  return ended_.wait_for(lock, limit, [&] { return running_ == 0 && queue_.empty(); });
}

void Pool::loop() {
  // Linux takes at most 15 bytes and a NUL; a longer name would be refused whole, not cut.
  pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
  std::unique_lock lock(lock_);
  for (;;) {
    ++idle_;
    const auto has_work = [&] { return stopping_ || !queue_.empty(); };
    // False only when an elastic thread's wait ran out with nothing to do; that thread then ends.
    const bool woken = idle_exit_ ? wake_.wait_for(lock, *idle_exit_, has_work) : (wake_.wait(lock, has_work), true);
    --idle_;
    if (queue_.empty()) {
      if (stopping_ || !woken) break;
      continue;
    }
    std::function<void()> work = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    try {
      work();
    } catch (const std::exception& e) {
      logging::error("murrelet_lib::runtime", "a task failed: {}", e.what());
    } catch (...) {
      logging::error("murrelet_lib::runtime", "a task failed with an unknown error");
    }
    work = nullptr;  // what the job held goes before the next one starts
    lock.lock();
    --running_;
    ended_.notify_all();
  }
  --live_;
  ended_.notify_all();
}

std::size_t worker_count() {
  std::size_t processors = std::thread::hardware_concurrency();
  // A process confined to fewer processors (taskset, a container's cpuset) counts only those.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  // With 2 processors allowed out of 16 the count is 2, raised to 4 below. If the call fails,
  // hardware_concurrency() stands, and its 0 for unknown also becomes 4.
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) processors = static_cast<std::size_t>(CPU_COUNT(&allowed));
  return std::max<std::size_t>(4, processors);
}

namespace {
// Leaked on purpose: tasks may still run while static destructors run at exit.
Pool& workers() {
  static Pool* pool = [] {
    const std::size_t count = worker_count();
    logging::info("murrelet_lib::runtime", "{} workers for short command tasks", count);
    return new Pool("murrelet-task", count);
  }();
  return *pool;
}
Pool& blocking() {
  static Pool* pool = new Pool("murrelet-block", Pool::Elastic{std::chrono::seconds(10)});
  return *pool;
}
}  // namespace

void spawn(std::function<void()> work) { workers().post(std::move(work)); }
void spawn_blocking(std::function<void()> work) { blocking().post(std::move(work)); }

std::expected<void, std::size_t> wait_for_blocking_work(std::chrono::milliseconds limit) {
  if (blocking().wait_quiet(limit)) return {};
  return std::unexpected(blocking().running());
}

std::expected<void, std::string> spawn_named(std::string name, std::function<void()> work,
                                             std::size_t stack_bytes) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stack_bytes) pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  struct Start {
    std::string name;
    std::function<void()> work;
  };
  // The new thread owns this once pthread_create succeeds and frees it through its unique_ptr; on
  // failure no thread ran, so it is deleted here.
  auto* start = new Start{std::move(name), std::move(work)};
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        std::unique_ptr<Start> s(static_cast<Start*>(p));
        pthread_setname_np(pthread_self(), s->name.substr(0, 15).c_str());
        try {
          s->work();
        } catch (const std::exception& e) {
          logging::error("murrelet_lib::runtime", "thread {} failed: {}", s->name, e.what());
        } catch (...) {
          logging::error("murrelet_lib::runtime", "thread {} failed", s->name);
        }
        return nullptr;
      },
      start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete start;
    return std::unexpected(std::string(std::strerror(rc)));
  }
  return {};
}

}  // namespace runtime
