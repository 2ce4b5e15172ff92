/*
 * Routes the library's log to standard error and keeps its error messages until somebody takes
 * them. A mutex guards the shared state, since the library may log from several threads.
 */
#include "library_log.h"

#include <cstdio>
#include <mutex>
#include <vector>

#include <llama.h>

namespace library_log {
namespace {

std::mutex mutex;
ggml_log_level last_level = GGML_LOG_LEVEL_INFO;  // what a continuation piece continues
std::vector<std::string> errors;                   // since the last take

void trim(std::string& text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) text.pop_back();
}

void route(ggml_log_level level, const char* text, void* /*user_data*/) {
  if (!text) return;
  std::lock_guard lock(mutex);
  // A continuation piece carries no level of its own, so it takes the previous message's and is
  // joined to that error.
  const bool continuation = level == GGML_LOG_LEVEL_CONT;
  if (continuation)
    level = last_level;
  else
    last_level = level;
  if (level == GGML_LOG_LEVEL_DEBUG || level == GGML_LOG_LEVEL_NONE) return;
  if (level == GGML_LOG_LEVEL_ERROR) {
    if (continuation && !errors.empty())
      errors.back() += text;
    else if (errors.size() < 16)
      errors.emplace_back(text);
  }
  std::fputs(text, stderr);
}

}  // namespace

void install() { llama_log_set(route, nullptr); }

// Joins all kept errors and empties the list: "a\n" and "b\n" give "a; b".
std::string take_last_error() {
  std::lock_guard lock(mutex);
  std::string joined;
  for (auto& error : errors) {
    trim(error);
    if (error.empty()) continue;
    if (!joined.empty()) joined += "; ";
    joined += error;
  }
  errors.clear();
  return joined;
}

}  // namespace library_log
