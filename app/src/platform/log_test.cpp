#include "platform/log_capture.h"
#include "platform/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace {

TEST(LogLine, FormatIsBracketedUtcDateTimeTargetLevel) {
  // 2025-06-01 08:05:09 UTC
  EXPECT_EQ(logging::format_line(1748765109, "murrelet_lib", logging::Level::info, "murrelet ready"),
            "[2025-06-01][08:05:09][murrelet_lib][INFO] murrelet ready\n");
  EXPECT_EQ(logging::format_line(0, "murrelet_lib::data_lock", logging::Level::warn, "x"),
            "[1970-01-01][00:00:00][murrelet_lib::data_lock][WARN] x\n");
  EXPECT_EQ(logging::rotated_name("murrelet", 1748765109), "murrelet_2025-06-01_08-05-09.log");
}

TEST(LogFile, RotatesAtTheLimitAndKeepsThreeDatedFiles) {
  auto dir = std::filesystem::temp_directory_path() / ("log-test-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  // Older dated files already there: only the newest three may remain.
  for (const char* old : {"murrelet_2020-01-01_00-00-00.log", "murrelet_2020-01-02_00-00-00.log",
                          "murrelet_2020-01-03_00-00-00.log"})
    std::ofstream(dir / old) << "old";
  logging::init({.directory = dir, .to_stdout = false, .max_bytes = 200});
  for (int i = 0; i < 10; ++i) logging::info("t", "line {}", i);
  logging::debug("t", "never written");
  logging::shutdown();

  int dated = 0;
  bool kept_oldest = false;
  for (auto& e : std::filesystem::directory_iterator(dir)) {
    auto name = e.path().filename().string();
    if (name.starts_with("murrelet_")) ++dated;
    if (name == "murrelet_2020-01-01_00-00-00.log") kept_oldest = true;
  }
  EXPECT_EQ(dated, 3);
  EXPECT_FALSE(kept_oldest);
  std::ifstream in(dir / "murrelet.log");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_LT(text.size(), 200u + 64u);
  EXPECT_NE(text.find("line 9"), std::string::npos);
  EXPECT_EQ(text.find("never written"), std::string::npos);
  std::filesystem::remove_all(dir);
}

// Rotations within one second: a dated file already there (from the same
// second, or any second the test may run in) is never replaced.
TEST(LogFile, RotationsInTheSameSecondOverwriteNoDatedFile) {
  namespace fs = std::filesystem;
  auto dir = fs::temp_directory_path() / ("log-same-second-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const auto now = static_cast<std::int64_t>(::time(nullptr));
  std::vector<fs::path> earlier;
  for (std::int64_t t = now - 1; t <= now + 5; ++t) {
    earlier.push_back(dir / logging::rotated_name("murrelet", t));
    std::ofstream(earlier.back()) << "earlier " << t;
  }
  logging::init({.directory = dir, .to_stdout = false, .max_bytes = 100, .keep_rotated = 100});
  for (int i = 0; i < 12; ++i) logging::info("t", "line {}", i);  // a rotation every two lines
  logging::shutdown();

  for (std::size_t i = 0; i < earlier.size(); ++i) {
    std::ifstream in(earlier[i]);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "earlier " + std::to_string(now - 1 + static_cast<std::int64_t>(i))) << earlier[i];
  }
  // Every line is still in some file.
  std::string all;
  for (auto& e : fs::directory_iterator(dir)) {
    std::ifstream in(e.path());
    all += std::string((std::istreambuf_iterator<char>(in)), {});
  }
  for (int i = 0; i < 12; ++i) EXPECT_NE(all.find(fmt::format("line {}\n", i)), std::string::npos) << i;
  fs::remove_all(dir);
}

// Whatever sits at murrelet.log other than a regular file is never written to
// and never holds the program: a FIFO with or without a reader, a device, a
// folder. The log goes on to standard output and says why once.
TEST(LogFile, WhatIsNotARegularFileIsLeftAloneAndSaidSo) {
  namespace fs = std::filesystem;
  const auto dir = fs::temp_directory_path() / ("log-not-regular-" + std::to_string(getpid()));
  struct Form {
    const char* name;
    std::function<int(const fs::path&)> make;  // answers a descriptor to close afterwards, or -1
  };
  const std::vector<Form> forms = {
      {"fifo without a reader", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0600), -1; }},
      {"fifo with a reader",
       [](const fs::path& p) {
         ::mkfifo(p.c_str(), 0600);
         return ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
       }},
      {"link to /dev/null", [](const fs::path& p) { return fs::create_symlink("/dev/null", p), -1; }},
      {"folder", [](const fs::path& p) { return fs::create_directory(p), -1; }},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    const int reader = form.make(dir / "murrelet.log");
    test_support::LogCapture log;
    logging::init({.directory = dir, .to_stdout = false});
    logging::info("t", "a line after the start");
    logging::shutdown();
    EXPECT_TRUE(log.has(logging::Level::warn, fmt::format("the log file {} cannot be written (", (dir / "murrelet.log").string())))
        << fmt::format("{}", fmt::join(log.messages(), "\n"));
    EXPECT_TRUE(log.has("a line after the start"));
    if (reader >= 0) {
      char byte;
      EXPECT_EQ(::read(reader, &byte, 1), 0) << "a line went into the FIFO";
      ::close(reader);
    }
  }
  fs::remove_all(dir);
}

// The fresh file a rotation opens may not be had (here its folder became a
// file): the log goes on to standard output and says so, once.
TEST(LogFile, AFreshFileARotationCannotOpenIsSaidSo) {
  namespace fs = std::filesystem;
  const auto dir = fs::temp_directory_path() / ("log-rotation-lost-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  test_support::LogCapture log;
  logging::init({.directory = dir, .to_stdout = false, .max_bytes = 10});
  logging::info("t", "a line past the limit, so the next one rotates");
  fs::remove_all(dir);
  std::ofstream(dir) << "not a folder";
  logging::info("t", "the line that rotates");
  logging::info("t", "a line after");
  logging::shutdown();
  EXPECT_EQ(log.count(fmt::format("the log file {} cannot be written (", (dir / "murrelet.log").string())), 1u)
      << fmt::format("{}", fmt::join(log.messages(), "\n"));
  EXPECT_TRUE(log.has("a line after"));
  fs::remove_all(dir);
}

}  // namespace
