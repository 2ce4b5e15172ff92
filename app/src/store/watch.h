#pragma once
// A kernel watch (inotify) on one folder: tells which names in it were created,
// changed, renamed or removed since the last look, or that it cannot tell (the
// event queue overflowed, the folder itself went away, the watch could not be
// set up, or the folder is on a file system whose changes may come from
// elsewhere without events). The note store uses it to know that the History
// folder is unchanged without listing it.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace store {

class FolderWatch {
 public:
  FolderWatch() = default;
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;
  ~FolderWatch();

  // Watches `folder` (dropping any earlier watch). False when the kernel refuses,
  // or when the folder's file system is not one known to report every change.
  bool start(const std::filesystem::path& folder);
  void stop();
  bool active() const { return fd_ >= 0; }

  // Appends the names of the entries that had events since the last call. False
  // when the events do not tell the whole story; the watch is then stopped.
  bool take_events(std::vector<std::string>& names);

  // The watched folder's identity, to tell that its path still leads to it.
  dev_t device() const { return device_; }
  ino_t inode() const { return inode_; }

 private:
  int fd_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

// True when the file system holding `folder` is a local one that reports every
// change made to its files through inotify (network and user-space file systems
// may change under us without an event).
bool reports_every_change(int folder_fd);

}  // namespace store
