#include "store/store.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <random>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "base/atomic.h"
#include "base/stored_file.h"
#include "platform/log.h"
#include "platform/runtime.h"
#include "store/clock.h"
#include "store/entry_time.h"
#include "store/files.h"
#include "store/folder.h"
#include "store/ids.h"
#include "store/text.h"

namespace store {
namespace {

constexpr std::string_view kTarget = "murrelet_lib::store";

std::string not_there(const fs::path& folder) {
  return fmt::format("Your murrelet folder is not there: {}", text::lossy(folder.string()));
}

std::string now_rfc3339() { return clock::to_rfc3339(static_cast<std::int64_t>(clock::now_unix())); }

// A note the user made read-only is never replaced (a rename would do it
// whatever its mode says), so a change to it is refused. No write bit at all
// counts even for a process with every right, which access() alone would allow.
bool read_only_note(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return (st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0;
}

std::string read_only_text(const fs::path& path) {
  return fmt::format("{}, so murrelet left it as it is: {}", kReadOnlyNote, text::lossy(path.string()));
}

std::atomic<bool> g_save_checks{false};
std::atomic<std::uint64_t> g_save_check_failures{0};
std::atomic<std::uint64_t> g_counted_saves{0};

}  // namespace

std::uint64_t counted_saves() { return g_counted_saves.load(); }
void check_counted_saves_for_tests(bool on) { g_save_checks.store(on); }
std::uint64_t counted_save_check_failures() { return g_save_check_failures.load(); }

// ---- writing ----

std::expected<void, std::string> write_atomic(const fs::path& target, std::string_view bytes,
                                              unsigned new_file_mode) {
  return write_atomic_pieces(target, std::span(&bytes, 1), new_file_mode);
}

namespace {

// A second name of a replaced file, dropped off the writer's thread (short
// file work, so the workers'): the last name to go frees the file's blocks.
void drop_name_in_background(fs::path name) {
  runtime::spawn([name = std::move(name)] { ::unlink(name.c_str()); });
}

}  // namespace

std::expected<void, std::string> write_atomic_pieces(const fs::path& target,
                                                     std::span<const std::string_view> pieces,
                                                     unsigned new_file_mode, ReplacedFile replaced) {
  const fs::path temp = atomic::temp_path(target);
  // Keep the mode of a file being replaced.
  mode_t mode = static_cast<mode_t>(new_file_mode);
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) mode = existing.st_mode & 0777;
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(fmt::format("cannot write {}: {}", temp.string(), files::describe(errno)));
  // A failed write removes its partial file: on a full disk it would keep the disk full.
  const auto fail = [&](int code, bool still_open) -> std::expected<void, std::string> {
    if (still_open) ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(fmt::format("cannot write {}: {}", temp.string(), files::describe(code)));
  };
  std::vector<struct iovec> rest;
  rest.reserve(pieces.size());
  for (const auto piece : pieces)
    if (!piece.empty()) rest.push_back({const_cast<char*>(piece.data()), piece.size()});
  for (std::size_t at = 0; at < rest.size();) {
    const int count = static_cast<int>(std::min<std::size_t>(rest.size() - at, IOV_MAX));
    const ssize_t n = ::writev(fd, rest.data() + at, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno, true);
    }
    // A short write leaves the rest of a piece and the pieces after it.
    for (auto left = static_cast<std::size_t>(n); left > 0 && at < rest.size();) {
      const std::size_t taken = std::min(left, rest[at].iov_len);
      rest[at].iov_base = static_cast<char*>(rest[at].iov_base) + taken;
      rest[at].iov_len -= taken;
      left -= taken;
      if (rest[at].iov_len == 0) ++at;
    }
  }
  if (::fsync(fd) != 0) return fail(errno, true);
  if (::close(fd) != 0) return fail(errno, false);
  // Only a plain file with no other name is worth it: a link would be replaced
  // itself, and another name keeps the blocks anyway.
  std::optional<fs::path> kept_name;
  struct stat replacing {};
  if (replaced == ReplacedFile::freed_in_background && ::lstat(target.c_str(), &replacing) == 0 &&
      S_ISREG(replacing.st_mode) && replacing.st_nlink == 1) {
    fs::path name = atomic::temp_path(target);
    if (::link(target.c_str(), name.c_str()) == 0) kept_name = std::move(name);
  }
  int code = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (::rename(temp.c_str(), target.c_str()) == 0) {
      code = 0;
      break;
    }
    code = errno;
    if ((code != EACCES && code != EPERM) || attempt == 3) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (code != 0) {
    ::unlink(temp.c_str());
    if (kept_name) ::unlink(kept_name->c_str());  // the target still has its own name
    return std::unexpected(fmt::format("cannot commit {}: {}", target.string(), files::describe(code)));
  }
  // The rename itself must survive a crash too.
  const fs::path dir = target.parent_path();
  const int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  if (kept_name) drop_name_in_background(std::move(*kept_name));
  return {};
}

// ---- the store lock ----

Store::Guard::Guard(Store& store, std::unique_lock<std::mutex> lock)
    : store_(&store), lock_(std::move(lock)), exceptions_at_entry_(std::uncaught_exceptions()) {}

Store::Guard::Guard(Guard&& other) noexcept
    : store_(other.store_), lock_(std::move(other.lock_)), exceptions_at_entry_(other.exceptions_at_entry_) {
  other.store_ = nullptr;
}

Store::Guard::~Guard() {
  // Leaving by an exception means the History may be half changed: refuse from now on.
  if (store_ && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_) store_->poisoned_ = true;
}

std::expected<Store::Guard, std::string> Store::lock() {
  std::unique_lock<std::mutex> held(store_lock_);
  if (poisoned_) return std::unexpected(std::string("store lock poisoned"));
  return Guard(*this, std::move(held));
}

// ---- opening ----

Store::Store(fs::path folder, fs::path data_dir) : folder_(std::move(folder)), data_dir_(std::move(data_dir)) {}

std::expected<std::shared_ptr<Store>, std::string> Store::open_in(const fs::path& folder, fs::path data_dir) {
  auto store = std::make_shared<Store>(folder, std::move(data_dir));
  if (auto checked = folder::check(folder); !checked) return std::unexpected(checked.error());
  if (auto layout = store->ensure_layout(); !layout) return std::unexpected(layout.error());
  store->read_origin();
  store->sweep_temp_files();
  if (auto migrated = store->migrate_if_needed(); !migrated) return std::unexpected(migrated.error());
  store->finish_unlinked();
  return store;
}

std::expected<void, std::string> Store::notes_ready() const {
  if (!files::is_dir(folder_)) return std::unexpected(not_there(folder_));
  return files::make_dir(history_dir());
}

std::expected<void, std::string> Store::write_note(const fs::path& target, std::string_view bytes) const {
  if (auto ready = notes_ready(); !ready) return ready;
  return write_atomic(target, bytes);
}

std::expected<void, std::string> Store::ensure_layout() const {
  if (auto made = files::make_dirs(data_dir_); !made) return made;
  return notes_ready();
}

void Store::sweep_temp_files() const {
  std::vector<fs::path> folders{data_dir_, folder_, history_dir()};
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  for (const char* legacy : {"pads", "archive", "trash"}) folders.push_back(data_dir_ / legacy);
  for (const auto& dir : folders) {
    DIR* listing = ::opendir(dir.c_str());
    if (!listing) continue;
    while (const dirent* entry = ::readdir(listing)) {
      const std::string_view name(entry->d_name);
      // Only leftovers of our own temporary-name rule: other programs' and other
      // subsystems' ".tmp" files (a key vault being saved) are theirs, and a write
      // of this process may be under way.
      if (!text::valid_utf8(name) || !atomic::is_leftover_temp_name(name)) continue;
      const fs::path path = dir / std::string(name);
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
      if (::unlink(path.c_str()) == 0)
        logging::info(kTarget, "swept incomplete write {}", path.string());
      else
        logging::warn(kTarget, "could not sweep {}: {}", path.string(), files::describe(errno));
    }
    ::closedir(listing);
  }
}

void Store::finish_unlinked() {
  auto index = load_for_change();
  if (!index) return;
  if (index->unlinked.empty()) return give_back(std::move(*index));
  if (auto saved = save_owned(std::move(*index)); !saved)
    logging::warn(kTarget, "could not finish removing deleted history files: {}", saved.error());
}

std::expected<void, std::string> Store::write_headers() {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  auto index = load_for_change();
  if (!index) return std::unexpected(index.error());
  index->touched.reset();  // every row's header is looked at
  return save_owned(std::move(*index));
}

// ---- entries ----

void Store::set_file_names(std::map<std::string, std::string> names) const {
  std::lock_guard held(file_names_lock_);
  file_names_ = std::move(names);
}

void Store::set_file_name(const std::string& id, std::string name) {
  std::lock_guard held(file_names_lock_);
  file_names_[id] = std::move(name);
}

fs::path Store::entry_path(std::string_view id) const {
  std::string name;
  {
    std::lock_guard held(file_names_lock_);
    if (auto it = file_names_.find(std::string(id)); it != file_names_.end()) name = it->second;
  }
  if (name.empty()) name = fmt::format("{}.md", id);
  return history_dir() / name;
}

std::expected<fs::path, std::string> Store::entry_file(std::string_view id) const {
  if (auto valid = validate_id(id); !valid) return std::unexpected(valid.error());
  fs::path path = entry_path(id);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
  return std::unexpected(fmt::format("no history entry {}", id));
}

std::expected<std::optional<std::string>, std::string> Store::read_entry(std::string_view id) const {
  if (auto valid = validate_id(id); !valid) return std::unexpected(valid.error());
  auto text = files::read_text(entry_path(id));
  if (!text) {
    if (text.error().not_found()) return std::optional<std::string>{};
    return std::unexpected(fmt::format("cannot read entry {}: {}", id, text.error().description));
  }
  return std::optional<std::string>(note::parse(*text).body);
}

namespace {
// SipHash-1-3 of three 32-bit numbers under a 128-bit key.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, const std::uint8_t* data, std::size_t len) {
  std::uint64_t v0 = k0 ^ 0x736f6d6570736575ULL, v1 = k1 ^ 0x646f72616e646f6dULL;
  std::uint64_t v2 = k0 ^ 0x6c7967656e657261ULL, v3 = k1 ^ 0x7465646279746573ULL;
  auto round = [&] {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  };
  std::size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    std::uint64_t m = 0;
    for (int k = 0; k < 8; ++k) m |= static_cast<std::uint64_t>(data[i + k]) << (8 * k);
    v3 ^= m;
    round();
    v0 ^= m;
  }
  std::uint64_t b = static_cast<std::uint64_t>(len) << 56;
  for (int k = 0; i + k < len; ++k) b |= static_cast<std::uint64_t>(data[i + k]) << (8 * k);
  v3 ^= b;
  round();
  v0 ^= b;
  v2 ^= 0xff;
  round(); round(); round();
  return v0 ^ v1 ^ v2 ^ v3;
}

struct HashKeys {
  std::uint64_t k0, k1;
};
HashKeys& thread_keys() {
  thread_local HashKeys keys = [] {
    std::random_device device;
    auto draw = [&] { return (static_cast<std::uint64_t>(device()) << 32) | device(); };
    return HashKeys{draw(), draw()};
  }();
  return keys;
}
}  // namespace

std::string Store::new_entry_id(std::int64_t not_before) {
  if (id_source_) return id_source_();
  const std::uint64_t now = std::max<std::uint64_t>(clock::now_unix(), not_before > 0 ? not_before : 0);
  const std::uint32_t counter = id_counter_.fetch_add(1);
  const std::uint32_t nanos = clock::now_subsec_nanos();
  const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
  std::uint8_t data[12];
  for (int k = 0; k < 4; ++k) {
    data[k] = static_cast<std::uint8_t>(nanos >> (8 * k));
    data[4 + k] = static_cast<std::uint8_t>(counter >> (8 * k));
    data[8 + k] = static_cast<std::uint8_t>(pid >> (8 * k));
  }
  HashKeys& keys = thread_keys();
  const std::uint64_t hash = siphash13(keys.k0, keys.k1, data, sizeof data);
  keys.k0 += 1;  // each hasher differs
  return fmt::format("{}-{:08x}", clock::to_stamp(static_cast<std::int64_t>(now)), static_cast<std::uint32_t>(hash));
}

bool Store::entry_read_only(std::string_view id) const { return read_only_note(entry_path(id)); }

bool Store::id_in_use(std::string_view id, const history::HistoryIndex& index) const {
  const std::string key(id);
  if (index.find(id) || index.files.contains(key) || index.pending_texts.contains(key) ||
      std::find(index.unlinked.begin(), index.unlinked.end(), id) != index.unlinked.end())
    return true;
  return files::exists_no_follow(entry_path(id));
}

// ---- what the store knows of entry texts ----

namespace {
// Beyond this many digests the oldest files' are not worth keeping track of:
// they go all at once and are taken again as files are written or read.
constexpr std::size_t kMostDigests = 1u << 18;
}  // namespace

void Store::keep_digest(const std::string& name, std::uint64_t len, unsigned __int128 modified,
                        std::string_view body) const {
  std::lock_guard held(body_digests_lock_);
  if (body_digests_.size() >= kMostDigests) body_digests_.clear();
  body_digests_.insert_or_assign(name, BodyDigest{len, modified, {history::text_digest(body), body.size()}});
}

void Store::drop_digests(const std::vector<std::string>* names) const {
  std::lock_guard held(body_digests_lock_);
  if (!names) return body_digests_.clear();
  for (const auto& name : *names) body_digests_.erase(name);
}

std::optional<Store::KnownText> Store::known_text(const history::HistoryIndex& index, std::string_view id) const {
  const std::string key(id);
  if (index.pending_texts.contains(key)) return std::nullopt;  // the text to be written is the entry's own
  auto stamp = index.files.find(key);
  if (stamp == index.files.end()) return std::nullopt;
  std::lock_guard held(body_digests_lock_);
  auto kept = body_digests_.find(stamp->second.name);
  if (kept == body_digests_.end() || kept->second.len != stamp->second.len ||
      kept->second.modified != stamp->second.modified)
    return std::nullopt;
  return kept->second.text;
}

void Store::remember_text(const history::HistoryIndex& index, std::string_view id, std::string_view body) const {
  const std::string key(id);
  auto stamp = index.files.find(key);
  if (stamp == index.files.end() || index.pending_texts.contains(key)) return;
  // The file read must be the one the stamp names, and still carry that stamp:
  // a change made since the index was stamped leaves it to be read again.
  const fs::path path = entry_path(id);
  if (path.filename() != stamp->second.name) return;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) != stamp->second.len || modified_nanos(st) != stamp->second.modified)
    return;
  keep_digest(stamp->second.name, stamp->second.len, stamp->second.modified, body);
}

// ---- saving ----

std::expected<void, std::string> Store::save_index(history::HistoryIndex& index) {
  return save_index_impl(index, true);
}

std::expected<void, std::string> Store::save_owned(history::HistoryIndex&& index) {
  return save_index_impl(index, false);
}

std::expected<void, std::string> Store::save_index_impl(history::HistoryIndex& index, bool caller_keeps) {
  SaveEffects effects;
  // Counting changes pays off only for the index this store last saved, lent
  // out and handed back: its other rows are known to match their files and the
  // text history.json was last given. Anything else is looked at row by row.
  if (index.touched) {
    bool baseline = false;
    {
      std::lock_guard held(verified_lock_);
      baseline = verified_.valid && verified_.saved && !verified_.index;
      if (baseline) effects.rendered = verified_.rendered;
    }
    std::lock_guard render_held(render_lock_);
    effects.counted = baseline && !caller_keeps && effects.rendered == renders_;
  }
  if (!effects.counted) index.touched.reset();

  // The rows to look at: every row, or those whose ids were touched. A counted
  // change never repeats an id; should one appear, every row is looked at.
  std::vector<std::size_t>& positions = effects.positions;
  if (effects.counted) {
    for (std::size_t at = 0; at < index.entries.size(); ++at)
      if (index.was_touched(index.entries[at].id)) positions.push_back(at);
    for (std::size_t i = 0; i < positions.size() && effects.counted; ++i)
      for (std::size_t j = i + 1; j < positions.size(); ++j)
        if (index.entries[positions[i]].id == index.entries[positions[j]].id) {
          effects.counted = false;
          index.touched.reset();
          break;
        }
  }
  if (!effects.counted) {
    positions.resize(index.entries.size());
    for (std::size_t at = 0; at < positions.size(); ++at) positions[at] = at;
  }
  const bool counted = effects.counted;

  // 1. Headers and pending texts. Only rows whose header differs from the one
  // their file carries, or that have a text to write, cost anything here.
  static const std::vector<std::string> kNoLines;
  std::unordered_set<std::string_view> row_ids;  // every row's id, when looking at every row
  if (!counted) {
    row_ids.reserve(index.entries.size());
    effects.row_stamps.assign(index.entries.size(), nullptr);
  }
  for (const std::size_t at : positions) {
    const history::HistoryEntryMeta& row = index.entries[at];
    // A repeated id is handled once, with its first row.
    if (!counted && !row_ids.insert(row.id).second) {
      effects.headers_settled = false;
      continue;
    }
    const std::string& id = row.id;
    auto stamp = index.files.find(id);
    if (!counted && stamp != index.files.end()) effects.row_stamps[at] = &stamp->second;
    const std::vector<std::string>& other = stamp != index.files.end() ? stamp->second.other : kNoLines;

    std::optional<std::string> pending;
    if (auto it = index.pending_texts.find(id); it != index.pending_texts.end()) {
      pending = std::move(it->second);
      index.pending_texts.erase(it);
    }
    auto known = index.recorded_headers.find(id);
    const bool header_current =
        known != index.recorded_headers.end() && known->second && header_matches(*known->second, row, other);
    if (!pending && header_current) continue;

    note::Header header = header_of(row, other);
    const fs::path path = entry_path(id);
    static const note::Header kNothingKnown;
    const note::Header& before = known != index.recorded_headers.end() && known->second ? *known->second : kNothingKnown;
    auto current = files::read_text(path);
    std::string bytes;
    if (!current && current.error().not_found() && pending) {
      bytes = note::render(header, *pending);  // a new entry: our own layout
    } else if (!current && pending) {
      // New text for a file that cannot be read: failing keeps the text where it came from.
      std::lock_guard held(verified_lock_);
      forget_verified();
      return std::unexpected(fmt::format("cannot read entry {}: {}", id, current.error().description));
    } else if (!current) {
      if (!current.error().not_found())
        logging::warn(kTarget, "cannot read entry {}: {}; its header is written once it reads", id,
                      current.error().description);
      // What the file cannot take yet stays in history.json.
      effects.headers_settled = false;
      continue;
    } else {
      if (read_only_note(path)) {
        // The user's change (a pin, a name, new text) is refused so that
        // nothing is lost; a time stamp alone stays in history.json.
        if (!pending && before.pinned == header.pinned && before.label == header.label) {
          effects.headers_settled = false;
          continue;
        }
        std::lock_guard held(verified_lock_);
        forget_verified();
        return std::unexpected(read_only_text(path));
      }
      auto merged = note::merge(*current, before, header,
                                pending ? std::optional<std::string_view>(*pending) : std::nullopt);
      if (!merged) {
        // Its block is full: the change lives in history.json, the file as the user keeps it.
        logging::warn(kTarget, "the header of entry {} has no room for another line; the change is kept in "
                      "history.json", id);
        effects.headers_settled = false;
        continue;
      }
      bytes = std::move(*merged);
    }

    if (auto written = write_note(path, bytes); !written) {
      std::lock_guard held(verified_lock_);
      forget_verified();
      return written;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
      std::string name = path.filename().string();
      if (!text::valid_utf8(name)) name.clear();
      set_file_name(id, name);
      auto& written_stamp = index.files[id];
      std::string earlier_name = std::move(written_stamp.name);
      written_stamp = history::FileStamp{name, static_cast<std::uint64_t>(st.st_size), modified_nanos(st),
                                         header.other};
      if (!counted) effects.row_stamps[at] = &written_stamp;
      effects.written.push_back({std::move(name), st, std::move(earlier_name)});
    } else {
      effects.headers_settled = false;
    }
    index.recorded_headers[id] = std::move(header);
  }
  // Whether `id` is a row: every row's id is in `row_ids`, or, counting, only a
  // touched id can have become or stopped being one.
  auto is_row = [&](std::string_view id) {
    if (!counted) return row_ids.contains(id);
    return index.was_touched(id) && std::any_of(positions.begin(), positions.end(), [&](std::size_t at) {
             return index.entries[at].id == id;
           });
  };

  // 2. Unlinked ids whose files are still there.
  auto unlinked_path = [&](const std::string& id) {
    if (auto stamp = index.files.find(id); stamp != index.files.end() && usable_name(stamp->second.name))
      return history_dir() / stamp->second.name;
    return entry_path(id);
  };
  std::vector<std::string> remaining;
  for (const auto& id : index.unlinked) {
    if (is_row(id) || !usable_id(id)) continue;
    struct stat st {};
    if (::lstat(unlinked_path(id).c_str(), &st) == 0) remaining.push_back(id);
  }
  std::vector<std::string> earlier_unlinked = std::exchange(index.unlinked, remaining);

  // 3. Stamps of ids that are neither rows nor pending removals go. Counting,
  // only touched ids and those removed before can be such.
  const std::unordered_set<std::string_view> pending_removal(remaining.begin(), remaining.end());
  auto stale = [&](const std::string& id) { return !is_row(id) && !pending_removal.contains(id); };
  if (!counted) {
    std::erase_if(index.files, [&](const auto& item) { return stale(item.first); });
  } else {
    for (const auto* ids : {&*index.touched, &earlier_unlinked})
      for (const auto& id : *ids)
        if (stale(id)) index.files.erase(id);
  }

  // 4. The cache.
  {
    std::lock_guard held(render_lock_);
    const std::vector<std::string_view>& text =
        history::write_index_pieces(index, render_cache_, counted ? &*index.touched : nullptr);
    effects.rendered = ++renders_;
    if (counted) {
      g_counted_saves.fetch_add(1);
      if (g_save_checks.load()) {
        std::string whole;
        for (const auto piece : text) whole.append(piece);
        check_counted_save(index, whole);
      }
    }
    if (auto made = files::make_dirs(data_dir_); !made) {
      logging::warn(kTarget, "could not write history.json ({}); the entry files stand", made.error());
    } else if (auto written = write_atomic_pieces(data_dir_ / "history.json", text, 0600,
                                                  ReplacedFile::freed_in_background);
               !written) {
      logging::warn(kTarget, "could not write history.json ({}); the entry files stand", written.error());
    } else {
      effects.cache = cache_identity_of(data_dir_ / "history.json");
    }
  }

  // 5. Deletions, after the cache names them, so a crash between leaves them listed.
  for (const auto& id : remaining) {
    const fs::path path = unlinked_path(id);
    bool changed = false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
      if (auto stamp = index.files.find(id); stamp != index.files.end()) {
        changed = static_cast<std::uint64_t>(st.st_size) != stamp->second.len ||
                  modified_nanos(st) != stamp->second.modified;
      } else if (auto text = files::read_text(path)) {
        auto parsed = note::parse(*text);
        changed = parsed.header && parsed.header->pinned;
      }
    }
    if (changed) {
      logging::info(kTarget, "{} changed since it was removed; kept", path.string());
      continue;
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      logging::warn(kTarget, "cannot delete entry {}: {}; it will be tried again on the next save or launch", id,
                    files::describe(errno));
    else
      effects.deleted.push_back(path.filename().string());
  }

  settle_verified(index, caller_keeps, effects);
  return {};
}

// Tests only: what a counted save wrote must be what looking at every row
// would have written, and every row's file must carry its row's header.
void Store::check_counted_save(const history::HistoryIndex& index, const std::string& text) const {
  bool same = text == history::write_index(index);
  for (const auto& row : index.entries) {
    auto stamp = index.files.find(row.id);
    auto known = index.recorded_headers.find(row.id);
    static const std::vector<std::string> kNoLines;
    if (known == index.recorded_headers.end() || !known->second ||
        !header_matches(*known->second, row, stamp != index.files.end() ? stamp->second.other : kNoLines))
      same = false;
  }
  if (!same) {
    g_save_check_failures.fetch_add(1);
    logging::error(kTarget, "a save that looked at its changed rows alone differs from a full one");
  }
}

// An index taken with `load_for_change` and not changed goes back as the
// verified one. Only the holder of the store lock lends, so while it holds the
// lock a missing verified index is the one it has.
void Store::give_back(history::HistoryIndex&& index) {
  std::lock_guard held(verified_lock_);
  // A touched row would make it differ from its files and history.json.
  if (index.touched && !index.touched->empty()) return forget_verified();
  index.touched.reset();
  if (verified_.valid && !verified_.index) verified_.index = std::move(index);
}

// After a save: when the History folder now holds exactly one note file per
// row, each with the stamp the index gives it and the header built from its
// row, and history.json is the one just written, then a full load would answer
// this very index. It is kept as the verified index, so the next load lists
// nothing. Anything else (a row without its file, a removed file that was kept,
// a file this store does not know) leaves the next load to list the folder.
// After a counted save only the touched rows are looked at: the others and
// their files are as the last save left them, and the watch vouches for that.
void Store::settle_verified(history::HistoryIndex& index, bool caller_keeps, const SaveEffects& effects) {
  std::lock_guard held(verified_lock_);
  auto give_up = [&] {
    forget_verified();
    if (effects.cache) remember_cache_file(index);
  };
  if (!verified_.valid || !effects.cache || !effects.cache->present || !effects.headers_settled) return give_up();
  const bool counted = effects.counted;
  auto& listing = verified_.listing;
  for (const auto& written : effects.written) {
    const struct stat& st = written.metadata;
    if (written.name.empty() || !S_ISREG(st.st_mode) || st.st_nlink > 1) return give_up();
    // Counting, no claims are checked below: a file written must be the row's
    // own, or one no other row had.
    if (counted && written.name != written.earlier_name && listing.contains(written.name)) return give_up();
    listing.insert_or_assign(written.name, ListedFile{static_cast<std::uint64_t>(st.st_size), modified_nanos(st)});
  }
  for (const auto& name : effects.deleted) listing.erase(name);
  if (listing.size() != index.entries.size()) return give_up();

  auto one_line = [](std::string_view s) { return std::none_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n'; }); };
  auto stamp_usable = [&](const history::FileStamp& stamp) {
    return usable_name(stamp.name) && std::all_of(stamp.other.begin(), stamp.other.end(), [&](const auto& line) {
             return one_line(line) && line != "---";
           });
  };
  // Each listed file claimed by exactly one row, with the row's stamp.
  const std::uint64_t settling = ++verified_.settlings;
  for (const std::size_t at : effects.positions) {
    const auto& row = index.entries[at];
    const history::FileStamp* stamp = nullptr;
    if (!counted) {
      stamp = effects.row_stamps[at];
    } else if (auto found = index.files.find(row.id); found != index.files.end()) {
      stamp = &found->second;
    }
    if (!stamp || !usable_id(row.id) || !one_line(row.created_at) || !one_line(row.last_seen_at) ||
        !stamp_usable(*stamp))
      return give_up();
    auto on_disk = listing.find(stamp->name);
    if (on_disk == listing.end() || on_disk->second.len != stamp->len || on_disk->second.modified != stamp->modified ||
        (!counted && on_disk->second.claimed == settling))
      return give_up();
    on_disk->second.claimed = settling;
  }
  for (const auto& id : index.unlinked) {
    auto stamp = index.files.find(id);
    if (stamp != index.files.end() && (!stamp_usable(stamp->second) || listing.contains(stamp->second.name)))
      return give_up();
  }

  verified_.cache = *effects.cache;
  // Only removed entries leave ids behind that are not rows.
  history::HistoryIndex settled;
  const std::vector<history::HistoryEntryMeta>* rows = caller_keeps ? &index.entries : &settled.entries;
  std::unordered_set<std::string_view> row_ids;
  auto is_row = [&](std::string_view id) {
    if (row_ids.empty())
      for (const auto& row : *rows) row_ids.insert(row.id);
    return row_ids.contains(id);
  };
  // Counting, only touched ids can have stopped being rows.
  std::vector<std::string> gone;
  if (counted)
    for (const auto& id : *index.touched)
      if (std::none_of(effects.positions.begin(), effects.positions.end(),
                       [&](std::size_t at) { return index.entries[at].id == id; }))
        gone.push_back(id);
  if (caller_keeps) {
    settled.entries = index.entries;
    settled.unlinked = index.unlinked;
    settled.files = index.files;
    for (const auto& [id, header] : index.recorded_headers)
      if (is_row(id)) settled.recorded_headers.emplace_hint(settled.recorded_headers.end(), id, header);
  } else {
    settled = std::move(index);
    settled.pending_texts.clear();
    if (counted) {
      for (const auto& id : gone) settled.recorded_headers.erase(id);
    } else if (settled.recorded_headers.size() != settled.entries.size()) {
      std::erase_if(settled.recorded_headers, [&](const auto& item) { return !is_row(item.first); });
    }
  }
  settled.version = 2;
  settled.changed = false;
  settled.touched.reset();
  {
    // A full load names exactly the rows' files.
    std::lock_guard names_held(file_names_lock_);
    if (counted) {
      for (const auto& id : gone) file_names_.erase(id);
    } else if (file_names_.size() != settled.entries.size()) {
      std::erase_if(file_names_, [&](const auto& item) { return !is_row(item.first); });
    }
  }
  verified_.index = std::move(settled);
  verified_.saved = true;
  verified_.rendered = effects.rendered;
}

// ---- pad origin ----

void Store::read_origin() {
  std::optional<std::string> content = folder::read_in(folder_, "pad.origin");
  if (!content) {
    auto old = files::read_text(data_dir_ / "pad.origin");
    if (!old) return;
    if (folder::write_in(folder_, "pad.origin", text::trim(*old))) {
      std::error_code ignored;
      fs::remove(data_dir_ / "pad.origin", ignored);
    }
    content = std::move(*old);
  }
  const std::string_view id = text::trim(*content);
  if (!usable_id(id)) return;
  std::lock_guard held(origin_lock_);
  origin_ = std::string(id);
}

std::optional<std::string> Store::take_origin() {
  std::optional<std::string> taken;
  {
    std::lock_guard held(origin_lock_);
    taken.swap(origin_);
  }
  if (taken) folder::remove_in(folder_, "pad.origin");
  return taken;
}

std::optional<std::string> Store::origin() const {
  std::lock_guard held(origin_lock_);
  return origin_;
}

// ---- the pad ----

std::optional<std::string> Store::peek_pad(std::size_t limit) const {
  auto bytes = stored_file::read(folder_ / "pad.md", limit);
  if (!bytes) {
    if (bytes.error().code == ENOENT) return std::string();
    return std::nullopt;
  }
  if (!text::valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

std::expected<PadLoad, std::string> Store::load_pad() {
  const fs::path pad = folder_ / "pad.md";
  auto notice = [&] {
    std::lock_guard held(set_aside_lock_);
    return set_aside_;
  };
  auto first = files::read_text(pad);
  if (first) return PadLoad{std::move(*first), notice()};
  if (first.error().not_found()) return PadLoad{"", notice()};

  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  // Another writer may have replaced the pad since the unlocked read: look again
  // before moving anything aside.
  auto again = files::read_text(pad);
  if (again) return PadLoad{std::move(*again), notice()};
  if (again.error().not_found()) return PadLoad{"", notice()};
  const std::string read_error = again.error().description;

  // Never replace an earlier set-aside file: pick a name nothing holds yet, and
  // refuse the move if one appears meanwhile.
  std::vector<fs::path> targets{folder_ / "pad.md.bad"};
  const std::string stamp = clock::to_stamp(static_cast<std::int64_t>(clock::now_unix()));
  targets.push_back(folder_ / fmt::format("pad-{}.md.bad", stamp));
  for (int n = 2; n < 100; ++n) targets.push_back(folder_ / fmt::format("pad-{}-{}.md.bad", stamp, n));
  int code = EEXIST;
  fs::path moved_to;
  for (const auto& target : targets) {
    if (files::exists_no_follow(target)) continue;
    const auto moved = atomic::rename_no_replace(pad, target);
    if (moved) {
      code = 0;
      moved_to = target;
      break;
    }
    code = moved.error();
    if (code != EEXIST) break;
  }
  if (code != 0)
    return std::unexpected(
        fmt::format("cannot read the pad ({}), and cannot move it aside: {}", read_error, files::describe(code)));
  logging::warn(kTarget, "pad.md could not be read ({}); moved it to {} and started an empty pad", read_error,
                moved_to.string());
  std::lock_guard held(set_aside_lock_);
  set_aside_ = moved_to.string();
  return PadLoad{"", set_aside_};
}

std::expected<std::string, std::string> Store::read_pad() const {
  auto text = files::read_text(folder_ / "pad.md");
  if (text) return std::move(*text);
  if (text.error().not_found()) return std::string();
  return std::unexpected(fmt::format("cannot read the pad: {}", text.error().description));
}

std::expected<void, std::string> Store::write_pad(std::string_view content) {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  if (auto ready = notes_ready(); !ready) return ready;
  // Written, it would be too large to read back at the next start and be set aside.
  if (content.size() > files::kReadLimit)
    return std::unexpected(fmt::format("{}: it holds {} bytes, and {} MiB is the most a note may hold", kPadTooLarge,
                                       content.size(), files::kReadLimit >> 20));
  if (auto written = write_atomic(folder_ / "pad.md", content); !written) return written;
  logging::info(kTarget, "wrote pad ({} chars)", history::char_count(content));
  return {};
}

void Store::acknowledge_pad_set_aside() {
  std::lock_guard held(set_aside_lock_);
  set_aside_.reset();
}

// ---- commit and restore ----

namespace {
// A note's header needs room beside its text; a note past the read limit could
// never be read back, so History would lose the text it was given.
constexpr std::size_t kHeaderRoom = 64u << 10;

std::expected<void, std::string> fits_in_a_note(std::string_view text) {
  if (text.size() <= files::kReadLimit - kHeaderRoom) return {};
  return std::unexpected(fmt::format("The text is too large to keep in History: it holds {} bytes, and {} MiB is the "
                                     "most a note may hold",
                                     text.size(), files::kReadLimit >> 20));
}
}  // namespace

std::expected<std::optional<std::string>, std::string> Store::commit_pad(
    const history::RetentionLimit& limit, const std::vector<std::string>& recording_ids) {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  auto pad = read_pad();
  if (!pad) return std::unexpected(pad.error());
  return commit_locked(*pad, limit, recording_ids, nullptr, take_origin());
}

std::expected<std::optional<std::string>, std::string> Store::commit_text_with(
    std::string_view text_in, const history::RetentionLimit& limit, const std::vector<std::string>& recording_ids,
    const std::vector<std::string>& deferred_ids, bool take_pad_origin) {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  std::optional<std::string> origin;
  if (take_pad_origin) origin = take_origin();
  return commit_locked(text_in, limit, recording_ids, &deferred_ids, std::move(origin));
}

// The commit rule applied and saved; the caller holds the store lock.
std::expected<std::optional<std::string>, std::string> Store::commit_locked(
    std::string_view text, const history::RetentionLimit& limit, const std::vector<std::string>& recording_ids,
    const std::vector<std::string>* deferred_ids, std::optional<std::string> origin) {
  if (auto fits = fits_in_a_note(text); !fits) return std::unexpected(fits.error());
  auto index = load_for_change();
  if (!index) return std::unexpected(index.error());
  const std::string now = history::entry_time_now(*index);
  history::CommitInput input{text, now, now, limit, &recording_ids, nullptr, deferred_ids, std::move(origin)};
  auto outcome = history::commit_text(*this, *index, input);
  if (!outcome.entry_id()) {
    give_back(std::move(*index));  // nothing was committed, so nothing changed
    return std::optional<std::string>{};
  }
  if (auto saved = save_owned(std::move(*index)); !saved) return std::unexpected(saved.error());
  // The entry's id and how the text reached it; never the text itself.
  constexpr std::string_view kHow[] = {"unchanged", "added", "revived", "extended"};
  logging::info(kTarget, "History entry {} {} ({} chars)", outcome.id,
                kHow[static_cast<std::size_t>(outcome.kind)], history::char_count(text));
  return outcome.entry_id();
}

std::expected<std::string, std::string> Store::restore_entry_replacing(std::string_view id,
                                                                       const history::RetentionLimit& limit,
                                                                       const std::optional<PadText>& pad,
                                                                       const std::vector<std::string>& deferred_ids) {
  if (auto valid = validate_id(id); !valid) return std::unexpected(valid.error());
  const std::string entry(id);
  // An entry whose deletion the user deferred is gone as far as the page knows.
  if (std::find(deferred_ids.begin(), deferred_ids.end(), entry) != deferred_ids.end())
    return std::unexpected(fmt::format("no history entry {}", id));
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  auto index = load_for_change();
  if (!index) return std::unexpected(index.error());
  auto gone = [&] { return fmt::format("the text for history entry {} is no longer on disk", id); };
  if (!index->find(id)) return std::unexpected(fmt::format("no history entry {}", id));
  {
    auto text = read_entry(id);
    if (!text) return std::unexpected(text.error());
    if (!*text) return std::unexpected(gone());
  }
  std::string pad_text;
  std::vector<std::string> recordings;
  if (pad) {
    pad_text = pad->text;
    recordings = pad->recording_ids;
  } else {
    auto read = read_pad();
    if (!read) return std::unexpected(read.error());
    pad_text = std::move(*read);
  }
  if (auto fits = fits_in_a_note(pad_text); !fits) return std::unexpected(fits.error());
  auto origin = take_origin();
  if (origin && *origin == entry) origin.reset();
  const std::string now = history::entry_time_now(*index);
  const std::vector<std::string> kept{entry};
  history::CommitInput input{pad_text, now, now, limit, &recordings, &kept, &deferred_ids, std::move(origin)};
  auto outcome = history::commit_text(*this, *index, input);
  if (outcome.entry_id()) {
    if (auto saved = save_owned(std::move(*index)); !saved) return std::unexpected(saved.error());
    index = load_index();
    if (!index) return std::unexpected(index.error());
  }
  if (!index->find(id)) return std::unexpected(fmt::format("no history entry {}", id));
  auto text = read_entry(id);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::unexpected(gone());
  if (auto written = write_note(folder_ / "pad.md", **text); !written) return std::unexpected(written.error());
  {
    std::lock_guard held(origin_lock_);
    origin_ = entry;
  }
  (void)folder::write_in(folder_, "pad.origin", entry);
  return std::move(**text);
}

// ---- History entries ----

std::expected<std::vector<history::HistoryEntryMeta>, std::string> Store::try_list_entries() {
  if (auto rows = verified_rows()) return std::move(*rows);
  auto first = load_index();
  if (!first) return std::unexpected(first.error());
  const bool unread = std::any_of(first->entries.begin(), first->entries.end(), [](const auto& r) { return r.unread; });
  if (!first->changed && !unread) return std::move(first->entries);

  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  auto index = load_index();
  if (!index) return std::unexpected(index.error());
  std::size_t filled = 0;
  for (auto& row : index->entries) {
    if (!row.unread) continue;
    auto text = read_entry(row.id);
    if (text && *text) {
      fill_from_text(row, **text);
      row.unread = false;
      ++filled;
    }
  }
  if (filled > 0 || index->changed) {
    if (auto saved = save_index(*index); !saved)
      logging::warn(kTarget, "could not save the history rows read again: {}", saved.error());
    else if (filled > 0)
      logging::info(kTarget, "read {} history entries a rebuild could not", filled);
  }
  return std::move(index->entries);
}

std::expected<void, std::string> Store::set_entry_label(std::string_view id, const std::optional<std::string>& label) {
  if (auto valid = validate_id(id); !valid) return valid;
  std::optional<std::string> trimmed;
  if (label) {
    const std::string_view t = text::trim(*label);
    if (!t.empty()) trimmed = std::string(t);
  }
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  auto index = load_for_change();
  if (!index) return std::unexpected(index.error());
  auto* row = index->find(id);
  if (!row) return std::unexpected(fmt::format("no history entry {}", id));
  row->label = std::move(trimmed);
  index->touch(id);
  return save_owned(std::move(*index));
}

std::expected<void, std::string> Store::set_entry_pinned(std::string_view id, bool pinned) {
  if (auto valid = validate_id(id); !valid) return valid;
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  auto index = load_for_change();
  if (!index) return std::unexpected(index.error());
  auto* row = index->find(id);
  if (!row) return std::unexpected(fmt::format("no history entry {}", id));
  row->pinned = pinned;
  index->touch(id);
  return save_owned(std::move(*index));
}

std::expected<void, std::string> Store::delete_entry(std::string_view id) {
  if (auto valid = validate_id(id); !valid) return valid;
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  auto index = load_for_change();
  if (!index) return std::unexpected(index.error());
  if (!index->find(id)) return std::unexpected(fmt::format("no history entry {}", id));
  history::unlink(*index, {std::string(id)});
  return save_owned(std::move(*index));
}

std::expected<std::size_t, std::string> Store::clear_history_entries(const std::vector<std::string>& ids) {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  auto index = load_for_change();
  if (!index) return std::unexpected(index.error());
  const std::size_t removed = history::clear_ids(*index, ids);
  if (auto saved = save_owned(std::move(*index)); !saved) return std::unexpected(saved.error());
  return removed;
}

std::expected<void, std::string> Store::clear_history() {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  auto index = load_for_change();
  if (!index) return std::unexpected(index.error());
  std::vector<std::string> all;
  for (const auto& row : index->entries) all.push_back(row.id);
  history::unlink(*index, all);
  return save_owned(std::move(*index));
}

// ---- History limits ----

std::expected<void, std::string> Store::set_history_limits(const history::RetentionLimit& limit) {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  return folder::set_history(folder_, limit);
}

void Store::adopt_history_limits(const std::optional<history::RetentionLimit>& limit) {
  folder::Read r = folder::read(folder_);
  std::expected<void, std::string> written;
  if (r.kind == folder::Read::Kind::Missing) {
    folder::FolderFile file;
    if (limit) file.history = folder::HistoryLimits{limit->count, limit->keep_days, limit->forever, limit->off, {}};
    written = folder::write(folder_, file);
  } else if (r.kind == folder::Read::Kind::Found && !r.file.history && limit) {
    written = folder::set_history(folder_, *limit);
  }
  if (!written) logging::warn(kTarget, "notes: could not record the folder's History limits: {}", written.error());
}

std::expected<std::size_t, std::string> Store::apply_retention_now(const history::RetentionLimit& limit) {
  auto guard = lock();
  if (!guard) return std::unexpected(guard.error());
  auto index = load_for_change();
  if (!index) return std::unexpected(index.error());
  const auto doomed = retention_doomed(*index, limit, now_rfc3339(), {});
  if (doomed.empty()) {
    give_back(std::move(*index));
    return 0;
  }
  history::unlink(*index, doomed);
  if (auto saved = save_owned(std::move(*index)); !saved) return std::unexpected(saved.error());
  logging::info(kTarget, "history retention: removed {} entr{} ({})", doomed.size(), doomed.size() == 1 ? "y" : "ies",
                history::describe(limit));
  return doomed.size();
}

std::size_t Store::preview_retention_excluding(const history::RetentionLimit& limit,
                                               const std::vector<std::string>& excluded) {
  auto index = load_index();
  if (!index) return 0;
  std::erase_if(index->entries, [&](const history::HistoryEntryMeta& row) {
    return std::find(excluded.begin(), excluded.end(), row.id) != excluded.end();
  });
  return retention_doomed(*index, limit, now_rfc3339(), {}).size();
}

}  // namespace store
