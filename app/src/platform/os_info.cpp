// Facts about the operating system for the page.
#include <sys/utsname.h>

#include <clocale>
#include <cstdlib>
#include <fmt/format.h>

#include "platform/internal.h"

namespace shell::os_info {
namespace {

// "en_GB.UTF-8" -> "en-GB"; empty, "C" and "POSIX" give none.
nlohmann::ordered_json bcp47(const char* posix) {
  if (!posix || !*posix) return nullptr;
  std::string text = posix;
  // Cuts the encoding and modifier before the comparison, so "C.UTF-8" also counts as "C" and
  // "de_DE@euro" becomes "de-DE".
  text = text.substr(0, text.find_first_of(".@"));
  if (text.empty() || text == "C" || text == "POSIX") return nullptr;
  for (auto& c : text)
    if (c == '_') c = '-';
  return text;
}

}  // namespace

// An unknown `op` is an error, whereas a locale that can't be determined is a successful answer
// holding JSON null.
std::expected<nlohmann::ordered_json, std::string> fact(std::string_view op) {
  if (op == "os_type" || op == "platform") return nlohmann::ordered_json("linux");
  if (op == "family") return nlohmann::ordered_json("unix");
  if (op == "exe_extension") return nlohmann::ordered_json("");
  if (op == "arch" || op == "version") {
    utsname u{};
    if (uname(&u) != 0) return std::unexpected(std::string("the system did not say"));
    // "version" is the kernel's release string, not the distribution's version.
    return nlohmann::ordered_json(op == "arch" ? u.machine : u.release);
  }
  if (op == "locale") {
    // The first variable that yields a tag wins, and one that yields none is passed over: LC_ALL=C
    // with LANG=en_GB.UTF-8 gives "en-GB".
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"})
      if (auto tag = bcp47(std::getenv(var)); !tag.is_null()) return tag;
    return nlohmann::ordered_json(nullptr);
  }
  return std::unexpected(fmt::format("shell operation plugin:os|{} is not available", op));
}

}  // namespace shell::os_info
