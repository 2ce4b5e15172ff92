#pragma once
// Shared by the fuzz targets: the input as text, and a private scratch folder for
// readers that take a path (their file is written there before each run).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/log.h"

namespace fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// One folder per process, removed at exit; also the data directory, so a reader
// that resolves it never touches the user's own.
inline const std::filesystem::path& scratch() {
  static const std::filesystem::path dir = [] {
    // Memory-backed when there is one: the readers flush what they write aside.
    std::error_code ec;
    const auto base = std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                                   : std::filesystem::temp_directory_path();
    std::string pattern = (base / "murrelet-fuzz-XXXXXX").string();
    std::filesystem::path made = ::mkdtemp(pattern.data());
    ::setenv("MURRELET_DATA_DIR", made.c_str(), 1);
    // The log would cost most of each run: keep it quiet.
    logging::Config quiet;
    quiet.to_stdout = false;
    logging::init(quiet);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(scratch(), ignored);
    });
    return made;
  }();
  return dir;
}

// Writes the bytes as the whole file, making its folder first.
inline void put(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace fuzz
