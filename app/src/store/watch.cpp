#include "store/watch.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace store {
namespace {

// Every change to an entry of the folder, and the folder itself going away.
// Reads and opens are left out: they change nothing.
constexpr std::uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                  IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// Events that mean the watch no longer covers the folder.
constexpr std::uint32_t kLost = IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;

}  // namespace

bool reports_every_change(int folder_fd) {
  struct statfs fs {};
  if (::fstatfs(folder_fd, &fs) != 0) return false;
  // Local disk and memory file systems: every write goes through this kernel.
  // Network, FUSE and overlay file systems can change without an event here.
  switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
    case REISERFS_SUPER_MAGIC:
    case NILFS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

FolderWatch::~FolderWatch() { stop(); }

void FolderWatch::stop() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  device_ = 0;
  inode_ = 0;
}

bool FolderWatch::start(const std::filesystem::path& folder) {
  stop();
  const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return false;
  struct stat st {};
  const bool usable = ::fstat(dir_fd, &st) == 0 && reports_every_change(dir_fd);
  ::close(dir_fd);
  if (!usable) return false;
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return false;
  if (::inotify_add_watch(fd, folder.c_str(), kEvents) < 0) {
    ::close(fd);
    return false;
  }
  // The watch follows the path as it was when added; make sure it is the folder
  // that was checked above and not one put there since.
  struct stat now {};
  if (::stat(folder.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  device_ = st.st_dev;
  inode_ = st.st_ino;
  return true;
}

bool FolderWatch::take_events(std::vector<std::string>& names) {
  if (fd_ < 0) return false;
  alignas(struct inotify_event) char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;  // nothing more queued
      stop();
      return false;
    }
    if (n == 0) {
      stop();
      return false;
    }
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
      if (event->mask & kLost) {
        stop();
        return false;
      }
      if (event->len > 0) names.emplace_back(event->name, ::strnlen(event->name, event->len));
    }
  }
}

}  // namespace store
