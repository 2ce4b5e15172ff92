#pragma once
// Retention runs: the settings screen's preview and apply of a limit, the run
// of one budget's saved limits, and the hourly task that keeps both trimmed.
// The selection rules live with the note store and the recordings.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime.h"

struct AppContext;

namespace retention {

struct RetentionApplied {
  std::uint32_t removed = 0;
  bool operator==(const RetentionApplied&) const = default;
};

struct RetentionPreview {
  std::uint32_t remove = 0;
  bool operator==(const RetentionPreview&) const = default;
};

// Limits as a command gives them; absent numbers count as 0, absent flags as false.
struct Limits {
  std::optional<std::uint32_t> count;
  std::optional<std::uint32_t> keep_days;
  bool forever = false;
  bool off = false;
};

// Applies the saved limits of "history" or "recordings"; sends the budget's
// event when something was removed.
std::expected<std::uint32_t, std::string> run(AppContext& app, std::string_view budget);

std::expected<RetentionApplied, std::string> apply_retention(AppContext& app, std::string_view budget,
                                                             const Limits& limits);
std::expected<RetentionPreview, std::string> retention_preview(AppContext& app, std::string_view budget,
                                                               const Limits& limits);

// Starts the hourly task: each run an hour after the previous one ended.
void spawn_periodic(AppContext& app);
// The same with another interval and a way to stop it; for tests.
void spawn_periodic_every(AppContext& app, std::chrono::milliseconds interval, runtime::CancelToken stop = {});

// The History part of the start-up retention thread: when a store is open,
// applies the History limit in force and sends "history-changed" when that
// removed something; every outcome goes to the log (target "murrelet_lib").
void history_at_launch(AppContext& app);

}  // namespace retention
