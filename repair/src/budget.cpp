/*
 * Sizes the reply for a prompt: windows that are empty or leave too little room are refused, and
 * the others get a cap.
 */
#include "budget.h"

#include <algorithm>

#include <fmt/format.h>

namespace engine {

std::expected<std::uint64_t, protocol::Failure> reply_budget(std::uint64_t prompt_tokens, std::uint64_t user_tokens) {
  using protocol::FailureKind;
  if (prompt_tokens == 0) return std::unexpected(protocol::Failure{FailureKind::BadResponse, "the window has no tokens"});
  if (prompt_tokens + user_tokens > context_tokens - reply_reserve)
    return std::unexpected(protocol::Failure{
        FailureKind::TooLong, fmt::format("a {}-token window and its reply do not fit the local model's {}",
                                          prompt_tokens, context_tokens)});
  // For 300 and 10 tokens, min(84, 3796) gives 84.
  return std::min<std::uint64_t>(2 * user_tokens + reply_reserve, context_tokens - prompt_tokens);
}

}  // namespace engine
