#pragma once
// The models engine: the catalogue's model list, the download transport, the
// downloads in flight with their cancellation, and their progress.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/events.h"
#include "models/catalogue.h"
#include "models/download.h"
#include "models/error.h"
#include "models/transport.h"
#include "platform/runtime.h"

namespace models {

namespace fs = std::filesystem;
using error::ModelError;

struct ModelState {
  enum class Kind { absent, downloading, paused, ready };
  Kind kind = Kind::absent;
  std::uint64_t received_bytes = 0;  // downloading, paused
  std::uint64_t total_bytes = 0;     // downloading, paused
  bool damaged = false;              // ready, but its files no longer begin as they must
  nlohmann::ordered_json to_json() const;
  bool operator==(const ModelState&) const = default;
};

struct ModelEntry {
  std::string id;
  std::string display_name;
  std::vector<std::string> languages;
  bool streaming = false;
  catalogue::ModelPurpose purpose = catalogue::ModelPurpose::transcription;
  std::uint64_t total_bytes = 0;
  ModelState state;
  nlohmann::ordered_json to_json() const;
};

struct DownloadProgressPayload {
  std::string id;
  std::uint64_t received_bytes = 0;
  std::uint64_t total_bytes = 0;
  nlohmann::ordered_json to_json() const;
};

// The downloads in flight (and deletions under way), each with its own token.
class DownloadRegistry {
 public:
  // A fresh token, or none when the id is already registered.
  std::optional<runtime::CancelToken> start(const std::string& id);
  // Registers a removal of the model, which keeps its downloads out; false when the id is registered.
  bool start_removal(const std::string& id);
  // The other ids being downloaded, in the map's order.
  std::vector<std::string> others(const std::string& id) const;
  // Removes the id without cancelling its token.
  void release(const std::string& id);
  void cancel(const std::string& id);
  // At exit: cancels every download, and every later one starts cancelled.
  void cancel_all();
  // Waits until the id is no longer registered; false when `limit` passed first.
  bool wait_released(const std::string& id, std::chrono::milliseconds limit) const;

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable released_;
  struct Running {
    runtime::CancelToken token;
    bool removal = false;  // a deletion, not a download: it has nothing left to fetch
  };
  std::map<std::string, Running> running_;
  bool closing_ = false;
};

// Last progress of each download in flight: id → (received, total).
class ProgressTable {
 public:
  void set(const std::string& id, std::uint64_t received, std::uint64_t total);
  void clear(const std::string& id);
  std::optional<std::pair<std::uint64_t, std::uint64_t>> get(const std::string& id) const;

 private:
  mutable std::mutex lock_;
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> entries_;
};

// Runs `removal` while the repair helper program is stopped and kept from starting.
using RepairHelperGuard =
    std::function<std::expected<void, std::string>(const std::function<std::expected<void, std::string>()>& removal)>;

struct EngineOptions {
  std::optional<std::string> catalogue_text;              // tests: instead of the built-in one
  std::shared_ptr<transport::Transport> transport;        // tests: instead of HTTP
  std::optional<platform::http::ClientConfig> http;       // tests: time-outs, CA file
  download::FreeSpaceFn free_space;                       // tests: instead of statvfs
  download::Tuning tuning;
  std::chrono::milliseconds delete_waits_for_download{60'000};
};

class ModelsEngine {
 public:
  // Fails only when the HTTP client cannot be built, with its text.
  static std::expected<std::shared_ptr<ModelsEngine>, std::string> create(EngineOptions options = {});

  const std::vector<catalogue::ModelManifest>& models() const { return models_; }
  DownloadRegistry& registry() { return registry_; }
  const std::shared_ptr<ProgressTable>& progress() const { return progress_; }

  // The model's row with its current state; never fails.
  ModelEntry entry_for(const fs::path& data, const catalogue::ModelManifest& manifest) const;

  // The commands' work, for a known data directory lookup (MURRELET_DATA_DIR or the default).
  std::expected<std::vector<ModelEntry>, ModelError> catalogue_entries() const;
  std::expected<void, ModelError> download(const std::string& id, std::shared_ptr<events::Emitter> events);
  void cancel_download(const std::string& id);
  void cancel_all_downloads() { registry_.cancel_all(); }
  std::expected<void, ModelError> delete_model(const std::string& id);

  // Installed by whoever owns the repair helper; without it the removal runs directly.
  void set_repair_helper_guard(RepairHelperGuard guard);

  ModelsEngine(std::vector<catalogue::ModelManifest> models, std::shared_ptr<transport::Transport> transport,
               EngineOptions options);

 private:
  std::vector<catalogue::ModelManifest> models_;
  std::shared_ptr<transport::Transport> transport_;
  DownloadRegistry registry_;
  std::shared_ptr<ProgressTable> progress_;
  EngineOptions options_;
  std::mutex guard_lock_;
  RepairHelperGuard repair_guard_;
};

// Updates the progress table on every report and emits "model-download-progress"
// at most every 100 ms or 1 % of the model, and always for the final report.
class ProgressReporter {
 public:
  ProgressReporter(std::shared_ptr<events::Emitter> events, std::string id, std::uint64_t total,
                   std::shared_ptr<ProgressTable> table);
  void report(std::uint64_t received, bool final);

 private:
  std::shared_ptr<events::Emitter> events_;
  std::string id_;
  std::uint64_t total_;
  std::shared_ptr<ProgressTable> table_;
  std::uint64_t last_received_ = 0;
  std::chrono::steady_clock::time_point last_emit_;
};

}  // namespace models
