/*
 * Works out the data folder from the environment, creates folders only their owner can enter, and
 * decides whether the end-to-end test mode is on. The folder lookup falls through from the
 * override to XDG_DATA_HOME to HOME and reads the environment on each call, while the test mode is
 * settled once.
 */
#include "base/paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace paths {

std::expected<std::filesystem::path, std::string> direct_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is passed over as if unset, so the result does not depend on the
  // working directory.
  if (xdg && xdg[0] == '/') return std::filesystem::path(xdg) / "dev.murrelet.app";
  const char* home = std::getenv("HOME");
  if (home && home[0] != '\0')
    return std::filesystem::path(home) / ".local" / "share" / "dev.murrelet.app";
  return std::unexpected(std::string("no app data directory: neither XDG_DATA_HOME nor HOME is set"));
}

std::expected<std::filesystem::path, std::string> data_dir() {
  const char* override_dir = std::getenv("MURRELET_DATA_DIR");
  if (override_dir && override_dir[0] != '\0') return std::filesystem::path(override_dir);
  return direct_data_dir();
}

std::filesystem::path data_dir_or_cwd() {
  auto dir = data_dir();
  return dir ? *dir : std::filesystem::path(".");
}

std::expected<void, std::string> create_private_dirs(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(fmt::format("{}: {}", dir.string(), std::strerror(ENOTDIR)));
  }
  // Parents come first, since mkdir makes one level only: for /a/b with neither present, /a is
  // made and then /a/b. The recursion ends at an existing folder, at a bare relative name, or at
  // the root, which is its own parent.
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto parent = create_private_dirs(dir.parent_path()); !parent) return parent;
  }
  // Another process may create the folder between the stat and this call, so EEXIST counts as
  // success.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(fmt::format("{}: {}", dir.string(), std::strerror(errno)));
  return {};
}

}  // namespace paths

namespace e2e {

namespace {
bool valid_utf8(const char* s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  while (*p) {
    int len = *p < 0x80 ? 1 : (*p >> 5) == 0x6 ? 2 : (*p >> 4) == 0xE ? 3 : (*p >> 3) == 0x1E ? 4 : 0;
    if (len == 0) return false;
    // The terminating zero is no continuation byte, so a sequence cut short returns here before
    // anything past the end is read.
    for (int k = 1; k < len; ++k)
      if ((p[k] & 0xC0) != 0x80) return false;
    p += len;
  }
  return true;
}
}  // namespace

bool enabled_for(const char* value) {
  if (!value || !valid_utf8(value)) return false;
  return std::strcmp(value, "") != 0 && std::strcmp(value, "0") != 0;
}

bool enabled() {
  // Later changes to the variable have no effect; tests of the rule go through enabled_for
  // instead.
  static const bool on = enabled_for(std::getenv("MURRELET_E2E"));
  return on;
}

}  // namespace e2e
