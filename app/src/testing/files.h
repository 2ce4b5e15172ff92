#pragma once
// File helpers every subsystem's tests share: a private temporary folder,
// whole-file reads and writes, and a small disk that can fill up. Nothing of
// ours is included, so any folder's tests may use it.
#include <stdlib.h>
#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// A fresh folder, removed with everything in it (read-only parts included).
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "murrelet-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Writes the bytes as the whole file, making its folders first.
inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The whole file; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A fresh folder on a tmpfs of `kib` KiB, for the cases of a full disk. Mounting
// needs the right to (root, as in CI); `mounted()` says whether it was given.
class SmallDisk {
 public:
  explicit SmallDisk(std::size_t kib) : dir_("murrelet-small-disk") {
    const std::string options = "size=" + std::to_string(kib) + "k,mode=0700";
    mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return dir_.path(); }
  // Names of the files left in `folder` (default: the disk's root).
  std::vector<std::string> names(const std::filesystem::path& folder = {}) const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder.empty() ? dir_.path() : folder, ec))
      out.push_back(entry.path().filename().string());
    return out;
  }

 private:
  TempDir dir_;
  bool mounted_ = false;
};

}  // namespace test_support
