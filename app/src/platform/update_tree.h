#pragma once
// The installed program's own folder and how an update replaces it.
//
// A release package unpacks into a folder of murrelet's own, usually
// <prefix>/lib/murrelet/ with <prefix>/bin/murrelet a link to its
// bin/murrelet. The folder carries "murrelet.files", the list of every file the
// package put there. Only a folder whose every file is on that list is
// murrelet's beyond doubt; it alone is ever replaced. The new tree is unpacked
// beside it and swapped in with one rename, so a failed installation leaves the
// old program whole, and nothing outside that folder is touched.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/update_package.h"

namespace shell::updater {

inline constexpr std::string_view kFileList = "murrelet.files";
inline constexpr std::string_view kFileListHeader = "murrelet files 1";

struct InstallProblem {
  enum class Kind {
    failed,        // the installation went wrong; the old program is whole
    not_own_tree,  // the folder carries no list of murrelet's files (a system package, a build, by hand)
    shared_tree,   // the folder holds files that are not murrelet's
    read_only,     // this user may not replace the folder
  };
  Kind kind = Kind::failed;
  std::string message;
  // A failure because the disk cannot hold the new tree beside the old one,
  // which the page tells in the user's own words.
  bool disk_full = false;
};

// The paths "murrelet.files" lists (relative, "/"-separated); fails on any
// line that is not such a path or when the program itself is not listed.
std::expected<std::set<std::string>, std::string> parse_file_list(std::string_view text);

// What the gzip package open on `fd` unpacks to, from the length gzip keeps in
// its last four bytes; none when those bytes cannot be such a length (a package
// cut short or damaged), so that the unpacker says what is wrong.
std::optional<std::uint64_t> unpacked_bytes(int fd);

// Whether `root` (the folder above the running program's bin/) is murrelet's
// own and may be replaced by this user; its file list when it is.
std::expected<std::set<std::string>, InstallProblem> recognise_tree(const std::filesystem::path& root);

// Unpacks the package (a gzip tar) beside `root`, checks that it is a tree of
// the same form, and swaps it in.
std::expected<void, InstallProblem> install_tree(const std::filesystem::path& root, const Package& package);

}  // namespace shell::updater
