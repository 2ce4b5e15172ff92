#pragma once
// The helper's command line: only "--idle-secs N" pairs, the last one wins.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace command_line {

inline constexpr std::uint64_t default_idle_secs = 90;
inline constexpr std::string_view usage_line = "usage: murrelet-repair [--idle-secs N]";

// The idle limit in seconds, or nothing when the arguments (those after the
// program name) are not valid.
std::optional<std::uint64_t> parse_idle_secs(std::span<const std::string_view> args);

// An unsigned 64-bit decimal: digits with at most one leading "+".
std::optional<std::uint64_t> parse_u64(std::string_view text);

}  // namespace command_line
