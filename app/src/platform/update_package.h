#pragma once
// A downloaded update package kept on disk, never in memory: a file without a
// name (it goes when its last holder lets go, so a crash leaves nothing behind),
// filled piece by piece and read back through a read-only mapping that the
// kernel pages from disk.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace shell::updater {

// No release of murrelet comes near this; a package that does is refused
// before it fills the disk.
inline constexpr std::uint64_t kMaxPackageBytes = 512ull * 1024 * 1024;

class Package {
 public:
  // An empty package in `dir` (created when missing).
  static std::expected<Package, std::string> create(const std::filesystem::path& dir);
  // For tests and re-tries: a package holding these bytes.
  static std::expected<Package, std::string> from_bytes(const std::filesystem::path& dir, std::string_view bytes);

  std::expected<void, std::string> append(std::string_view bytes);
  std::uint64_t size() const { return size_; }
  // The file's descriptor, for a program that reads the package (it stays open).
  int fd() const;

  // The bytes, mapped read-only for as long as the answer lives.
  class View {
   public:
    View(const void* data, std::size_t size) : data_(data), size_(size) {}
    ~View();
    View(View&& other) noexcept : data_(other.data_), size_(other.size_) { other.data_ = nullptr; }
    View(const View&) = delete;
    View& operator=(const View&) = delete;
    std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }

   private:
    const void* data_;
    std::size_t size_;
  };
  std::expected<View, std::string> view() const;

 private:
  struct File;
  Package(std::shared_ptr<File> file) : file_(std::move(file)) {}
  std::shared_ptr<File> file_;
  std::uint64_t size_ = 0;
};

}  // namespace shell::updater
