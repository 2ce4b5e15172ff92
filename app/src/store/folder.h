#pragma once
// The notes folder's own file ".murrelet/folder.json" (format number and the
// History limits chosen for this folder), and small files beside it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "store/history.h"

namespace store::folder {

namespace fs = std::filesystem;

inline constexpr std::uint32_t kFormat = 1;
inline constexpr std::string_view kNewerFolder = "This folder is used by a newer murrelet. Update murrelet to open it.";

// Unknown keys, kept in ascending byte order with their values.
using Extra = std::map<std::string, nlohmann::ordered_json>;

struct HistoryLimits {
  std::uint32_t limit = 0;
  std::uint32_t keepDays = 0;
  bool forever = false;
  bool off = false;
  Extra extra;
};

struct FolderFile {
  std::uint32_t format = kFormat;
  std::optional<HistoryLimits> history;
  Extra extra;
};

struct Read {
  enum class Kind { Missing, Found, Unreadable };
  Kind kind = Kind::Missing;
  FolderFile file;
  std::string message;
};

// What `history` answers.
struct Recorded {
  enum class Kind { None, Limits, Unreadable };
  Kind kind = Kind::None;
  history::RetentionLimit limit;
};

std::expected<FolderFile, std::string> parse(std::string_view text);
std::string serialise(const FolderFile& file);

Read read(const fs::path& folder);
std::expected<void, std::string> check(const fs::path& folder);
Recorded history(const fs::path& folder);
std::expected<void, std::string> set_history(const fs::path& folder, const history::RetentionLimit& limit);
std::expected<void, std::string> write(const fs::path& folder, const FolderFile& file);
std::expected<void, std::string> write_in(const fs::path& folder, std::string_view name, std::string_view bytes);
std::optional<std::string> read_in(const fs::path& folder, std::string_view name);
void remove_in(const fs::path& folder, std::string_view name);

}  // namespace store::folder
