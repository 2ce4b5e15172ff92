// Launch at sign-in: an XDG autostart entry, "murrelet.desktop" in the user's
// autostart folder ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart),
// that starts this executable without arguments. The entry existing is the
// registration; nothing else is remembered.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "platform/plugins.h"

namespace shell::autostart {
namespace {

namespace fs = std::filesystem;

std::expected<fs::path, std::string> autostart_dir() {
  // Only an absolute value counts: when the variable is unset, empty or relative, the folder under
  // HOME is used instead, and HOME has to be absolute too.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && *config == '/') return fs::path(config) / "autostart";
  const char* home = std::getenv("HOME");
  if (!home || *home != '/') return std::unexpected(std::string("no home folder to keep the autostart entry in"));
  return fs::path(home) / ".config" / "autostart";
}

std::string own_executable() {
  std::error_code error;
  auto path = fs::read_symlink("/proc/self/exe", error);
  if (error) return "murrelet";
  std::string text = path.string();
  // Linux adds this suffix to the link's target once the running file has been unlinked, as when a
  // new build replaces it. Without the cut the entry would name a path that does not exist.
  constexpr std::string_view deleted = " (deleted)";
  if (text.ends_with(deleted)) text.resize(text.size() - deleted.size());
  return text;
}

// The Exec key's quoting: the path inside double quotes with its reserved
// characters escaped, then every backslash doubled again for the key's own
// string escapes; "%" is doubled so it is no field code.
std::string exec_value(const std::string& program) {
  // For /opt/a$b this pass gives "/opt/a\$b" and the second turns the one backslash into two. A
  // backslash in the path itself ends up as four.
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += "\\\\";
    else if (c == '%') out += "%%";
    else out += c;
  }
  return out;
}

// A temporary sibling, written and flushed, renamed over the entry.
std::expected<void, std::string> write_entry(const fs::path& path, const std::string& text) {
  // In the same folder, so the rename stays within one file system; the process id keeps two
  // running instances from writing the same temporary file.
  const fs::path temp = path.string() + fmt::format(".murrelet-{}.tmp", getpid());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(fmt::format("could not write {}: {}", temp.string(), std::strerror(errno)));
  std::size_t done = 0;
  // A write may take only part of the text, so the loop goes on from `done`; an interrupted call
  // is simply repeated.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Taken before the clean-up calls, which may change errno.
      const std::string reason = std::strerror(errno);
      ::close(fd);
      ::unlink(temp.c_str());
      return std::unexpected(fmt::format("could not write {}: {}", temp.string(), reason));
    }
    done += static_cast<std::size_t>(n);
  }
  ::fsync(fd);
  ::close(fd);
  // The rename replaces an existing entry in one step, so a reader finds either the old text or
  // the new one, not a half-written file.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const std::string reason = std::strerror(errno);
    ::unlink(temp.c_str());
    return std::unexpected(fmt::format("could not write {}: {}", path.string(), reason));
  }
  return {};
}

}  // namespace

std::expected<fs::path, std::string> entry_path() {
  auto dir = autostart_dir();
  if (!dir) return std::unexpected(dir.error());
  return *dir / "murrelet.desktop";
}

// Only the Exec value varies, and `exec_value` quotes it; `program` is passed as a plain path.
std::string entry_text(const std::string& program) {
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.0\n"
      "Name=murrelet\n"
      "Comment=Scratch pad for text that is only passing through\n"
      "Exec={}\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      exec_value(program));
}

std::expected<bool, std::string> is_enabled() {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  struct stat info {};
  if (::stat(path->c_str(), &info) != 0) {
    // No entry, or no folder for it, is the ordinary "off" state. Other failures, such as a denied
    // permission, leave the answer unknown and are reported as errors.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return std::unexpected(fmt::format("{}: {}", path->string(), std::strerror(errno)));
  }
  if (!S_ISREG(info.st_mode)) return std::unexpected(fmt::format("{} is not a file", path->string()));
  return true;
}

std::expected<void, std::string> set_enabled(bool enabled) {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  if (!enabled) {
    // Switching off what is already off succeeds.
    if (::unlink(path->c_str()) != 0 && errno != ENOENT)
      return std::unexpected(fmt::format("could not remove {}: {}", path->string(), std::strerror(errno)));
    return {};
  }
  // Folders that exist already are no error. Enabling again rewrites the entry, so it picks up the
  // executable's present path.
  std::error_code error;
  fs::create_directories(path->parent_path(), error);
  if (error) return std::unexpected(fmt::format("could not create {}: {}", path->parent_path().string(), error.message()));
  return write_entry(*path, entry_text(own_executable()));
}

}  // namespace shell::autostart
