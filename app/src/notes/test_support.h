#pragma once
// Helpers shared by the notes tests: a private temporary folder, the data
// directory pointed at it, whole-file reads and writes, and the events sent.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/events.h"
#include "testing/files.h"

namespace notes_test {

namespace fs = std::filesystem;

inline fs::path fresh_dir(const std::string& name) {
  static int counter = 0;
  auto dir = fs::temp_directory_path() /
             ("notes-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

inline void put(const fs::path& file, const std::string& bytes) { test_support::write_file(file, bytes); }
inline std::string get(const fs::path& file) { return test_support::read_file(file); }

// Every regular file under `root`, relative path → bytes.
inline std::vector<std::pair<std::string, std::string>> tree(const fs::path& root) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.emplace_back(fs::relative(e.path(), root).string(), get(e.path()));
  std::sort(out.begin(), out.end());
  return out;
}

inline std::vector<std::pair<std::string, events::json>> sent(const AppContext& app) {
  return static_cast<events::Recorder&>(*app.events).sent();
}

inline std::size_t count_sent(const AppContext& app, const std::string& name) {
  std::size_t n = 0;
  for (const auto& [event, payload] : sent(app)) n += event == name;
  return n;
}

}  // namespace notes_test
