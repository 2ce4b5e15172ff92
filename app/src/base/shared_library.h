#pragma once
// A library opened on its first use instead of linked: the libraries a run may
// never call (HTTP, speech, model hashes) cost memory from the moment they are
// mapped. Once opened it stays open for the life of the process, since calls
// into it may run until exit.
#include <dlfcn.h>

#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>

namespace base::shared_library {

// Opens the first of `names` the loader finds (searched as a linked library
// would be, the program's own run path included). The error names `what` and
// the loader's reason for the first name.
std::expected<void*, std::string> open_first(std::initializer_list<const char*> names, std::string_view what);

// Resolves a library's symbols into typed slots, remembering the first one it lacks.
class Symbols {
 public:
  explicit Symbols(void* library) : library_(library) {}

  template <typename Slot>
  void bind(Slot& slot, const char* symbol) {
    void* found = dlsym(library_, symbol);
    if (!found && missing_.empty()) missing_ = symbol;
    slot = reinterpret_cast<Slot>(found);
  }

  // Empty when every symbol bound so far was found.
  const std::string& missing() const { return missing_; }

 private:
  void* library_;
  std::string missing_;
};

}  // namespace base::shared_library
