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

// A temporary name that a sweep may remove: of that form, and not of a write
// this process may have under way (its process id is not ours).
bool is_leftover_temp_name(std::string_view name);

enum class Flush { yes, no };

// Writes `bytes` to a temporary sibling (mode 0600, or the mode of an existing
// target with the owner's read and write added), flushes it when asked, renames it
// over `target` and flushes the folder. A linked target is written through the
// link: the sibling sits beside the file the link leads to, which is what is
// replaced; the link stays.
// On failure the target is untouched and the temporary file is removed.
// The error text names the path and the system's description.
std::expected<void, std::string> write_file(const std::filesystem::path& target, std::string_view bytes,
                                            Flush flush = Flush::yes);

// Moves `from` (a file or a folder) to `to` only while nothing is there, so an
// earlier file under that name is never replaced. The kernel's no-replace rename
// first; a file system without it (NFS, SMB, many FUSE mounts answer EINVAL)
// gets a hard link and unlink, and one without hard links, or a folder, a
// rename after looking. The error is errno: EEXIST when `to` is taken.
std::expected<void, int> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

namespace testing {
// Makes the kernel's no-replace rename answer EINVAL, as file systems without it do.
void refuse_kernel_no_replace(bool refuse);
}  // namespace testing

}  // namespace atomic
