#include "platform/runtime.h"

#include <pthread.h>

#include <cstring>

#include "platform/log.h"

namespace runtime {

Pool::Pool(std::string name, std::size_t threads) {
  for (std::size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this] { loop(); });
    pthread_setname_np(threads_.back().native_handle(), name.substr(0, 15).c_str());
  }
}

Pool::~Pool() {
  {
    std::lock_guard lock(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void Pool::post(std::function<void()> work) {
  {
    std::lock_guard lock(lock_);
    queue_.push_back(std::move(work));
  }
  wake_.notify_one();
}

void Pool::loop() {
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(lock_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      work();
    } catch (const std::exception& e) {
      logging::error("murrelet_lib::runtime", "a task failed: {}", e.what());
    } catch (...) {
      logging::error("murrelet_lib::runtime", "a task failed with an unknown error");
    }
  }
}

namespace {
// Leaked on purpose: tasks may still run while static destructors run at exit.
Pool& workers() {
  static Pool* pool = new Pool("murrelet-task", std::max(4u, std::thread::hardware_concurrency()));
  return *pool;
}
Pool& blocking() {
  static Pool* pool = new Pool("murrelet-block", 8);
  return *pool;
}
}  // namespace

void spawn(std::function<void()> work) { workers().post(std::move(work)); }
void spawn_blocking(std::function<void()> work) { blocking().post(std::move(work)); }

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
