#pragma once
// The older layout of several pads in the data directory: "manifest.json" and
// the pad files in "pads", "archive" and "trash". Read once, to migrate it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace store::legacy {

enum class LegacyPadState { open, archived, trashed };

struct LegacyPadMeta {
  std::string id;
  std::string created_at;
  std::string updated_at;
  bool pinned = false;
  std::uint32_t order = 0;
  LegacyPadState state = LegacyPadState::open;
  std::optional<std::string> archived_at;
  std::optional<std::string> trashed_at;
  bool grammar_off = false;
};

struct LegacyManifest {
  std::uint32_t version = 1;
  std::optional<std::string> active_pad_id;
  std::vector<LegacyPadMeta> pads;
};

std::expected<LegacyManifest, std::string> read_manifest(std::string_view text);
// The folder of the data directory that holds pads in this state.
std::string_view state_folder(LegacyPadState state);

}  // namespace store::legacy

namespace store::migration {

struct OldPad {
  std::string id;
  std::string text;
  std::string created_at;
  std::string updated_at;
  bool pinned = false;
  // Whether the pad's text was read: false for a file that exists but cannot be
  // read, or an id that is not one plain file name. Such a pad is not converted,
  // so the older layout is kept rather than removed with it.
  bool converted = true;
};

std::vector<OldPad> gather(const std::filesystem::path& data_dir, const std::vector<legacy::LegacyPadMeta>& pads);

}  // namespace store::migration
