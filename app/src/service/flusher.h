#pragma once
// The report outbox flusher: a background pass five seconds after start and an
// hour after each pass, posting waiting reports as the allowance permits,
// dropping those too old or already delivered.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "service/report.h"

namespace report {

inline constexpr std::chrono::seconds kFirstPassDelay{5};
inline constexpr std::chrono::seconds kPassInterval{3600};
inline constexpr std::int64_t kMinAgeSecs = 120;

// One pass over the outbox; everything it does is logged.
void flush_outbox(const Environment& env);

// Starts the flusher on a thread of its own; `environment` is asked anew for each pass.
void spawn_outbox_flusher(std::function<Environment()> environment);

}  // namespace report
