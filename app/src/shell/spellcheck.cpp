#include "shell/spellcheck.h"

#include "platform/shell.h"

namespace spellcheck {

std::expected<void, std::string> build_main_window() { return shell::build_main_window(); }

}  // namespace spellcheck
