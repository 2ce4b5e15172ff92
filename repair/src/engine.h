#pragma once
// The helper's model engine: one local language model on one GPU through
// llama.cpp. It answers the three requests of the protocol.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol.h"
#include "serve.h"

struct llama_model;

namespace engine {

using protocol::Failure;
using HeartbeatFn = serve::HeartbeatFn;

// The model library, started once per process.
struct Backend {
  std::string lib_dir;  // where the back-end libraries were loaded from
};

// The running back-end, started on the first call; nullptr when it would
// not start (then it stays absent for the life of the process).
const Backend* backend();

// The GPU devices (discrete or integrated) among all back-end devices, in
// the library's order.
std::vector<protocol::GpuDevice> gpu_devices(const Backend& backend);

// The device to load onto: the first discrete GPU, else the first one.
std::optional<protocol::GpuDevice> choose_device(const std::vector<protocol::GpuDevice>& devices);

struct ModelFree {
  void operator()(llama_model* model) const;
};
using ModelHandle = std::unique_ptr<llama_model, ModelFree>;

struct Loaded {
  std::string path;    // exactly as the request gave it
  std::string device;  // description of the GPU holding the model
  ModelHandle model;
};

// Progress fraction reported by the library, as the shared whole number
// (thousandths, 0..4294967295; not-a-number gives 0).
std::uint32_t progress_value(float fraction);

// Loads the model file on its own thread, onto the device at `device_index`
// alone with every layer offloaded, and keeps heartbeats going meanwhile.
std::expected<ModelHandle, Failure> load_with_progress(const Backend& backend, const std::string& path,
                                                       std::uint64_t device_index, const HeartbeatFn& heartbeat);

class Engine {
 public:
  protocol::Result handle(const protocol::Request& request, const HeartbeatFn& heartbeat);

  // The loaded model for `path`, reusing the current one when the path is
  // the same; a different path first releases the current model.
  std::expected<const Loaded*, Failure> load(const std::string& path, const HeartbeatFn& heartbeat);

  std::expected<protocol::answer::Completed, Failure> complete(const std::string& path, const std::string& system,
                                                               const std::string& user, const HeartbeatFn& heartbeat);

 private:
  std::optional<Loaded> loaded_;
};

}  // namespace engine
