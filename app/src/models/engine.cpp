/*
 * Starts, tracks, cancels and removes model downloads, and turns their state into JSON. A download
 * claims its id in the registry, runs on a blocking worker while the caller waits for the answer,
 * and gives the id up afterwards. Removal claims the same id, so the two exclude each other for
 * one model. The worker's reports go to a progress table and, thinned out, to the event emitter;
 * the catalogue listing reads that table before it looks at the disk. The registry, the table and
 * the repair guard each have their own lock.
 */
#include "models/engine.h"

#include <future>

#include "base/paths.h"
#include "models/storage.h"
#include "platform/log.h"

namespace models {
namespace {

constexpr std::string_view kLogTarget = "murrelet_lib::models";

std::expected<fs::path, ModelError> data_directory() {
  auto dir = paths::data_dir();
  if (!dir) return std::unexpected(ModelError::storage(dir.error()));
  return *dir;
}

}  // namespace

// ---- JSON forms ----------------------------------------------------------------

nlohmann::ordered_json ModelState::to_json() const {
  // The keys depend on the state: byte counts appear only for downloading and paused, and damaged
  // only for a ready model and only when it is true. A reader must treat a missing damaged key as
  // false.
  nlohmann::ordered_json out;
  switch (kind) {
    case Kind::absent: out["state"] = "absent"; break;
    case Kind::ready:
      out["state"] = "ready";
      if (damaged) out["damaged"] = true;
      break;
    case Kind::downloading:
    case Kind::paused:
      out["state"] = kind == Kind::downloading ? "downloading" : "paused";
      out["receivedBytes"] = received_bytes;
      out["totalBytes"] = total_bytes;
      break;
  }
  return out;
}

nlohmann::ordered_json ModelEntry::to_json() const {
  nlohmann::ordered_json out;
  out["id"] = id;
  out["displayName"] = display_name;
  out["languages"] = languages;
  out["streaming"] = streaming;
  out["purpose"] = std::string(catalogue::purpose_name(purpose));
  out["totalBytes"] = total_bytes;
  out["state"] = state.to_json();
  return out;
}

nlohmann::ordered_json DownloadProgressPayload::to_json() const {
  nlohmann::ordered_json out;
  out["id"] = id;
  out["receivedBytes"] = received_bytes;
  out["totalBytes"] = total_bytes;
  return out;
}

// ---- Registry and progress ---------------------------------------------------------

std::optional<runtime::CancelToken> DownloadRegistry::start(const std::string& id) {
  // An empty result means the id is taken, by a download or by a removal. A caller that gets a
  // token must call release() later, or the id stays taken.
  std::lock_guard lock(lock_);
  if (running_.contains(id)) return std::nullopt;
  runtime::CancelToken token;
  // After cancel_all() a new download still gets its entry, but with a token already cancelled, so
  // it ends through the normal cancellation path.
  if (closing_) token.cancel();
  running_.emplace(id, Running{token, false});
  return token;
}

bool DownloadRegistry::start_removal(const std::string& id) {
  std::lock_guard lock(lock_);
  // Downloads and removals share one map, so emplace both tests and claims the id in one step
  // under the lock. It leaves an existing entry untouched and returns false.
  return running_.emplace(id, Running{runtime::CancelToken(), true}).second;
}

std::vector<std::string> DownloadRegistry::others(const std::string& id) const {
  std::lock_guard lock(lock_);
  std::vector<std::string> out;
  for (const auto& [other, running] : running_)
    if (other != id && !running.removal) out.push_back(other);
  return out;
}

void DownloadRegistry::release(const std::string& id) {
  {
    std::lock_guard lock(lock_);
    running_.erase(id);
  }
  // Notified after the lock is dropped, so a woken waiter does not at once block on it again.
  released_.notify_all();
}

void DownloadRegistry::cancel(const std::string& id) {
  std::lock_guard lock(lock_);
  // Only signals: the entry stays, and the id counts as busy, until the download has ended and
  // release() is called. An id that is not running is ignored.
  if (auto it = running_.find(id); it != running_.end()) it->second.token.cancel();
}

void DownloadRegistry::cancel_all() {
  std::lock_guard lock(lock_);
  // Set under the same lock that start() takes, so a download is either in the map for the loop
  // below or sees the flag when it starts.
  closing_ = true;
  for (auto& [id, running] : running_) running.token.cancel();
}

bool DownloadRegistry::wait_released(const std::string& id, std::chrono::milliseconds limit) const {
  std::unique_lock lock(lock_);
  // True only says the id was free at that moment. Someone else can claim it before the caller
  // does, so the claim itself must be tried again.
  return released_.wait_for(lock, limit, [&] { return !running_.contains(id); });
}

void ProgressTable::set(const std::string& id, std::uint64_t received, std::uint64_t total) {
  std::lock_guard lock(lock_);
  entries_[id] = {received, total};
}

void ProgressTable::clear(const std::string& id) {
  std::lock_guard lock(lock_);
  entries_.erase(id);
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> ProgressTable::get(const std::string& id) const {
  std::lock_guard lock(lock_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

ProgressReporter::ProgressReporter(std::shared_ptr<events::Emitter> events, std::string id, std::uint64_t total,
                                   std::shared_ptr<ProgressTable> table)
    : events_(std::move(events)),
      id_(std::move(id)),
      total_(total),
      table_(std::move(table)),
      // So that the first report is always sent.
      last_emit_(std::chrono::steady_clock::now() - std::chrono::milliseconds(100)) {}

// Every call updates the table, but an event goes out only on the final report, after 100 ms, at
// full size, or after a gain of one percent. For 300,000 bytes that step is 3,000.
void ProgressReporter::report(std::uint64_t received, bool final) {
  table_->set(id_, received, total_);
  auto now = std::chrono::steady_clock::now();
  // The floor of 1 matters below 100 bytes: 50 / 100 is 0, and a step of 0 would make every report
  // due.
  std::uint64_t step = std::max<std::uint64_t>(total_ / 100, 1);
  // The count can fall when a download starts over from zero. Unsigned subtraction would then wrap
  // to a huge gain, so a fall counts as no gain.
  std::uint64_t gained = received > last_received_ ? received - last_received_ : 0;
  bool due = final || now - last_emit_ >= std::chrono::milliseconds(100) || received >= total_ || gained >= step;
  if (!due) return;
  if (events_) {
    try {
      events_->emit("model-download-progress", DownloadProgressPayload{id_, received, total_}.to_json());
    } catch (...) {
      // A page that cannot be told does not stop the download.
    }
  }
  // Also reached when emit threw, so a failing receiver is tried again at the normal pace and not
  // on every chunk.
  last_emit_ = now;
  last_received_ = received;
}

// ---- Engine ----------------------------------------------------------------------------

ModelsEngine::ModelsEngine(std::vector<catalogue::ModelManifest> models,
                           std::shared_ptr<transport::Transport> transport, EngineOptions options)
    : models_(std::move(models)),
      transport_(std::move(transport)),
      progress_(std::make_shared<ProgressTable>()),
      options_(std::move(options)) {
  // Filled in here so that download() can pass the function on without testing whether it is set.
  if (!options_.free_space) options_.free_space = storage::free_space;
}

std::expected<std::shared_ptr<ModelsEngine>, std::string> ModelsEngine::create(EngineOptions options) {
  auto loaded = options.catalogue_text ? catalogue::load_all_from(*options.catalogue_text) : catalogue::load_all();
  // A transport given in the options wins, and the HTTP settings are then not used. Without one,
  // an HTTP transport that cannot be built makes creation fail.
  std::shared_ptr<transport::Transport> transport = options.transport;
  if (!transport) {
    auto http = transport::HttpTransport::create(options.http.value_or(transport::HttpTransport::default_config()));
    if (!http) return std::unexpected(http.error());
    transport = std::move(*http);
  }
  return std::make_shared<ModelsEngine>(std::move(loaded.models), std::move(transport), std::move(options));
}

void ModelsEngine::set_repair_helper_guard(RepairHelperGuard guard) {
  std::lock_guard lock(guard_lock_);
  repair_guard_ = std::move(guard);
}

ModelEntry ModelsEngine::entry_for(const fs::path& data, const catalogue::ModelManifest& manifest) const {
  ModelEntry entry{manifest.id, manifest.display_name, manifest.languages, manifest.streaming, manifest.purpose,
                   manifest.total_bytes, {}};
  // Asked before the disk, because a running download has a partial file there and would otherwise
  // be listed as paused.
  if (auto running = progress_->get(manifest.id)) {
    entry.state = {ModelState::Kind::downloading, running->first, running->second};
    return entry;
  }
  auto disk = storage::disk_state(data, manifest);
  // Ready wins over the byte count. The signature is looked at only for a complete model; with
  // 100,000 of 300,000 bytes on disk the entry is paused and shows both numbers.
  if (disk.ready) entry.state = {.kind = ModelState::Kind::ready, .damaged = storage::signature_damaged(data, manifest)};
  else if (disk.bytes > 0) entry.state = {ModelState::Kind::paused, disk.bytes, manifest.total_bytes};
  else entry.state = {ModelState::Kind::absent};
  return entry;
}

std::expected<std::vector<ModelEntry>, ModelError> ModelsEngine::catalogue_entries() const {
  auto data = data_directory();
  if (!data) return std::unexpected(data.error());
  std::vector<ModelEntry> out;
  for (const auto& manifest : models_) out.push_back(entry_for(*data, manifest));
  return out;
}

// Blocks the calling thread until the download has ended, whether it succeeds, fails or is
// cancelled.
std::expected<void, ModelError> ModelsEngine::download(const std::string& id,
                                                       std::shared_ptr<events::Emitter> events) {
  const catalogue::ModelManifest* found = catalogue::find(models_, id);
  if (!found) return std::unexpected(ModelError::not_found());
  catalogue::ModelManifest manifest = *found;
  auto data = data_directory();
  if (!data) return std::unexpected(data.error());
  auto token = registry_.start(id);
  if (!token) return std::unexpected(ModelError::already_downloading());
  // Read after this id has been registered. If two downloads start together, the later one to
  // register is sure to see the earlier, so their space needs cannot both go uncounted.
  auto others = catalogue::manifests_for(models_, registry_.others(id));
  auto reporter = std::make_shared<ProgressReporter>(std::move(events), id, manifest.total_bytes, progress_);

  std::promise<std::expected<void, ModelError>> answer;
  auto result = answer.get_future();
  // The promise is captured by reference and lives in this function's frame, so the function must
  // not return before the worker has answered; result.get() below keeps it here.
  runtime::spawn_blocking([&answer, transport = transport_, data = *data, manifest, others = std::move(others),
                           token = *token, reporter, free_space = options_.free_space, tuning = options_.tuning] {
    // Each path through the worker must set the answer. An exception that escaped without doing so
    // would leave result.get() waiting, since the promise is still alive in the caller.
    try {
      std::uint64_t others_remaining = 0;
      // Counts what the others still lack rather than their full sizes, because the bytes they
      // have already written have already lowered the free space.
      for (const auto& other : others) others_remaining += download::remaining_bytes(data, other);
      if (auto room = download::check_free_space(data, manifest, others_remaining, free_space, tuning); !room) {
        answer.set_value(std::unexpected(room.error()));
        return;
      }
      auto progress = [reporter](std::uint64_t received, bool final) { reporter->report(received, final); };
      answer.set_value(download::download_model(*transport, data, manifest, token, progress, tuning));
    } catch (const std::exception& e) {
      answer.set_value(std::unexpected(ModelError::unknown(e.what())));
    } catch (...) {
      answer.set_value(std::unexpected(ModelError::unknown("the download task failed")));
    }
  });
  auto outcome = result.get();
  // Done for failures too. A leftover registry entry would make the next download answer
  // already_downloading, and a leftover table entry would keep the model listed as downloading.
  registry_.release(id);
  progress_->clear(id);
  if (!outcome) logging::info(kLogTarget, "models: download of {} ended: {}", id, outcome.error().to_json().dump());
  return outcome;
}

void ModelsEngine::cancel_download(const std::string& id) { registry_.cancel(id); }

std::expected<void, ModelError> ModelsEngine::delete_model(const std::string& id) {
  const catalogue::ModelManifest* found = catalogue::find(models_, id);
  if (!found) return std::unexpected(ModelError::not_found());
  auto data = data_directory();
  if (!data) return std::unexpected(data.error());

  // A download of the same model would write into the folder being removed:
  // cancel it and wait until it has let go, and keep new ones out meanwhile.
  auto deadline = std::chrono::steady_clock::now() + options_.delete_waits_for_download;
  // Claiming and waiting repeat because another download may take the id between the wake-up and
  // the next claim; each round cancels whoever holds it now. The waits share one deadline, so
  // newcomers cannot extend the total.
  while (!registry_.start_removal(id)) {
    registry_.cancel(id);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !registry_.wait_released(id, left))
      return std::unexpected(ModelError::already_downloading());
  }
  auto removal = [&] { return storage::delete_model(*data, id); };
  std::expected<void, std::string> removed;
  try {
    RepairHelperGuard guard;
    {
      // The guard is copied under the lock and called outside it, so a slow removal does not hold
      // up set_repair_helper_guard().
      std::lock_guard lock(guard_lock_);
      guard = repair_guard_;
    }
    // For a repair model with a guard set, the guard is handed the removal as a callable and its
    // result is taken as the outcome. Other models are removed directly.
    removed = (found->purpose == catalogue::ModelPurpose::repair && guard) ? guard(removal) : removal();
  } catch (const std::exception& e) {
    // Turned into an ordinary error so that control still reaches the release below; otherwise the
    // id would stay claimed and block later downloads and removals.
    removed = std::unexpected(std::string(e.what()));
  }
  registry_.release(id);
  if (!removed) return std::unexpected(ModelError::storage(removed.error()));
  return {};
}

}  // namespace models
