#pragma once
// Retention waits for the user when notes or recordings arrive that the user has
// never seen retention for: a fresh install, a newly chosen notes folder, older
// notes brought in. When the limits in force would remove any of them, nothing
// is removed; settings.json is marked unconfirmed ("retentionUnconfirmed") and
// stays so until the user confirms the limits in the settings screen.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

struct AppContext;
namespace store {
class Store;
}

namespace retention {

// How the notes folder came to be open this time.
enum class Arrival {
  reopened,       // the folder the settings name, opened again
  fresh_install,  // there was no settings.json
  chosen,         // a folder the settings did not name
  brought_in,     // older notes were just brought into the folder
};

struct HoldSituation {
  Arrival arrival = Arrival::reopened;
  bool already_held = false;  // the settings are not read in full: retention removes nothing as it is
  std::size_t pads = 0;        // what the limits in force would remove now
  std::size_t dictations = 0;
};

enum class HoldVerdict {
  runs,          // retention runs as confirmed
  held_already,  // nothing is removed; nothing to mark
  hold,          // mark the settings unconfirmed
};

HoldVerdict judge_hold(const HoldSituation& situation);

// The arrival of an opening: `chosen` by the user just now, whether settings.json
// existed before the opening, how many older notes it brought in, and the folder
// the settings name (display form) against the one opened.
Arrival arrival_of(bool chosen, bool settings_existed, std::size_t brought, const std::optional<std::string>& named,
                   const std::string& opened);

// Counts what the limits in force would remove now (the History of `store` when
// one is given; the recordings on a fresh install or a choice) and marks
// `settings_file` unconfirmed when `judge_hold` says so. Never fails; logs.
HoldVerdict hold_if_unseen(AppContext& app, const std::filesystem::path& settings_file, Arrival arrival,
                           ::store::Store* store);

}  // namespace retention
