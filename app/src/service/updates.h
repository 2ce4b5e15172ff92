#pragma once
// The program's side of self-update: the release found by the last check and
// the package fetched by the last download (on disk), kept between the page's
// three commands; installing refuses while dictation or the microphone is in
// use and restarts the program once the new tree is in place.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/updater.h"

namespace updates {

struct UpdateInfo {
  std::string version;
  std::optional<std::string> notes;
  nlohmann::ordered_json to_json() const;
};

struct Progress {
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;
  nlohmann::ordered_json to_json() const;
};

// {"type": "busy"} / {"type": "nothingStaged"} / {"type": "failed", "message": …}
// (with "reason": "diskFull" when the disk could not hold the new program)
// / {"type": "refused", "reason": "notOwnTree" | "sharedTree" | "readOnly", "message": …}:
// the installed folder is not one this program may replace (see update_tree.h).
struct InstallError {
  enum class Type { busy, nothing_staged, failed, refused };
  Type type = Type::failed;
  std::string message;
  shell::updater::InstallProblem::Kind reason = shell::updater::InstallProblem::Kind::failed;
  bool disk_full = false;
  nlohmann::ordered_json to_json() const;
};

namespace imp {

// What the update state needs of the rest of the program.
struct Hooks {
  std::function<std::expected<shell::updater::Updater, std::string>()> build_updater;
  // True while a dictation is starting or shown, or the microphone is open.
  std::function<bool()> dictation_active;
  std::function<bool()> audio_in_use;
  // Logs the reason and asks the shell to restart the program.
  std::function<void(std::string_view reason)> restart;
};

class Updates {
 public:
  explicit Updates(Hooks hooks) : hooks_(std::move(hooks)) {}

  std::expected<std::optional<UpdateInfo>, std::string> check();
  // `progress` gets the first piece, then at most one message per
  // kProgressEvery, and always the last: every message crosses into the page,
  // and a package arrives in thousands of pieces.
  std::expected<void, std::string> download(const std::function<void(const Progress&)>& progress);
  static constexpr std::chrono::milliseconds kProgressEvery{200};
  std::expected<void, InstallError> install();

  // For tests: whether a package is waiting.
  bool has_staged();

 private:
  struct Staged {
    shell::updater::Release release;
    shell::updater::Package package;
  };
  Hooks hooks_;
  std::mutex found_lock_;
  std::optional<shell::updater::Release> found_;
  std::mutex staged_lock_;
  std::optional<Staged> staged_;
};

}  // namespace imp
}  // namespace updates
