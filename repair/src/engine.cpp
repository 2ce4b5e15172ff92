/*
 * Answers device, load and completion requests through llama.cpp, with at most one loaded model
 * per Engine. A request enters at Engine::handle, which selects the visitor overload for its
 * operation; complete goes through load first, so a completion can trigger a load by itself. load
 * picks a GPU and reads the file on a second thread while the calling thread sends heartbeats. The
 * back-end must be running before a model is loaded, so both paths ask for it first. Expected
 * failures travel back as values with a kind and a message.
 */
#include "engine.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <llama.h>
#include <sys/stat.h>
#include <unistd.h>

#include "generate.h"
#include "library_log.h"
#include "model_path.h"

namespace engine {
namespace {

using protocol::FailureKind;

// Returning the unexpected wrapper lets one helper serve functions with different success types.
std::unexpected<Failure> fail(FailureKind kind, std::string detail) {
  return std::unexpected(Failure{kind, std::move(detail)});
}

// The back-end libraries sit in "../lib" beside the program's own directory.
std::string library_dir() {
  char buffer[4096];
  // readlink writes no terminating NUL, so the string below is built from the returned length. A
  // program at /opt/x/bin/tool gives /opt/x/bin/../lib.
  ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return "../lib";
  std::string exe(buffer, static_cast<std::size_t>(length));
  auto slash = exe.rfind('/');
  std::string dir = slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
  return dir + "/../lib";
}

// The log hook goes in before the libraries load, so that their error text is available for the
// message below. Exceptions are turned into text too, because the caller runs inside a static
// initialiser and one that escaped would make the next call start again.
std::optional<Backend> start_backend(std::string& error) {
  try {
    library_log::install();
    Backend running{library_dir()};
    ggml_backend_load_all_from_path(running.lib_dir.c_str());
    llama_backend_init();
    // llama_backend_init returns nothing, so the device count decides whether the start worked; a
    // CPU device alone is enough.
    if (ggml_backend_dev_count() == 0) {
      auto logged = library_log::take_last_error();
      error = fmt::format("no ggml back-end could be loaded from {}{}{}", running.lib_dir,
                          logged.empty() ? "" : ": ", logged);
      return std::nullopt;
    }
    return running;
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "unknown error";
  }
  return std::nullopt;
}

float seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<float>(std::chrono::steady_clock::now() - start).count();
}

// stat follows symbolic links, so a link to a regular file passes; a directory or a path that
// cannot be examined does not.
bool is_regular_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

void ModelFree::operator()(llama_model* model) const {
  if (model) llama_model_free(model);
}

const Backend* backend() {
  // The language runs this initialiser once, even with concurrent callers. A failed start is
  // stored as an empty optional, so it is reported once and not retried.
  static const std::optional<Backend> running = [] {
    std::string error;
    auto started = start_backend(error);
    if (!started) std::fprintf(stderr, "murrelet-repair: llama.cpp backend would not start: %s\n", error.c_str());
    return started;
  }();
  return running ? &*running : nullptr;
}

std::vector<protocol::GpuDevice> gpu_devices(const Backend& /*backend*/) {
  std::vector<protocol::GpuDevice> devices;
  const std::size_t count = ggml_backend_dev_count();
  for (std::size_t index = 0; index < count; ++index) {
    ggml_backend_dev_t device = ggml_backend_dev_get(index);
    if (!device) continue;
    ggml_backend_dev_props props{};
    ggml_backend_dev_get_props(device, &props);
    if (props.type != GGML_BACKEND_DEVICE_TYPE_GPU && props.type != GGML_BACKEND_DEVICE_TYPE_IGPU) continue;
    // The index is the position in the full device list, not among the GPUs: with a CPU at 0 and a
    // GPU at 1 it is 1. load_with_progress looks the device up by this same number.
    devices.push_back(protocol::GpuDevice{
        .index = index,
        .name = props.name ? props.name : "",
        .description = props.description ? props.description : "",
        .memory_total = props.memory_total,
        .integrated = props.type == GGML_BACKEND_DEVICE_TYPE_IGPU,
    });
  }
  return devices;
}

std::optional<protocol::GpuDevice> choose_device(const std::vector<protocol::GpuDevice>& devices) {
  for (const auto& device : devices)
    if (!device.integrated) return device;
  if (!devices.empty()) return devices.front();
  return std::nullopt;
}

std::uint32_t progress_value(float fraction) {
  // NaN fails both comparisons below and would reach the integer cast, which is undefined for it.
  if (std::isnan(fraction)) return 0;
  const double scaled = std::trunc(static_cast<double>(fraction) * 1000.0);
  if (scaled <= 0) return 0;
  // Clamped before the cast, since converting an out-of-range double is undefined: 1e10 scales to
  // 1e13 and becomes 4294967295. An ordinary 0.9999 is cut to 999, not rounded up.
  if (scaled >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(scaled);
}

std::expected<ModelHandle, Failure> load_with_progress(const Backend& /*backend*/, const std::string& path,
                                                       std::uint64_t device_index, const HeartbeatFn& heartbeat) {
  // Written by the library's callback during the load and read by the waiting loop, hence atomic;
  // result and done are guarded by the mutex instead.
  std::atomic<std::uint32_t> progress{0};
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::expected<ModelHandle, Failure> result = fail(FailureKind::ModelLoadFailed, "the repair model's load panicked");

  std::jthread loader([&] {
    // Starts out as a failure, so an exception during the load leaves a meaningful answer to
    // publish.
    std::expected<ModelHandle, Failure> outcome = fail(FailureKind::ModelLoadFailed, "the repair model's load panicked");
    try {
      outcome = [&]() -> std::expected<ModelHandle, Failure> {
        const std::size_t count = ggml_backend_dev_count();
        if (device_index >= count)
          return fail(FailureKind::Unavailable,
                      fmt::format("device {} is not among the {} back-end devices", device_index, count));
        // llama.cpp expects a list ended by a null pointer, which is why one device takes two
        // slots.
        ggml_backend_dev_t chosen[2] = {ggml_backend_dev_get(device_index), nullptr};
        if (!chosen[0]) return fail(FailureKind::Unavailable, fmt::format("device {} is not available", device_index));

        llama_model_params params = llama_model_default_params();
        params.devices = chosen;
        params.n_gpu_layers = 2147483647;  // the whole model on the GPU
        // A lambda without captures converts to the C callback type, so the counter comes in
        // through the user data pointer. Returning true lets the load go on; false would cancel
        // it.
        params.progress_callback = [](float fraction, void* shared) -> bool {
          static_cast<std::atomic<std::uint32_t>*>(shared)->store(progress_value(fraction));
          return true;
        };
        params.progress_callback_user_data = &progress;
        // Drops error text from earlier work, so that what is read after a failure belongs to this
        // load.
        library_log::take_last_error();
        ModelHandle model(llama_model_load_from_file(path.c_str(), params));
        if (!model) {
          auto why = library_log::take_last_error();
          if (why.empty()) why = "llama.cpp could not read the model file";
          return fail(FailureKind::ModelLoadFailed, fmt::format("the repair model would not load: {}", why));
        }
        return model;
      }();
    } catch (...) {
      // Stays "the repair model's load panicked".
    }
    std::lock_guard lock(mutex);
    result = std::move(outcome);
    done = true;
    finished.notify_all();
  });

  // Sent before the first progress value, so the other side hears something even if the load is
  // slow to report.
  heartbeat();
  std::uint32_t previous = 0;
  std::unique_lock lock(mutex);
  while (!done) {
    const std::uint32_t now = progress.load();
    if (now != previous) {
      previous = now;
      // The lock is released while the heartbeat runs, so a slow write does not keep the loader
      // from publishing its result.
      lock.unlock();
      heartbeat();
      lock.lock();
    }
    // Wakes at once when the load ends, otherwise after 100 ms to look at the progress again. The
    // predicate also catches a load that finished while the lock was released. Unchanged progress
    // sends no heartbeat.
    finished.wait_for(lock, std::chrono::milliseconds(100), [&] { return done; });
  }
  lock.unlock();
  // The loader uses this function's locals by reference, so it must have ended before they go
  // away.
  loader.join();
  return result;
}

std::expected<const Loaded*, Failure> Engine::load(const std::string& path, const HeartbeatFn& heartbeat) {
  const Backend* running = backend();
  if (!running) return fail(FailureKind::Unavailable, "no GPU runtime on this machine");
  // A reused model skips the file checks, so it keeps working even if its file has since been
  // removed.
  if (loaded_ && model_path::same(loaded_->path, path)) return &*loaded_;

  // The old model is freed before the new one loads, so the two never need GPU memory together. It
  // also means that a refusal below leaves nothing loaded, and that pointers returned earlier are
  // no longer valid.
  loaded_.reset();
  // A path reaches the library as bytes, but it travels in the protocol as
  // text and is echoed back in messages: only well-formed UTF-8 is taken.
  if (!protocol::is_valid_utf8(path))
    return fail(FailureKind::ModelLoadFailed, "the repair model path is not valid UTF-8");
  if (!is_regular_file(path))
    return fail(FailureKind::ModelLoadFailed, fmt::format("the repair model file is missing: {}", path));

  auto chosen = choose_device(gpu_devices(*running));
  if (!chosen) return fail(FailureKind::Unavailable, "no GPU found");
  auto model = load_with_progress(*running, path, chosen->index, heartbeat);
  if (!model) return std::unexpected(model.error());

  std::fprintf(stderr, "murrelet-repair: loaded %s on %s\n", path.c_str(), chosen->description.c_str());
  loaded_ = Loaded{path, chosen->description, std::move(*model)};
  return &*loaded_;
}

std::expected<protocol::answer::Completed, Failure> Engine::complete(const std::string& path, const std::string& system,
                                                                     const std::string& user,
                                                                     const HeartbeatFn& heartbeat) {
  const Backend* running = backend();
  if (!running) return fail(FailureKind::Unavailable, "no GPU runtime on this machine");
  auto loaded = load(path, heartbeat);
  if (!loaded) return std::unexpected(loaded.error());
  // Borrowed from loaded_; it stays valid until a load with a different path.
  llama_model* model = (*loaded)->model.get();

  const char* tmpl = llama_model_chat_template(model, nullptr);
  if (!tmpl)
    return fail(FailureKind::BadResponse,
                "the model has no chat template: the model file holds no tokenizer.chat_template entry");

  // The library takes C strings: a NUL inside a text would silently cut it.
  for (const auto* text : {&system, &user})
    if (auto at = text->find('\0'); at != std::string::npos)
      return fail(FailureKind::BadResponse, fmt::format("a chat message holds a NUL byte at position {}", at));

  const llama_chat_message messages[2] = {{"system", system.c_str()}, {"user", user.c_str()}};
  // A first guess at the size: texts of 10 and 5 bytes get 286. The template call returns the
  // length it needs, so a prompt that does not fit is formatted again in a buffer of that size.
  std::string prompt(2 * (system.size() + user.size()) + 256, '\0');
  int32_t length = llama_chat_apply_template(tmpl, messages, 2, true, prompt.data(), static_cast<int32_t>(prompt.size()));
  if (length > static_cast<int32_t>(prompt.size())) {
    prompt.resize(static_cast<std::size_t>(length));
    length = llama_chat_apply_template(tmpl, messages, 2, true, prompt.data(), static_cast<int32_t>(prompt.size()));
  }
  if (length < 0)
    return fail(FailureKind::BadResponse,
                fmt::format("llama.cpp does not support the model's chat template (error {})", length));
  // Cuts off the unused NUL filler, which would otherwise count as part of the prompt.
  prompt.resize(static_cast<std::size_t>(length));

  return generate(model, *running, prompt, user, heartbeat);
}

protocol::Result Engine::handle(const protocol::Request& request, const HeartbeatFn& heartbeat) {
  // std::visit needs an overload for every operation in the request's variant, so adding one
  // without handling it here does not compile.
  struct Visitor {
    Engine& engine;
    const HeartbeatFn& heartbeat;

    protocol::Result operator()(const protocol::op::Devices&) const {
      const Backend* running = backend();
      return protocol::answer::Devices{true, running ? gpu_devices(*running) : std::vector<protocol::GpuDevice>{}};
    }
    protocol::Result operator()(const protocol::op::Load& load) const {
      // The time covers the whole call, so a reused model reports close to zero seconds.
      const auto start = std::chrono::steady_clock::now();
      auto loaded = engine.load(load.model, heartbeat);
      if (!loaded) return std::unexpected(loaded.error());
      return protocol::answer::Loaded{(*loaded)->device, seconds_since(start)};
    }
    protocol::Result operator()(const protocol::op::Complete& complete) const {
      auto completed = engine.complete(complete.model, complete.system, complete.user, heartbeat);
      if (!completed) return std::unexpected(completed.error());
      return *completed;
    }
  };
  return std::visit(Visitor{*this, heartbeat}, request.op);
}

}  // namespace engine
