#pragma once
// How many tokens a reply may take, given the prompt and the user text.
#include <cstdint>
#include <expected>

#include "protocol.h"

namespace engine {

inline constexpr std::uint32_t context_tokens = 4096;
// Room kept free for the reply beyond the prompt.
inline constexpr std::uint64_t reply_reserve = 64;
// The prompt is evaluated this many tokens at a time, so progress shows
// between slices.
inline constexpr std::uint64_t prompt_slice_tokens = 128;

// For a templated prompt of P tokens and a user text of U tokens: the
// smaller of 2U + 64 and 4096 - P. Fails "badResponse" when P is 0 and
// "tooLong" when P + U is above 4096 - 64.
std::expected<std::uint64_t, protocol::Failure> reply_budget(std::uint64_t prompt_tokens, std::uint64_t user_tokens);

}  // namespace engine
