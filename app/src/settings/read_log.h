#pragma once
// Warnings about what a read of "settings.json" found. The file is read many times
// a minute (every command that needs a setting): its problems are written to the
// log once for each state of the file, not once for each read. A retrying read
// is one read: when its file state is new, each of its attempts says what it met.
#include <filesystem>
#include <string_view>

#include <fmt/format.h>

#include "platform/log.h"

namespace settings::read_log {

// While it lives on this thread, warnings are held back when the file at `path`
// is in a state whose warnings were already written. A scope inside another for
// the same path takes the outer one's decision.
class Scope {
 public:
  explicit Scope(const std::filesystem::path& path);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  bool was_quiet_;
  const std::filesystem::path* was_path_;
};

// Whether this thread's warnings are being held back now.
bool quiet();

template <class... A>
void warn(fmt::format_string<A...> f, A&&... a) {
  if (!quiet()) logging::warn("murrelet_lib::settings", f, std::forward<A>(a)...);
}

// For tests: forget which states were reported.
void forget();

}  // namespace settings::read_log
