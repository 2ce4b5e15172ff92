/*
 * Carries an update through check, download and install, keeping state between the three calls.
 * check() stores the release it found, download() fetches that release and stores it with its
 * package, and install() takes the stored pair, has it installed and asks for a restart. Each of
 * the two stored values has its own lock, held only while the value is copied, swapped or replaced
 * and never during network or install work. The to_json methods turn results into the objects the
 * page receives.
 */
#include "service/updates.h"

#include <future>

#include "platform/log.h"
#include "platform/runtime.h"

namespace updates {

// Missing notes are written as null, so the key is present either way.
nlohmann::ordered_json UpdateInfo::to_json() const {
  return {{"version", version}, {"notes", notes ? nlohmann::ordered_json(*notes) : nlohmann::ordered_json(nullptr)}};
}

nlohmann::ordered_json Progress::to_json() const {
  return {{"downloaded", downloaded}, {"total", total ? nlohmann::ordered_json(*total) : nlohmann::ordered_json(nullptr)}};
}

nlohmann::ordered_json InstallError::to_json() const {
  switch (type) {
    case Type::busy: return {{"type", "busy"}};
    case Type::nothing_staged: return {{"type", "nothingStaged"}};
    case Type::failed:
      // Without disk_full this breaks out to the last return, which gives the plain "failed"
      // object with no reason.
      if (disk_full) return {{"type", "failed"}, {"reason", "diskFull"}, {"message", message}};
      break;
    case Type::refused: {
      using Kind = shell::updater::InstallProblem::Kind;
      // Any kind other than read_only and shared_tree reads as "notOwnTree", so a refused error
      // must carry its kind.
      const char* why = reason == Kind::read_only ? "readOnly" : reason == Kind::shared_tree ? "sharedTree" : "notOwnTree";
      return {{"type", "refused"}, {"reason", why}, {"message", message}};
    }
  }
  return {{"type", "failed"}, {"message", message}};
}

namespace imp {

std::expected<std::optional<UpdateInfo>, std::string> Updates::check() {
  auto updater = hooks_.build_updater();
  if (!updater) return std::unexpected(updater.error());
  auto found = updater->check();
  if (!found) return std::unexpected(found.error());
  std::optional<UpdateInfo> info;
  // Copied out before the release is moved into found_ below.
  if (*found) info = UpdateInfo{(*found)->version, (*found)->notes};
  {
    std::lock_guard held(found_lock_);
    // Also runs when nothing new was found, which clears the earlier release, so a later
    // download() has nothing to fetch. A check that fails returns above and leaves it in place.
    found_ = std::move(*found);
  }
  return info;
}

std::expected<void, std::string> Updates::download(const std::function<void(const Progress&)>& progress) {
  std::optional<shell::updater::Release> release;
  {
    std::lock_guard held(found_lock_);
    // Works on a copy, so a check() running meanwhile can replace found_ without disturbing this
    // download.
    release = found_;
  }
  if (!release) return std::unexpected(std::string("no update to download"));
  auto updater = hooks_.build_updater();
  if (!updater) return std::unexpected(updater.error());
  // downloaded counts the bytes received and told the count last reported; comparing them at the
  // end shows whether a final message is still due.
  std::uint64_t downloaded = 0, told = 0;
  std::optional<std::uint64_t> size;
  std::optional<std::chrono::steady_clock::time_point> last_told;
  const auto tell = [&] {
    told = downloaded;
    last_told = std::chrono::steady_clock::now();
    if (progress) progress(Progress{downloaded, size});
  };
  auto package = updater->download(*release, [&](std::size_t chunk, std::optional<std::uint64_t> total) {
    downloaded += chunk;
    size = total;
    const bool whole = total && downloaded >= *total;
    // Told for the first piece, for the one that completes a known total, and otherwise once 200
    // ms have passed since the last message.
    if (!last_told || whole || std::chrono::steady_clock::now() - *last_told >= kProgressEvery) tell();
  });
  if (!package) return std::unexpected(package.error());
  // A package of unknown size ends without a message saying so.
  if (downloaded != told) tell();
  std::lock_guard held(staged_lock_);
  // Reached only after a successful download, so a failed one leaves an earlier staged package as
  // it was.
  staged_ = Staged{std::move(*release), std::move(*package)};
  return {};
}

std::expected<void, InstallError> Updates::install() {
  // Asked before the package is taken, so a busy answer leaves it staged. A hook that is not set
  // counts as not busy.
  if ((hooks_.dictation_active && hooks_.dictation_active()) || (hooks_.audio_in_use && hooks_.audio_in_use()))
    return std::unexpected(InstallError{InstallError::Type::busy, {}});
  std::optional<Staged> staged;
  {
    std::lock_guard held(staged_lock_);
    // Taking the package out under the lock means a second install() during this one finds nothing
    // staged, and the same package is not installed twice at once.
    staged.swap(staged_);
  }
  if (!staged) return std::unexpected(InstallError{InstallError::Type::nothing_staged, {}});

  // The blocking pool installs; the package comes back with the outcome so a
  // failed attempt can be tried again without downloading anew.
  auto updater = hooks_.build_updater();
  std::expected<void, shell::updater::InstallProblem> outcome;
  if (!updater) {
    outcome = std::unexpected(shell::updater::InstallProblem{shell::updater::InstallProblem::Kind::failed, updater.error()});
  } else {
    auto promise = std::make_shared<std::promise<std::pair<Staged, std::expected<void, shell::updater::InstallProblem>>>>();
    auto result = promise->get_future();
    runtime::spawn_blocking([promise, updater = std::move(*updater), staged = std::move(*staged)]() mutable {
      try {
        auto installed = updater.install(staged.release, staged.package);
        promise->set_value({std::move(staged), std::move(installed)});
      } catch (...) {
        promise->set_exception(std::current_exception());
      }
    });
    try {
      // Waits here until the pool's task has finished; an exception stored by the task is thrown
      // again at this point.
      auto [back, installed] = result.get();
      staged = std::move(back);
      outcome = std::move(installed);
    } catch (const std::exception& e) {
      // The task itself failed: its package is gone with it.
      return std::unexpected(InstallError{InstallError::Type::failed, e.what()});
    }
  }
  if (!outcome) {
    std::lock_guard held(staged_lock_);
    // Puts the package back both when no updater could be built and when the installation reported
    // a problem.
    staged_ = std::move(staged);
    const auto& problem = outcome.error();
    if (problem.kind == shell::updater::InstallProblem::Kind::failed)
      return std::unexpected(
          InstallError{InstallError::Type::failed, problem.message, problem.kind, problem.disk_full});
    return std::unexpected(InstallError{InstallError::Type::refused, problem.message, problem.kind});
  }
  // Reached only after success; the package is no longer staged by then.
  if (hooks_.restart) hooks_.restart("an update is installed");
  return {};
}

bool Updates::has_staged() {
  std::lock_guard held(staged_lock_);
  return staged_.has_value();
}

}  // namespace imp
}  // namespace updates
