/*
 * Keeps a package's bytes in an unnamed file shared through a reference-counted holder, whose last
 * owner closes the descriptor and so frees the disk space. Creation opens that file, appending
 * writes at explicit offsets past the bytes already counted, and a view maps exactly the counted
 * bytes. Errors come back as text ready to show.
 */
#include "platform/update_package.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace shell::updater {

namespace fs = std::filesystem;

struct Package::File {
  int fd = -1;
  ~File() {
    if (fd >= 0) ::close(fd);
  }
};

std::expected<Package, std::string> Package::create(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(fmt::format("cannot create {}: {}", dir.string(), ec.message()));
  auto file = std::make_shared<File>();
  file->fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (file->fd < 0) {
    // A file system without unnamed files: a named one, unlinked at once.
    std::string name = (dir / "murrelet-update-XXXXXX").string();
    // mkostemp overwrites the X's in `name` with the name it chose, which is the one the unlink
    // below needs.
    file->fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (file->fd < 0)
      return std::unexpected(fmt::format("cannot create a file for the update in {}: {}", dir.string(), std::strerror(errno)));
    ::unlink(name.c_str());
  }
  return Package(std::move(file));
}

std::expected<Package, std::string> Package::from_bytes(const fs::path& dir, std::string_view bytes) {
  auto package = create(dir);
  if (!package) return package;
  if (auto added = package->append(bytes); !added) return std::unexpected(added.error());
  return package;
}

std::expected<void, std::string> Package::append(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A short write is normal, so the loop goes on from `done`. The explicit offset leaves the
    // descriptor's own file position alone.
    ssize_t n = ::pwrite(file_->fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(size_ + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(fmt::format("cannot keep the update on disk: {}", std::strerror(errno)));
    done += static_cast<std::size_t>(n);
  }
  // Counted only once the whole piece is written: after a failure size_ is unchanged, and the next
  // append starts over at the same offset.
  size_ += bytes.size();
  return {};
}

int Package::fd() const { return file_->fd; }

Package::View::~View() {
  if (data_ && size_ > 0) ::munmap(const_cast<void*>(data_), size_);
}

std::expected<Package::View, std::string> Package::view() const {
  // mmap refuses a length of zero, so an empty package gets a view with no mapping, which the
  // destructor then leaves alone.
  if (size_ == 0) return View(nullptr, 0);
  void* data = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, file_->fd, 0);
  if (data == MAP_FAILED) return std::unexpected(fmt::format("cannot read the update back: {}", std::strerror(errno)));
  return View(data, size_);
}

}  // namespace shell::updater
