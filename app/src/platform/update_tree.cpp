/*
 * Replaces an installed folder with the tree from a downloaded package, but only when the folder
 * is provably this program's own. The proof is a list of files inside the folder: it must parse,
 * account for what the folder holds, and the user must be allowed to replace the folder.
 * Installation then unpacks into a work folder beside the installed one, puts the new tree through
 * the same list check, looks at the old tree once more and swaps the two. Nothing in the installed
 * folder is changed before that swap, and the work folder's destructor clears up on each way out.
 */
#include "platform/update_tree.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "platform/log.h"

extern char** environ;

namespace shell::updater {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "murrelet_lib::updater";
constexpr std::size_t kMaxFileListBytes = 1024 * 1024;
// A walk of the folder stops here: murrelet's own tree is a few dozen files.
constexpr std::size_t kMaxEntries = 20'000;
constexpr std::string_view kHowInstead =
    "Update murrelet the way it was installed (for example with the system's package manager), or install the new "
    "release's package as the README describes.";

InstallProblem problem(InstallProblem::Kind kind, std::string message) { return {kind, std::move(message)}; }
InstallProblem failed(std::string message) { return {InstallProblem::Kind::failed, std::move(message)}; }

// Counts the blocks open to ordinary users (f_bavail), not those reserved for root. No answer
// means "unknown", and callers then skip their comparison instead of failing.
std::optional<std::uint64_t> free_bytes(const fs::path& dir) {
  struct statvfs st{};
  if (::statvfs(dir.c_str(), &st) != 0) return std::nullopt;
  return std::uint64_t{st.f_bavail} * st.f_frsize;
}

// Decimal megabytes, never below 0.1, so that a small amount such as 20,000 bytes reads "0.1 MB"
// and not "0.0 MB".
std::string megabytes(std::uint64_t bytes) {
  return fmt::format("{:.1f} MB", std::max<double>(static_cast<double>(bytes) / 1e6, 0.1));
}

// A full disk is said as such, with how much the update needs, never as the unpacker's words.
std::string disk_full(const fs::path& root, std::optional<std::uint64_t> needed, std::optional<std::uint64_t> free) {
  if (!needed || !free)
    return fmt::format("there is not enough free space on the disk that holds {} to unpack the update. Free up some "
                       "space and try again.",
                       root.parent_path().string());
  // With 300 MB needed and 120 MB free it asks for 180 MB more. When the free figure already
  // covers the need, yet unpacking still ran out, the difference would be useless, so it asks for
  // the full amount.
  return fmt::format("there is not enough free space on the disk that holds {}: the update needs {} and {} is free. "
                     "Free up {} and try again.",
                     root.parent_path().string(), megabytes(*needed), megabytes(*free),
                     megabytes(*needed > *free ? *needed - *free : *needed));
}

// The flag lets a caller tell a full disk from other failures, which share the same kind.
InstallProblem no_room(const fs::path& root, std::optional<std::uint64_t> needed, std::optional<std::uint64_t> free) {
  InstallProblem out = failed(disk_full(root, needed, free));
  out.disk_full = true;
  return out;
}

// The file list's text: a regular file of bounded size, read without following a link.
std::expected<std::string, std::string> read_file_list(const fs::path& path) {
  // O_NOFOLLOW makes the open fail when the list itself is a link, and O_NONBLOCK keeps it from
  // hanging on a named pipe that has no writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  struct stat st{};
  std::string text;
  // Asked of the open descriptor, so the file checked is the file read. The size limit has to come
  // before the resize below, which allocates that many bytes.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxFileListBytes) {
    ::close(fd);
    return std::unexpected(std::string("not a list of files"));
  }
  text.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::read(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // If the file shrank after its size was taken, this drops the unread zero bytes from the end.
  text.resize(done);
  return text;
}

// Accepts only paths that stay inside the folder they are joined to: "lib/x.so" passes, while
// "/etc/x", "lib/", "a//b", "./a" and "lib/../../x" are refused.
bool plain_relative(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.back() == '/') return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    auto part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    // After the last part `end` is the path's size, so this goes one past it and ends the loop.
    start = end + 1;
  }
  // A NUL would cut the path short once it is handed to a system call as a C string.
  return path.find('\0') == std::string_view::npos;
}

// The folders on the way to listed files ("lib", "lib/x" for "lib/x/y.so").
std::set<std::string> folders_of(const std::set<std::string>& files) {
  std::set<std::string> folders;
  for (const auto& f : files)
    for (auto slash = f.find('/'); slash != std::string::npos; slash = f.find('/', slash + 1)) folders.insert(f.substr(0, slash));
  return folders;
}

// The first entry under `root` that the list does not account for, if any.
std::expected<std::optional<std::string>, std::string> first_foreign(const fs::path& root, const std::set<std::string>& files) {
  // The result has three forms: an error when the folder cannot be walked, a path or reason when
  // something foreign turns up, and an empty optional when everything is accounted for. It
  // compares what is on disk with the list, not the list with what is on disk.
  const auto folders = folders_of(files);
  std::error_code ec;
  // Without the follow option the walk does not descend into linked folders, so it stays inside
  // `root`.
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
  if (ec) return std::unexpected(ec.message());
  std::size_t seen = 0;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(ec.message());
    // Reported as a foreign entry rather than an error, so the caller treats an oversized folder
    // as one that holds more than this program's files.
    if (++seen > kMaxEntries) return std::optional<std::string>(fmt::format("more than {} entries", kMaxEntries));
    const std::string rel = it->path().lexically_relative(root).generic_string();
    // The link itself is judged, not its target: a link to a folder counts as a file here and must
    // be listed by name.
    const auto status = it->symlink_status(ec);
    if (ec) return std::unexpected(ec.message());
    if (status.type() == fs::file_type::directory) {
      // A folder is known only if it leads to a listed file, so even an empty extra one is
      // foreign. The slash marks it as a folder in the message.
      if (!folders.contains(rel)) return std::optional<std::string>(rel + "/");
      continue;
    }
    const bool file_like = status.type() == fs::file_type::regular || status.type() == fs::file_type::symlink;
    // The list does not need to name itself. Sockets, pipes and devices are foreign even when
    // their name is listed.
    if (!file_like || (rel != kFileList && !files.contains(rel))) return std::optional<std::string>(rel);
  }
  return std::optional<std::string>();
}

// Runs tar with the package on its standard input; its messages go to `output`.
std::expected<int, std::string> run_tar(const std::vector<std::string>& argv, int input, const fs::path& output) {
  std::vector<char*> args;
  // The pointers borrow from `argv`, which outlives the spawn. The null pushed after them ends the
  // array, as exec requires.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The child shares this descriptor's file position, so an earlier run may have left it at the
  // end. Without the rewind tar would then read nothing.
  if (::lseek(input, 0, SEEK_SET) != 0) return std::unexpected(fmt::format("cannot read the update: {}", std::strerror(errno)));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in this order in the child. The copy onto descriptor 0 survives the exec even
  // though the package's own descriptor is close-on-exec, and standard error can follow standard
  // output only after the latter has been opened on the file.
  posix_spawn_file_actions_adddup2(&actions, input, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns its error code directly, so the message uses `rc` and not errno.
  if (rc != 0) return std::unexpected(fmt::format("cannot start {}: {}", argv[0], std::strerror(rc)));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return std::unexpected(fmt::format("cannot wait for {}: {}", argv[0], std::strerror(errno)));
  // Only a death by signal or the like is an error here. A non-zero exit status goes back as a
  // value, because the caller still wants to read tar's messages.
  if (!WIFEXITED(status)) return std::unexpected(fmt::format("{} ended abnormally", argv[0]));
  return WEXITSTATUS(status);
}

// Swaps two folders in one step when the file system can; else moves the old
// one aside first and puts it back when the new one cannot take its place.
std::expected<void, std::string> swap_in(const fs::path& fresh, const fs::path& root, const fs::path& aside) {
  // After the exchange the old tree sits at the path of `fresh`, inside the work folder, and is
  // removed along with it. At no moment is `root` missing.
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, root.c_str(), RENAME_EXCHANGE) == 0) return {};
  // These two codes mean that the file system or the kernel cannot exchange. Other errors, such as
  // a lack of permission, would stop plain renames too, so they are reported at once.
  if (errno != EINVAL && errno != ENOSYS)
    return std::unexpected(fmt::format("cannot put the update in place of {}: {}", root.string(), std::strerror(errno)));
  if (::rename(root.c_str(), aside.c_str()) != 0)
    return std::unexpected(fmt::format("cannot move {} aside: {}", root.string(), std::strerror(errno)));
  if (::rename(fresh.c_str(), root.c_str()) != 0) {
    // Kept because the rename back overwrites errno, and the message should give the first cause.
    int e = errno;
    if (::rename(aside.c_str(), root.c_str()) != 0)
      logging::error(kTarget, "could not move {} back to {}: {}", aside.string(), root.string(), std::strerror(errno));
    return std::unexpected(fmt::format("cannot put the update in place of {}: {}", root.string(), std::strerror(e)));
  }
  return {};
}

// A work folder beside the installed one, removed with all it holds when done:
// before the swap the new tree, after it the old one.
struct WorkFolder {
  fs::path path;
  ~WorkFolder() {
    if (path.empty()) return;
    // A destructor has nobody to report to, so a failed removal is ignored. A later installation's
    // sweep can pick up what remains.
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// For /opt/murrelet this gives ".murrelet.update-", to which mkdtemp adds six characters. Creation
// and sweep both build on it, so the two must change together.
std::string work_prefix(const fs::path& root) { return "." + root.filename().string() + ".update-"; }

// Work folders an interrupted installation left beside the installed one: only
// names of exactly the form this program makes.
void sweep_leftovers(const fs::path& root) {
  const std::string prefix = work_prefix(root);
  std::error_code ec;
  for (fs::directory_iterator it(root.parent_path(), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The 6 matches the six X's in install_tree's pattern. With the check for letters and digits
    // below, a neighbour such as ".murrelet.update-notes.txt" is left alone.
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 6) continue;
    if (!std::all_of(name.begin() + static_cast<long>(prefix.size()), name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
      continue;
    // is_directory follows links, so a link to a folder has to be ruled out separately.
    if (!it->is_directory(ec) || it->is_symlink(ec)) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
    logging::info(kTarget, "removed {}, left by an installation that was cut off", it->path().string());
  }
}

}  // namespace

// Gzip keeps the length (modulo 2^32) and a release stays far below that.
// Deflate packs at most about 1032 to 1: a length beyond that is not one.
std::optional<std::uint64_t> unpacked_bytes(int fd) {
  // A gzip file has at least a 10-byte header and an 8-byte trailer, hence 18. The last four bytes
  // of that trailer hold the unpacked length.
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 18) return std::nullopt;
  unsigned char tail[4];
  // pread leaves the shared file position where it was.
  if (::pread(fd, tail, sizeof tail, st.st_size - 4) != static_cast<ssize_t>(sizeof tail)) return std::nullopt;
  // The length is stored lowest byte first: 00 00 10 00 is 16 * 65,536 = 1,048,576 bytes.
  const std::uint64_t length =
      std::uint64_t{tail[0]} | std::uint64_t{tail[1]} << 8 | std::uint64_t{tail[2]} << 16 | std::uint64_t{tail[3]} << 24;
  constexpr std::uint64_t kMostDeflateRatio = 1032;
  // A file of 1,000 bytes can unpack to 1,032,000 at most. A larger claim gives no answer, so that
  // a nonsense length does not turn into a false "disk full".
  if (length > static_cast<std::uint64_t>(st.st_size) * kMostDeflateRatio) return std::nullopt;
  return length;
}

std::expected<std::set<std::string>, std::string> parse_file_list(std::string_view text) {
  std::set<std::string> files;
  bool header = true;
  while (!text.empty()) {
    auto end = text.find('\n');
    // When no newline is left `end` is npos, and substr then takes the whole rest, so the last
    // line needs no line break.
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (header) {
      if (line != kFileListHeader) return std::unexpected(fmt::format("its first line is not \"{}\"", kFileListHeader));
      header = false;
      continue;
    }
    if (line.empty()) continue;
    // One bad path refuses the whole list instead of being skipped, since the list decides which
    // folder may be replaced.
    if (!plain_relative(line)) return std::unexpected(fmt::format("it lists \"{}\", which is not a path inside the folder", line));
    files.emplace(line);
  }
  // Still set only when the text had no line at all.
  if (header) return std::unexpected(std::string("it is empty"));
  if (!files.contains("bin/murrelet")) return std::unexpected(std::string("it does not list bin/murrelet"));
  return files;
}

std::expected<std::set<std::string>, InstallProblem> recognise_tree(const fs::path& root) {
  using Kind = InstallProblem::Kind;
  // The checks run from "is this ours at all" to "may we replace it", so the user hears the most
  // basic obstacle first. Each kind of problem has its own advice.
  const fs::path list = root / kFileList;
  auto text = read_file_list(list);
  if (!text)
    return std::unexpected(problem(Kind::not_own_tree,
                                   fmt::format("murrelet cannot update itself here: {} has no list of murrelet's own files "
                                               "({}), so it was not installed from a murrelet release package. {}",
                                               root.string(), kFileList, kHowInstead)));
  auto files = parse_file_list(*text);
  if (!files)
    return std::unexpected(problem(Kind::not_own_tree, fmt::format("murrelet cannot update itself here: {} cannot be read ({}). {}",
                                                                   list.string(), files.error(), kHowInstead)));
  auto foreign = first_foreign(root, *files);
  if (!foreign)
    return std::unexpected(failed(fmt::format("cannot look through {}: {}", root.string(), foreign.error())));
  // The outer result says whether the walk worked, the inner optional whether it found something,
  // hence the double dereference in the message.
  if (*foreign)
    return std::unexpected(problem(Kind::shared_tree,
                                   fmt::format("murrelet cannot update itself here: {} also holds {}, which is not one of "
                                               "murrelet's files, and an update replaces that whole folder. Move it out of "
                                               "the folder, or update murrelet the way it was installed.",
                                               root.string(), **foreign)));
  struct stat st{};
  if (::stat(root.c_str(), &st) != 0)
    return std::unexpected(failed(fmt::format("cannot look at {}: {}", root.string(), std::strerror(errno))));
  const fs::path parent = root.parent_path();
  // Swapping renames entries in the parent, so that must be writable too, and moving a folder to
  // another parent needs write access to the folder itself.
  if (st.st_uid != ::geteuid() || ::access(root.c_str(), W_OK) != 0 || ::access(parent.c_str(), W_OK) != 0)
    return std::unexpected(problem(Kind::read_only,
                                   fmt::format("murrelet cannot update itself here: this user may not replace {}. Update it "
                                               "as the user who installed it, or the way it was installed.",
                                               root.string())));
  return *files;
}

std::expected<void, InstallProblem> install_tree(const fs::path& root, const Package& package) {
  if (auto own = recognise_tree(root); !own) return std::unexpected(own.error());

  // Comes after the check above, so nothing is deleted beside a folder that turns out not to be
  // this program's.
  sweep_leftovers(root);
  // The work folder goes beside the installed one and not into a temporary directory, because a
  // rename works only within one file system.
  std::string pattern = (root.parent_path() / (work_prefix(root) + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data()))
    return std::unexpected(failed(fmt::format("cannot make a folder beside {}: {}", root.string(), std::strerror(errno))));
  // mkdtemp has put the real name into `pattern`. From here on each return, early or not, removes
  // the folder.
  WorkFolder work{pattern};
  const fs::path fresh = work.path / "tree";
  // Kept next to the new tree, not in it, or the check for stray files would trip over it.
  const fs::path tar_output = work.path / "tar.txt";
  std::error_code ec;
  if (!fs::create_directory(fresh, ec))
    return std::unexpected(failed(fmt::format("cannot create {}: {}", fresh.string(), ec.message())));
  // The new folder becomes the installed one, so it takes over the old one's permissions. The mask
  // strips the file type bits from st_mode.
  struct stat old{};
  ::chmod(fresh.c_str(), ::stat(root.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0755);

  // Told before anything is unpacked, when the disk plainly cannot hold the new tree beside the old one.
  const auto needed = unpacked_bytes(package.fd());
  const auto free_before = free_bytes(work.path);
  // Either figure may be unknown. The attempt then goes ahead, and a full disk shows up in tar's
  // result.
  if (needed && free_before && *needed > *free_before)
    return std::unexpected(no_room(root, needed, free_before));

  // The archive comes from standard input, and the last option makes the files belong to the user
  // running this, not to the owner recorded in the archive, which matters when run as root.
  auto unpacked = run_tar({"tar", "-xzf", "-", "-C", fresh.string(), "--no-same-owner"}, package.fd(), tar_output);
  if (!unpacked) return std::unexpected(failed(unpacked.error()));
  if (*unpacked != 0) {
    // What tar said, on one line.
    std::string said, line;
    std::ifstream told(tar_output);
    // The limit is tested before each line, so the text can run past 1,000 characters by the
    // length of one line.
    while (said.size() < 1000 && std::getline(told, line))
      if (!line.empty()) said += (said.empty() ? "" : "; ") + line;
    // tar's own words may be lost when the disk is full (they go to a file on it).
    const auto free_after = free_bytes(work.path);
    // Either tar named the cause, or less than 1 MiB is left. The message gives the free space
    // from before unpacking, since the half-unpacked tree has used some of it up since.
    if (said.find("No space left on device") != std::string::npos || said.find("Disk quota exceeded") != std::string::npos ||
        (free_after && *free_after < (std::uint64_t{1} << 20)))
      return std::unexpected(no_room(root, needed, free_before));
    return std::unexpected(failed(fmt::format("the update package could not be unpacked (tar: {})", said)));
  }

  // The new tree must be of the same form, so that it can be updated in turn.
  auto text = read_file_list(fresh / kFileList);
  if (!text) return std::unexpected(failed(fmt::format("the update package holds no list of its files ({})", kFileList)));
  auto files = parse_file_list(*text);
  if (!files) return std::unexpected(failed(fmt::format("the update package's list of files cannot be read: {}", files.error())));
  auto stray = first_foreign(fresh, *files);
  // Refuses both a walk that failed and one that found something; the message prints whichever
  // applies.
  if (!stray || *stray)
    return std::unexpected(failed(fmt::format("the update package holds {}, which its list of files does not name",
                                              stray ? **stray : stray.error())));
  const fs::path program = fresh / "bin" / "murrelet";
  struct stat st{};
  // lstat does not follow links, so bin/murrelet has to be a real file that its owner can execute.
  if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR))
    return std::unexpected(failed("the update package holds no program bin/murrelet"));

  // Looked at again just before the swap: whatever came into the folder meanwhile is kept out of harm.
  if (auto still = recognise_tree(root); !still) return std::unexpected(still.error());
  // The old tree ends up inside the work folder either way, as "tree" after an exchange or as
  // "old" after two renames, and goes when `work` is destroyed on return.
  if (auto swapped = swap_in(fresh, root, work.path / "old"); !swapped) return std::unexpected(failed(swapped.error()));
  return {};
}

}  // namespace shell::updater
