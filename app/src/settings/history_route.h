#pragma once
// The four History limits shared between the settings and the open notes
// folder's "folder.json". Settings reach the notes folder only through the
// route below, which the notes/store layer implements and registers at start-up,
// so this library does not link the note store.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

struct AppContext;

namespace settings {

struct HistoryLimits {
  std::uint32_t limit = 100;    // entries kept; at least 1
  std::uint32_t keepDays = 0;   // age limit in days, 0 for none
  bool forever = false;
  bool off = false;

  bool operator==(const HistoryLimits&) const = default;
};

// What the open notes folder records.
struct FolderHistory {
  enum class State {
    no_store,    // notes state not registered or no note store open
    none,        // folder.json missing or without "history"
    unreadable,  // folder.json cannot be read or parsed
    recorded,    // `limits` holds the folder's values
  };
  State state = State::no_store;
  HistoryLimits limits;
};

class HistoryLimitsRoute {
 public:
  virtual ~HistoryLimitsRoute() = default;
  // `notes::open_folder`: the open notes folder's path when the notes status is
  // ready and MURRELET_NOTES_DIR is unset; otherwise none.
  virtual std::optional<std::filesystem::path> open_folder(AppContext& app) = 0;
  // `store::folder::history` of the open store's folder (no_store when none is open).
  virtual FolderHistory folder_history(AppContext& app) = 0;
  // `store::Store::set_history_limits` on the open store; its error text on failure
  // (also when no store is open). Called with the settings lock held and never
  // with the note-store lock held, so it may take the store lock.
  virtual std::expected<void, std::string> set_folder_history(AppContext& app, const HistoryLimits& limits) = 0;
};

// Registers the route (start-up, once). Without one, every operation behaves as
// when no notes folder is open.
void set_history_route(std::shared_ptr<HistoryLimitsRoute> route);
std::shared_ptr<HistoryLimitsRoute> history_route();

}  // namespace settings
