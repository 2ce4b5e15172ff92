#include "platform/log_capture.h"
#include "platform/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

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

}  // namespace
