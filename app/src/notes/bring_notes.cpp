#include "notes/bring_notes.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "notes/files.h"
#include "notes/notes.h"
#include "platform/log.h"
#include "store/clock.h"

namespace notes {

namespace bring_notes_detail {
std::atomic<std::uint64_t> NEXT{0};
}

namespace {

// Older notes too large to bring in, where they lie now, until the page asks.
std::mutex g_left_behind_lock;
std::vector<std::filesystem::path> g_left_behind;

void leave_behind(const std::filesystem::path& path) {
  std::lock_guard held(g_left_behind_lock);
  if (std::find(g_left_behind.begin(), g_left_behind.end(), path) == g_left_behind.end()) g_left_behind.push_back(path);
}

// The old location's `name` went to `folder`: so did what was left behind in it.
void left_behind_moved(const std::filesystem::path& old_location, const std::string& name,
                       const std::filesystem::path& folder) {
  std::lock_guard held(g_left_behind_lock);
  for (auto& path : g_left_behind) {
    const auto relative = path.lexically_relative(old_location / name);
    if (!relative.empty() && *relative.begin() != "..")
      path = relative == "." ? folder / name : folder / name / relative;
  }
}

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "murrelet_lib::notes";
// The notes folder and its parents are the user's own folders: the usual
// permissions (before the umask). The set-aside copy stays inside the private
// data directory.
constexpr unsigned kFolderMode = 0777;
constexpr unsigned kPrivateFolderMode = 0700;

using files::display;

struct Pair {
  fs::path source;       // relative to the old location
  fs::path destination;  // relative to the notes folder
};

bool exists_no_follow(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool is_dir(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The raw names in a folder (no "." or ".."); none when it cannot be listed.
// Names are kept as the bytes the file system gave: a name that is not UTF-8 is
// still copied and set aside under its own name rather than a replaced one that
// names no file.
std::optional<std::vector<std::string>> list(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(dir);
  return names;
}

// Name tests run on the name's lenient text form; only ASCII is compared.
bool is_bad_pad_copy(const std::string& raw) {
  const std::string name = files::lossy_utf8(raw);
  return name.starts_with("pad.md.bad") || (name.starts_with("pad-") && name.ends_with(".md.bad"));
}

bool is_note_name(const std::string& raw) { return files::lossy_utf8(raw).ends_with(".md"); }

bool ascii_blank(const std::string& text) {
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') return false;
  return true;
}

std::int64_t modified_secs(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return 0;
  return st.st_mtim.tv_sec;
}

// The size of a regular file (links followed), if it is one.
std::optional<std::uint64_t> regular_size(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

// Whether the file at `a` holds exactly the bytes of the file at `b`; a file
// that cannot be read counts as different.
bool same_bytes(const fs::path& a, const fs::path& b) {
  const auto size_a = regular_size(a);
  if (!size_a || size_a != regular_size(b)) return false;
  auto bytes_a = files::read_whole(a);
  auto bytes_b = files::read_whole(b);
  return bytes_a && bytes_b && *bytes_a == *bytes_b;
}

// "history/note.md" → "history/note (2).md", "(3)", …
fs::path numbered(const fs::path& destination, int n) {
  const std::string name = destination.filename().string();
  const std::string stem = name.substr(0, name.size() - 3);
  return destination.parent_path() / fmt::format("{} ({}){}", stem, n, name.substr(name.size() - 3));
}

std::vector<Pair> plan(const fs::path& old_location, const fs::path& notes_folder) {
  std::vector<Pair> pairs;
  std::vector<fs::path> planned;
  auto taken = [&](const fs::path& destination) {
    return exists_no_follow(notes_folder / destination) ||
           std::find(planned.begin(), planned.end(), destination) != planned.end();
  };
  auto add = [&](fs::path source, fs::path destination) {
    const auto size = regular_size(old_location / source);
    // What the store would not read stays with the old copy; it is not even read here.
    if (size && *size > files::kNoteLimit) {
      logging::warn(kTarget, "notes: {} holds {} MiB, more than the {} MiB a note may hold; it is not brought in and "
                    "stays with the old copy", display(source), *size >> 20, files::kNoteLimit >> 20);
      leave_behind(old_location / source);
      return;
    }
    if (taken(destination)) {
      // A note of the same name: brought in beside it under a free name, unless
      // it is this very note (brought by an earlier, interrupted call).
      const bool note = destination.parent_path() == "history";
      if (!note || same_bytes(old_location / source, notes_folder / destination)) {
        logging::info(kTarget, "notes: {} is already there; it stays as it is", display(destination));
        return;
      }
      fs::path free;
      for (int n = 2; n < 1000 && free.empty(); ++n) {
        const auto candidate = numbered(destination, n);
        if (!taken(candidate)) {
          free = candidate;
        } else if (same_bytes(old_location / source, notes_folder / candidate)) {
          logging::info(kTarget, "notes: {} is already there as {}", display(destination), display(candidate));
          return;
        }
      }
      if (free.empty()) {
        logging::warn(kTarget, "notes: {} is already there and no free name was found; the older note stays with "
                      "the old copy", display(destination));
        return;
      }
      logging::info(kTarget, "notes: {} is already there; the older note comes in as {}", display(destination),
                    display(free));
      destination = std::move(free);
    }
    planned.push_back(destination);
    pairs.push_back({std::move(source), std::move(destination)});
  };

  if (auto names = list(old_location)) {
    for (const auto& name : *names)
      if (is_bad_pad_copy(name)) add(name, name);
  }

  if (regular_size(old_location / "pad.md").value_or(0) > files::kNoteLimit) {
    add("pad.md", "pad.md");  // says why it stays
  } else if (auto old_pad = files::read_whole(old_location / "pad.md")) {
    auto own_pad = files::read_whole(notes_folder / "pad.md");
    if (!own_pad) {
      add("pad.md", "pad.md");
    } else if (*own_pad != *old_pad && !ascii_blank(*old_pad)) {
      // Both pads hold something: the old one becomes a History note.
      const auto stamp = ::store::clock::to_stamp(modified_secs(old_location / "pad.md"));
      add("pad.md", fs::path("history") / fmt::format("{}-pad.md", stamp));
    }
  }

  if (auto names = list(old_location / "history")) {
    for (const auto& name : *names)
      if (is_note_name(name)) add(fs::path("history") / name, fs::path("history") / name);
  }
  return pairs;
}

void remove_tree(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

std::expected<void, std::string> copy_checked(const fs::path& old_location, const fs::path& staging,
                                              const Pair& pair) {
  const auto source = old_location / pair.source;
  const auto staged = staging / pair.destination;
  // A copy, not a parse; the plan left out what is larger than a note may be.
  constexpr std::size_t kCopyLimit = files::kNoteLimit;
  auto bytes = files::read_whole(source, kCopyLimit);
  if (!bytes) return std::unexpected(fmt::format("cannot read {}: {}", display(source), bytes.error().text()));
  if (auto written = files::write_whole(staged, *bytes); !written)
    return std::unexpected(fmt::format("cannot write {}: {}", display(staged), written.error()));
  files::flush_path(staged);
  auto back = files::read_whole(staged, kCopyLimit);
  if (!back) return std::unexpected(fmt::format("cannot check {}: {}", display(staged), back.error().text()));
  if (*back != *bytes) return std::unexpected(fmt::format("{} did not copy exactly", display(pair.source)));
  return {};
}

std::expected<void, std::string> move_into_place(const fs::path& staging, const fs::path& notes_folder,
                                                 const std::vector<Pair>& pairs) {
  if (!exists_no_follow(notes_folder)) {
    if (::rename(staging.c_str(), notes_folder.c_str()) != 0)
      return std::unexpected(fmt::format("cannot move the copy into {}: {}", display(notes_folder),
                                         files::system_text(errno)));
    return {};
  }
  const auto history = notes_folder / "history";
  if (auto made = files::create_dirs(history, kFolderMode); !made)
    return std::unexpected(fmt::format("cannot create {}: {}", display(history), made.error()));
  for (const auto& pair : pairs) {
    const auto destination = notes_folder / pair.destination;
    if (exists_no_follow(destination)) continue;  // arrived meanwhile: it keeps its content
    const auto staged = staging / pair.destination;
    if (::rename(staged.c_str(), destination.c_str()) != 0)
      return std::unexpected(fmt::format("cannot move {}: {}", display(destination), files::system_text(errno)));
  }
  remove_tree(staging);
  return {};
}

}  // namespace

bool holds_notes(const fs::path& folder) {
  if (is_regular(folder / "pad.md")) return true;
  auto names = list(folder / "history");
  if (!names) return false;
  for (const auto& name : *names)
    if (is_note_name(name)) return true;
  return false;
}

std::optional<fs::path> old_notes(AppContext&) {
  auto dir = data_dir();
  if (!dir || !holds_notes(*dir)) return std::nullopt;
  return *dir;
}

std::expected<std::size_t, std::string> bring_notes(const fs::path& old_location, const fs::path& notes_folder) {
  const auto parent = notes_folder.parent_path();
  if (parent.empty() || !notes_folder.has_relative_path())
    return std::unexpected(fmt::format("{} has no parent folder", display(notes_folder)));
  // A folder that is there is staged into from inside: its parent may be one
  // the user cannot write (the top of a USB drive). A new one is made whole in
  // its parent, which must take it anyway.
  const bool folder_there = is_dir(notes_folder);
  if (!folder_there) {
    if (auto made = files::create_dirs(parent, kFolderMode); !made)
      return std::unexpected(fmt::format("cannot create {}: {}", display(parent), made.error()));
  }

  const auto number = bring_notes_detail::NEXT.fetch_add(1);
  const auto staging = (folder_there ? notes_folder : parent) /
                       fmt::format(".murrelet-moving-{}-{}", static_cast<long>(::getpid()), number);
  remove_tree(staging);  // a leftover of an interrupted earlier call with this number

  const auto pairs = plan(old_location, notes_folder);
  if (pairs.empty()) return 0;

  auto fail = [&](std::string error) -> std::expected<std::size_t, std::string> {
    remove_tree(staging);
    return std::unexpected(std::move(error));
  };

  if (auto made = files::create_dirs(staging / "history", kFolderMode); !made)
    return fail(fmt::format("cannot create {}: {}", display(staging), made.error()));
  for (const auto& pair : pairs)
    if (auto copied = copy_checked(old_location, staging, pair); !copied) return fail(copied.error());

  if (auto moved = move_into_place(staging, notes_folder, pairs); !moved) return fail(moved.error());
  return pairs.size();
}

void set_aside(const fs::path& old_location) {
  auto folder = old_location / "before-0.7.0";
  if (exists_no_follow(folder))
    folder = old_location / fmt::format("before-0.7.0-{}", ::store::clock::to_stamp(
                                                               static_cast<std::int64_t>(::store::clock::now_unix())));
  if (auto made = files::create_dirs(folder, kPrivateFolderMode); !made) {
    logging::warn(kTarget, "notes: cannot set the old copy aside in {}: {}", display(folder), made.error());
    return;
  }
  std::vector<std::string> kept;
  for (const auto& name : list(old_location).value_or(std::vector<std::string>{}))
    if (name == "pad.md" || name == "history" || is_bad_pad_copy(name)) kept.push_back(name);
  for (const auto& name : kept) {
    const auto from = old_location / name;
    const auto to = folder / name;
    if (::rename(from.c_str(), to.c_str()) != 0)
      logging::warn(kTarget, "notes: cannot set {} aside: {}", files::lossy_utf8(name), files::system_text(errno));
    else
      left_behind_moved(old_location, name, folder);
  }
  logging::info(kTarget, "notes: the old copy is kept in {}", display(folder));
}

std::vector<std::string> take_left_behind() {
  std::lock_guard held(g_left_behind_lock);
  std::vector<std::string> out;
  for (const auto& path : g_left_behind) out.push_back(display(path));
  g_left_behind.clear();
  return out;
}

bool same_location(const fs::path& a, const fs::path& b) {
  std::error_code ea, eb;
  const auto ca = fs::canonical(a, ea);
  const auto cb = fs::canonical(b, eb);
  if (!ea && !eb) return ca == cb;
  // Component by component, as written (a trailing separator or "." adds nothing).
  auto components = [](const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& part : p) {
      const auto& s = part.native();
      if (s.empty() || s == ".") continue;
      out.push_back(s);
    }
    return out;
  };
  return a.is_absolute() == b.is_absolute() && components(a) == components(b);
}

}  // namespace notes
