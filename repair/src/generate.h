#pragma once
// Turning a templated prompt into a reply with greedy decoding.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "budget.h"
#include "engine.h"

namespace engine {

// Checks the token budget, evaluates the prompt in a fresh context of 4096
// tokens and decodes greedily until the model ends its turn.
std::expected<protocol::answer::Completed, Failure> generate(llama_model* model, const Backend& backend,
                                                             const std::string& prompt, const std::string& user,
                                                             const HeartbeatFn& heartbeat);

}  // namespace engine
