/*
 * Reads the idle limit from the arguments, turning malformed input into an empty result rather
 * than a guess.
 */
#include "command_line.h"

#include <limits>

namespace command_line {

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned overflow would wrap silently: at
    // 1844674407370955161 a next digit of 5 still fits, 6 does not.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::uint64_t> parse_idle_secs(std::span<const std::string_view> args) {
  std::uint64_t idle = default_idle_secs;
  for (std::size_t i = 0; i < args.size(); i += 2) {
    // A flag without its value is refused here.
    if (args[i] != "--idle-secs" || i + 1 >= args.size()) return std::nullopt;
    auto value = parse_u64(args[i + 1]);
    if (!value) return std::nullopt;
    idle = *value;
  }
  return idle;
}

}  // namespace command_line
