#pragma once
// Temporary sibling names for whole-file writes, and the write itself:
// temporary sibling, write, optional flush, rename over the target.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace atomic {

// "<target name>.murrelet-<pid>-<n>.tmp" beside the target. A name that would
// pass the file-name limit has its leading part shortened; the pattern stays.
std::filesystem::path temp_path(const std::filesystem::path& target);

// Whether `name` has the form of a temporary name left by an interrupted write.
bool is_temp_name(std::string_view name);

// The file a save of `path` replaces: when `path` is a symbolic link (people
// keep configuration in linked dotfiles), the end of its chain of links, each
// relative link read from its own folder; otherwise `path` itself. A link that
// leads to something other than a file (a device, a FIFO, a folder) is not
// followed; a chain that loops or runs past 40 links ends at the last link reached.
std::filesystem::path through_links(const std::filesystem::path& path);

enum class Flush { yes, no };

// Writes `bytes` to a temporary sibling (mode 0600, or the mode of an existing
// target), flushes it when asked, renames it over `target` and flushes the folder.
// A linked target is written through the link: the sibling sits beside the
// file the link leads to, which is what is replaced; the link stays.
// On failure the target is untouched and the temporary file is removed.
// The error text names the path and the system's description.
std::expected<void, std::string> write_file(const std::filesystem::path& target, std::string_view bytes,
                                            Flush flush = Flush::yes);

}  // namespace atomic
