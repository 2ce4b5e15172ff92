/*
 * Tries library names in turn and returns the first handle, or an error built from the first
 * failure.
 */
#include "base/shared_library.h"

#include <fmt/format.h>

namespace base::shared_library {

std::expected<void*, std::string> open_first(std::initializer_list<const char*> names, std::string_view what) {
  std::string why;
  for (const char* name : names) {
    if (void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL)) return library;
    // dlerror is called on each failure, but only the first reason is kept.
    if (const char* error = dlerror(); why.empty()) why = error ? error : name;
  }
  return std::unexpected(fmt::format("{} could not be loaded: {}", what, why));
}

}  // namespace base::shared_library
