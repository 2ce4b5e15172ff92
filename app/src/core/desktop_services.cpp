// Hands the desktop shell's services to the subsystems that use them without
// depending on the shell themselves (so their tests need no display).
#include "core/desktop_services.h"

#include "notes/open.h"
#include "platform/shell.h"
#include "recordings/operations.h"
#include "store/notes_access.h"

namespace desktop_services {

void install() {
  notes::set_folder_opener([](const std::string& folder) { return shell::opener::open_path(folder); });
  audio::set_file_revealer(
      [](const std::filesystem::path& file) { return shell::opener::reveal(file.string()); });
  store::set_file_revealer(
      [](const std::filesystem::path& file) { return shell::opener::reveal(file.string()); });
}

}  // namespace desktop_services
