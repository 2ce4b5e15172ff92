#pragma once
// The program's one log: every line goes whole to standard output and to
// "murrelet.log", as "[date][time][target][LEVEL] message" in UTC.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace logging {

enum class Level { error, warn, info, debug, trace };

struct Config {
  std::filesystem::path directory;       // where murrelet.log lives; empty: no file
  std::string base_name = "murrelet";    // file is <base>.log, rotated to <base>_<stamp>.log
  bool to_stdout = true;
  std::uint64_t max_bytes = 1'000'000;   // rotate when the file reaches this size
  std::size_t keep_rotated = 3;          // dated files kept after a rotation
};

// The per-user log directory: $XDG_DATA_HOME (or ~/.local/share)/dev.murrelet.app/logs.
// Empty when neither can be told.
std::filesystem::path default_directory();

// Opens the log file; lines written before this go to standard output only.
void init(Config config);

// Closes the file; later lines go to standard output only. For tests.
void shutdown();

void write(Level level, std::string_view target, std::string_view message);

// "[2025-06-01][08:05:09][target][INFO] message" for the given UTC instant.
std::string format_line(std::int64_t unix_seconds, std::string_view target, Level level,
                        std::string_view message);

// Name of a rotated file: "<base>_YYYY-MM-DD_HH-MM-SS.log".
std::string rotated_name(std::string_view base_name, std::int64_t unix_seconds);

// Lets tests see lines without touching the outputs; called under the log's lock.
using Observer = void (*)(Level, std::string_view target, std::string_view message);
void set_observer(Observer observer);

template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::error, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::warn, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::info, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::debug, target, fmt::format(f, std::forward<A>(a)...));
}

}  // namespace logging
