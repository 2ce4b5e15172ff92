#pragma once
// The facts a diagnostic report carries: the machine, the scrubbed tail of the
// log and what dictation runs on.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace report {

inline constexpr std::size_t kLogTailLines = 200;

struct DeviceInfo {
  std::string app;
  std::string os;
  std::string arch;
  std::string cpu;
  std::uint32_t cores = 0;
  std::int64_t memory_gb = 0;
  std::string locale;
  nlohmann::ordered_json to_json() const;
};

struct ReportDictation {
  std::string source;
  std::string model;
  std::string language;
  nlohmann::ordered_json to_json() const;
};

struct ReportContext {
  DeviceInfo device;
  std::vector<std::string> log;
  ReportDictation dictation;
  nlohmann::ordered_json to_json() const;
};

DeviceInfo device_info();

// "os": the long version with the kernel version after it unless it already ends with it.
std::string os_text(const std::optional<std::string>& long_version, const std::optional<std::string>& kernel);

// Total memory in bytes as whole GiB, halves rounded away from zero.
std::int64_t memory_gb(std::uint64_t bytes);

// The last 200 lines of "murrelet.log" in `dir`, each scrubbed; empty when the
// file cannot be read as UTF-8. `notes` (may be empty) is scrubbed before `home`.
std::vector<std::string> log_tail(const std::filesystem::path& dir, std::string_view home,
                                  std::string_view notes = {});

// What the dictation block needs from other subsystems.
struct DictationLookups {
  // The model id the built-in catalogue names for English dictation.
  std::function<std::expected<std::string, std::string>()> local_model;
  // The transcription model of a cloud provider, none when the provider has none.
  std::function<std::optional<std::string>(std::string_view provider)> cloud_model;
};

ReportDictation report_dictation(std::string_view transcription_provider, std::string_view transcription_language,
                                 const DictationLookups& lookups);

// The system locale as a language tag ("en_GB.UTF-8" → "en-GB"); "en-US" when none.
std::string system_locale();

// The home folder's name; empty when the system names none.
std::string home_dir();

}  // namespace report
