#include "store/migration.h"

#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "platform/log.h"
#include "settings/read.h"
#include "settings/window_cache.h"
#include "settings/write.h"
#include "store/clock.h"
#include "store/commands.h"
#include "store/files.h"
#include "store/legacy.h"
#include "store/store.h"
#include "store/text.h"

namespace store::migration {
namespace {

constexpr std::string_view kTarget = "murrelet_lib::store::migration";
constexpr const char* kLegacyFolders[] = {"pads", "archive", "trash"};

// An older time stamp goes into a note header only in the stored form; one that
// cannot be read is replaced rather than written raw (it could break the header).
std::optional<std::string> stored_time(std::string_view raw) {
  if (auto instant = clock::parse_loose(raw)) return clock::to_rfc3339(*instant);
  return std::nullopt;
}

// Moves the older layout into a folder of its own in the data directory, under a
// name nothing holds yet, so pads that could not be converted stay on disk.
void set_aside_legacy(const Store& store, const fs::path& manifest) {
  const std::string stamp = clock::to_stamp(static_cast<std::int64_t>(clock::now_unix()));
  fs::path aside;
  for (int n = 1; n < 1000; ++n) {
    aside = store.data_dir() / (n == 1 ? fmt::format("legacy-pads-{}", stamp) : fmt::format("legacy-pads-{}-{}", stamp, n));
    if (!files::exists_no_follow(aside)) break;
  }
  if (auto made = files::make_dir(aside); !made) {
    logging::warn(kTarget, "could not keep the older pads aside: {}; they stay where they are", made.error());
    return;
  }
  std::error_code ec;
  for (const char* name : kLegacyFolders) {
    const fs::path from = store.data_dir() / name;
    if (files::exists_no_follow(from)) fs::rename(from, aside / name, ec);
  }
  fs::rename(manifest, aside / "manifest.json", ec);
  logging::warn(kTarget, "some older pads could not be read; kept the older layout in {}", aside.string());
}

}  // namespace

void cleanup_legacy(const Store& store, const fs::path& manifest) {
  std::error_code ignored;
  for (const char* name : kLegacyFolders) fs::remove_all(store.data_dir() / name, ignored);
  fs::remove(manifest, ignored);
}

std::expected<void, std::string> migrate(Store& store, const history::RetentionLimit& limit) {
  const fs::path manifest_path = store.data_dir() / "manifest.json";
  auto text = files::read_text(manifest_path);
  if (!text) return {};
  auto manifest = legacy::read_manifest(*text);
  if (!manifest) return {};
  if (manifest->pads.empty()) {
    cleanup_legacy(store, manifest_path);
    return {};
  }

  std::vector<OldPad> pads = gather(store.data_dir(), manifest->pads);
  std::stable_sort(pads.begin(), pads.end(), [](const OldPad& a, const OldPad& b) {
    if (a.updated_at != b.updated_at) return a.updated_at < b.updated_at;
    return a.id < b.id;
  });
  OldPad newest = std::move(pads.back());
  pads.pop_back();

  const std::string now = clock::to_rfc3339(static_cast<std::int64_t>(clock::now_unix()));
  history::HistoryIndex index;
  for (const auto& pad : pads) {
    const auto updated = stored_time(pad.updated_at);
    const std::string created = stored_time(pad.created_at).value_or(updated.value_or(now));
    const std::string seen = updated.value_or(created);
    history::CommitInput input{pad.text, created, seen, limit, nullptr, nullptr, nullptr, std::nullopt};
    auto outcome = history::commit_text(store, index, input);
    if (pad.pinned && outcome.entry_id())
      if (auto* row = index.find(*outcome.entry_id())) row->pinned = true;
  }

  // The pad the notes folder already holds is not written over unseen: when it
  // says something else, it goes to History first.
  // A pad that cannot be read stays as it is (loading the pad sets it aside);
  // the newest older pad then goes to History instead of over it.
  auto current_pad = store.read_pad();
  const bool replace_pad = current_pad.has_value();
  if (current_pad && !text::trim(*current_pad).empty() && *current_pad != newest.text) {
    history::CommitInput input{*current_pad, now, now, limit, nullptr, nullptr, nullptr, std::nullopt};
    history::commit_text(store, index, input);
  }
  if (!replace_pad) {
    const std::string seen = stored_time(newest.updated_at).value_or(now);
    history::CommitInput input{newest.text, seen, seen, limit, nullptr, nullptr, nullptr, std::nullopt};
    history::commit_text(store, index, input);
  }

  if (auto saved = store.save_index(index); !saved) return saved;
  if (replace_pad) {
    if (auto written = write_atomic(store.folder() / "pad.md", newest.text); !written) return written;
  }

  const bool all_converted = newest.converted && std::all_of(pads.begin(), pads.end(), [](const OldPad& p) {
                               return p.converted;
                             });
  if (all_converted)
    cleanup_legacy(store, manifest_path);
  else
    set_aside_legacy(store, manifest_path);

  const std::size_t rows = index.entries.size();
  logging::info(kTarget, "migrated {} pad(s) to history ({} distinct entr{}); {} became pad.md",
                manifest->pads.size(), rows, rows == 1 ? "y" : "ies", newest.id);
  return {};
}

}  // namespace store::migration

namespace store {

std::expected<void, std::string> Store::migrate_if_needed() {
  const fs::path path = data_dir_ / "settings.json";
  settings::Settings record = settings::settings_from_read(path, settings::read_text(path));
  settings::window_settings_cache()->saw(path, record);
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && record.storeSchema >= 2) return {};

  struct stat manifest {};
  if (::stat((data_dir_ / "manifest.json").c_str(), &manifest) == 0 && S_ISREG(manifest.st_mode)) {
    if (!record.readInFull)
      logging::warn("murrelet_lib::store::history",
                    "history retention: settings.json could not be read in full; removing nothing until it can");
    // Older pads are the user's notes arriving: they all come in, and the
    // limits wait for the user's confirmation like any other arrival. The hold
    // is recorded before anything moves, so an interruption cannot lose it.
    history::RetentionLimit limit{record.historyLimit, record.historyKeepDays,
                                  record.historyKeepForever || !record.readInFull, false};
    const auto in_force = limit_in_force(folder_, record);
    const bool may_remove = record.readInFull && !in_force.forever;
    if (may_remove) {
      if (auto held = settings::hold_retention_at(path); !held)
        return std::unexpected(fmt::format("could not keep the older pads from the History limits: {}", held.error()));
    }
    limit.forever = true;
    if (auto migrated = migration::migrate(*this, limit); !migrated) return migrated;
    // The hold stays only when the limits would now remove something.
    record.retentionUnconfirmed =
        record.retentionUnconfirmed || (may_remove && preview_retention_excluding(in_force, {}) > 0);
    if (record.readFailed) {
      // A settings file that could not be read is never replaced by defaults: only
      // a patch is tried, which refuses to merge into an unreadable file. Its
      // failure is the opening's, as a failed whole write would be; the next
      // opening finds no old layout and only stamps.
      return settings::update_settings_at(path, nlohmann::json{{"storeSchema", 2}});
    }
    record.storeSchema = 2;
    return settings::write_settings_atomic(path, record);
  }
  if (exists) {
    if (auto patched = settings::update_settings_at(path, nlohmann::json{{"storeSchema", 2}}); !patched)
      logging::warn("murrelet_lib::store", "could not stamp the store schema: {}", patched.error());
  }
  return {};
}

}  // namespace store
