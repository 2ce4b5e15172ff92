// Rebuilding the History index from the note files, reusing the cached row of
// every file whose length and modification time match its stamp.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include <fmt/format.h>

#include "base/stored_file.h"
#include "platform/log.h"
#include "store/clock.h"
#include "store/files.h"
#include "store/ids.h"
#include "store/order.h"
#include "store/store.h"
#include "store/text.h"

namespace store {
namespace {

constexpr std::string_view kTarget = "murrelet_lib::store";
// history.json holds a row per entry; even a huge History stays far below this.
constexpr std::size_t kIndexLimit = 256u << 20;
// Counts attempts for the whole process: it goes up before the read, so a file that fails to open
// is counted too.
std::atomic<std::uint64_t> g_note_reads{0};
std::atomic<std::uint64_t> g_folder_listings{0};

using history::HistoryEntryMeta;
using history::HistoryIndex;

// A file whose stamp matched the cache. Its row and its other header lines come from there, and
// the file is not opened.
struct Indexed {
  HistoryEntryMeta row;
  std::vector<std::string> other;
};
// A file that was read and has a header block.
struct Parsed {
  note::Header header;
  std::string body;
};
// A file that was read but has no header, so its row needs times from the cache or the file
// itself.
struct Plain {
  std::string text;
};
// A file that is listed but whose text could not be read.
struct Unreadable {};
using Found = std::variant<Indexed, Parsed, Plain, Unreadable>;

// One listed note file on its way through a load: first its name and stamp, then what was found
// for it.
struct Seen {
  struct stat metadata;
  Found found;
  unsigned __int128 modified = 0;
  std::string name;
  std::uint64_t len = 0;
};

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// The cache is outside input: ids, names and times that could escape the
// history folder or break a header line are treated as absent.
void sanitise(HistoryIndex& cache) {
  std::erase_if(cache.entries, [](const HistoryEntryMeta& row) {
    return !usable_id(row.id) || has_line_break(row.created_at) || has_line_break(row.last_seen_at);
  });
  std::erase_if(cache.unlinked, [](const std::string& id) { return !usable_id(id); });
  // One bad line drops the whole stamp. The file then matches nothing by name and is read again,
  // which costs time but loses no note.
  std::erase_if(cache.files, [](const auto& item) {
    if (!usable_id(item.first) || !usable_name(item.second.name)) return true;
    return std::any_of(item.second.other.begin(), item.second.other.end(),
                       [](const std::string& line) { return has_line_break(line) || line == "---"; });
  });
}

// 32-bit FNV-1a over the bytes of the name, so the same name gives the same id at every load. The
// loop must take unsigned chars, or bytes above 127 would be sign-extended and change the hash.
// The id has eight hex digits, padded with zeros.
std::string fnv_id(std::string_view name) {
  std::uint32_t hash = 0x811c9dc5u;
  for (unsigned char c : name) {
    hash ^= c;
    hash *= 0x01000193u;
  }
  return fmt::format("note-{:08x}", hash);
}

// Cuts the last three bytes, so "a.md" gives "a".
std::string stem_of(std::string_view name) { return std::string(name.substr(0, name.size() - 3)); }

// Whether the cache recorded this id under exactly this file name; an id without a stamp gives
// false.
bool names_file(const HistoryIndex& cache, const std::string& id, std::string_view name) {
  auto it = cache.files.find(id);
  return it != cache.files.end() && it->second.name == name;
}

// Lookups into the cache by file name and by id, built once per load so that
// loading stays linear in the number of note files.
struct CacheLookup {
  std::unordered_map<std::string, std::string> id_by_name;       // first id in id order
  std::unordered_map<std::string, const HistoryEntryMeta*> rows;  // first row with the id
  std::unordered_set<std::string> unlinked;

  // `rows` points into `cache.entries`, so the cache must outlive the lookup and its entries must
  // not be added to, erased or reordered meanwhile. emplace keeps the first of several equal keys.
  explicit CacheLookup(const HistoryIndex& cache) {
    id_by_name.reserve(cache.files.size());
    for (const auto& [id, stamp] : cache.files) id_by_name.emplace(stamp.name, id);
    rows.reserve(cache.entries.size());
    for (const auto& row : cache.entries) rows.emplace(row.id, &row);
    unlinked.insert(cache.unlinked.begin(), cache.unlinked.end());
  }
  std::optional<std::string> id_named(const std::string& name) const {
    auto it = id_by_name.find(name);
    if (it == id_by_name.end()) return std::nullopt;
    return it->second;
  }
  const HistoryEntryMeta* row(const std::string& id) const {
    auto it = rows.find(id);
    return it == rows.end() ? nullptr : it->second;
  }
};

}  // namespace

std::uint64_t note_file_reads() { return g_note_reads.load(); }
std::uint64_t history_folder_listings() { return g_folder_listings.load(); }

// Gives every listed file an id no other listed file has: first the ids the
// cache knew unchanged files by, then header ids by claim order, then names.
static std::vector<std::string> assign_ids(const std::vector<Seen>& seen, const HistoryIndex& cache,
                                           const CacheLookup& lookup) {
  // Each id goes in as it is given out. Whether the insert succeeded tells if the file got the id
  // or came too late.
  std::set<std::string> taken;
  std::vector<std::optional<std::string>> ids(seen.size());

  // Unchanged files go first, so a new copy with the same header id cannot take the id away from
  // its original.
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (const auto* indexed = std::get_if<Indexed>(&seen[i].found)) {
      if (taken.insert(indexed->row.id).second) ids[i] = indexed->row.id;
    }
  }

  using Key = std::tuple<bool, bool, std::int64_t, std::size_t, std::string>;
  std::vector<std::pair<Key, std::size_t>> candidates;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const auto* parsed = std::get_if<Parsed>(&seen[i].found);
    if (ids[i] || !parsed || !usable_id(parsed->header.id)) continue;
    const std::string& id = parsed->header.id;
    // The smallest key wins and false sorts before true, hence the negated tests. First comes the
    // file the cache knows by this id, then the one named after it, then the earliest creation
    // time, the shortest name and the name itself. With id "x" and no stamp, "x.md" beats "x
    // copy.md"; if the stamp names "x copy.md", that one wins. A creation time that cannot be read
    // sorts last.
    Key key{!names_file(cache, id, seen[i].name), stem_of(seen[i].name) != id,
            clock::from_rfc3339(parsed->header.created).value_or(std::numeric_limits<std::int64_t>::max()),
            seen[i].name.size(), seen[i].name};
    candidates.emplace_back(std::move(key), i);
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // A file that loses its header id stays without one here and gets one from its name below.
  for (const auto& [key, i] : candidates) {
    const std::string& id = std::get<Parsed>(seen[i].found).header.id;
    if (taken.insert(id).second) ids[i] = id;
  }

  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (ids[i]) continue;
    const std::string& name = seen[i].name;
    // A file that changed but kept its name stays the same entry, even if it has no header or
    // cannot be read.
    if (auto known = lookup.id_named(name); known && !taken.contains(*known)) {
      ids[i] = *known;
    } else if (std::string stem = stem_of(name); usable_id(stem) && created_from_id(stem) && !taken.contains(stem) &&
                                                 (!cache.files.contains(stem) || names_file(cache, stem, name))) {
      // The stem is used only if it is an id that yields a creation time, is still free, and is
      // not recorded in the cache for another file.
      ids[i] = stem;
    } else {
      const std::string base = fnv_id(name);
      std::string id = base;
      // Two names with one hash are told apart by a suffix: the second gets "-2", the third "-3".
      // Files come sorted by name, so the order is repeatable.
      for (std::uint64_t n = 2; taken.contains(id); ++n) id = fmt::format("{}-{}", base, n);
      ids[i] = id;
    }
    taken.insert(*ids[i]);
  }

  // The last pass filled every gap, so each optional holds a value here.
  std::vector<std::string> out;
  out.reserve(ids.size());
  for (auto& id : ids) out.push_back(std::move(*id));
  return out;
}

namespace {
std::int64_t nanos(const struct timespec& t) { return t.tv_sec * 1'000'000'000LL + t.tv_nsec; }
}  // namespace

// A missing file is a known state and gives the default identity, which can match an earlier
// missing file. Nothing comes back only when the state cannot be told.
std::optional<Store::CacheIdentity> Store::cache_identity_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return CacheIdentity{};
    return std::nullopt;
  }
  // The change time is included because a program can set the modification time back, but doing so
  // moves the change time.
  return CacheIdentity{true, st.st_dev, st.st_ino, st.st_size, nanos(st.st_mtim), nanos(st.st_ctim)};
}

// `parse_error` is filled only when the text was read but is not a valid index; the caller uses
// that to choose its warning. `identity` keeps its default if the file could not be opened.
std::expected<HistoryIndex, files::ReadError> Store::read_cache_file(std::string& parse_error,
                                                                      CacheIdentity& identity) const {
  const fs::path path = data_dir_ / "history.json";
  identity = CacheIdentity{};
  const int fd = stored_file::open_regular(path);
  if (fd < 0) {
    // errno is saved before anything else can overwrite it, as close may do on the later paths.
    const int code = errno;
    return std::unexpected(files::ReadError{code, code == EINVAL ? "not a regular file" : files::describe(code)});
  }
  auto too_large = [&] {
    return files::ReadError{EFBIG, fmt::format("{} is larger than {} bytes", path.string(), kIndexLimit)};
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int code = errno;
    ::close(fd);
    return std::unexpected(files::ReadError{code, files::describe(code)});
  }
  const std::int64_t mtime = nanos(st.st_mtim);
  const std::int64_t ctime = nanos(st.st_ctim);
  // Taken from the open descriptor, so it describes the file being read even if the path is
  // replaced meanwhile.
  identity = CacheIdentity{true, st.st_dev, st.st_ino, st.st_size, mtime, ctime};
  {
    std::lock_guard held(cache_file_lock_);
    const CacheFile& c = cache_file_;
    // With all five values equal, the index parsed earlier is returned as a copy and the file is
    // not read.
    if (c.index && c.device == st.st_dev && c.inode == st.st_ino && c.size == st.st_size && c.mtime_ns == mtime &&
        c.ctime_ns == ctime) {
      ::close(fd);
      return *c.index;
    }
  }
  if (static_cast<std::uintmax_t>(st.st_size) > kIndexLimit) {
    ::close(fd);
    return std::unexpected(too_large());
  }
  std::string text;
  text.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  for (;;) {
    // Checked again while reading, since the file may have grown after its size was taken.
    if (got > kIndexLimit) {
      ::close(fd);
      return std::unexpected(too_large());
    }
    // A full buffer must grow before the next read: asking for zero bytes would return 0 and look
    // like the end of the file.
    if (got == text.size()) text.resize(text.size() + 65536);
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      return std::unexpected(files::ReadError{code, files::describe(code)});
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text.resize(got);
  // Leaves `parse_error` empty, so the caller reports this as a failed read and not as an
  // unparsable index.
  if (!text::valid_utf8(text)) return std::unexpected(files::ReadError{EILSEQ, files::describe(EILSEQ)});
  auto parsed = history::read_index(text);
  if (!parsed) {
    parse_error = parsed.error();
    return std::unexpected(files::ReadError{EINVAL, parse_error});
  }
  // The lock was not held while reading and parsing. The index is kept under the stamp taken
  // before the read, so it is not filed under a newer one.
  std::lock_guard held(cache_file_lock_);
  cache_file_ = CacheFile{st.st_dev, st.st_ino, st.st_size, mtime, ctime,
                          std::make_shared<const HistoryIndex>(*parsed)};
  return std::move(*parsed);
}

// Keeps `index` as the parsed content of history.json under the file's present stamp, so the file
// must already hold this index when this is called.
void Store::remember_cache_file(const HistoryIndex& index) const {
  struct stat st {};
  if (::stat((data_dir_ / "history.json").c_str(), &st) != 0) return;
  // Just these four fields are copied. Marks that belong to one load, such as `changed` or
  // `touched`, must not come back from a later cache read.
  HistoryIndex written;
  written.version = index.version;
  written.entries = index.entries;
  written.unlinked = index.unlinked;
  written.files = index.files;
  std::lock_guard held(cache_file_lock_);
  cache_file_ = CacheFile{st.st_dev, st.st_ino, st.st_size,
                          st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec,
                          st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec,
                          std::make_shared<const HistoryIndex>(std::move(written))};
}

// ---- the verified index ----

void Store::forget_verified() const {
  // Called with `verified_lock_` held.
  verified_.valid = false;
  verified_.saved = false;
  verified_.index.reset();
  verified_.listing.clear();
}

// Whether nothing a full load looks at changed since the verified index was
// made: no note file appeared, went or changed its stamp, the History folder
// is still the watched one and history.json is still the one the index matches.
bool Store::verified_still_current() const {
  std::vector<std::string> names;
  const bool told = watch_.take_events(names);
  // Null stands for a watch that cannot say which files changed.
  drop_kept_texts(told ? &names : nullptr);
  if (!told) return false;
  // One file can have several events; one look at it is enough.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  const fs::path dir = history_dir();
  for (const auto& name : names) {
    if (!note_file_name(name)) continue;  // temporary siblings and other files are never listed
    struct stat st {};
    const bool listed_now =
        ::fstatat(AT_FDCWD, (dir / name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    auto known = verified_.listing.find(name);
    // A name that is not in the listing matters only if it is a note file now. One that came and
    // went again changes nothing.
    if (known == verified_.listing.end()) {
      if (listed_now) return false;
      continue;
    }
    // A change that kept the stamp would not be seen by a full load either.
    if (!listed_now || st.st_nlink > 1 || static_cast<std::uint64_t>(st.st_size) != known->second.len ||
        modified_nanos(st) != known->second.modified)
      return false;
  }
  // If the folder was replaced under the same path, the watch is still on the old one and its
  // silence proves nothing.
  struct stat folder {};
  if (::stat(dir.c_str(), &folder) != 0 || folder.st_dev != watch_.device() || folder.st_ino != watch_.inode())
    return false;
  const auto cache = cache_identity_of(data_dir_ / "history.json");
  return cache && *cache == verified_.cache;
}

// Without `lend` the caller gets a copy. With it the index is moved out and `valid` stays true, so
// later calls find no index and do a full load until one is stored again.
std::optional<HistoryIndex> Store::verified_index(bool lend) const {
  std::lock_guard held(verified_lock_);
  if (!verified_.valid || !verified_.index) return std::nullopt;
  if (!verified_still_current()) {
    forget_verified();
    return std::nullopt;
  }
  if (!lend) return *verified_.index;
  std::optional<HistoryIndex> out = std::move(verified_.index);
  // A moved-from optional still counts as holding a value, so it has to be emptied by hand.
  verified_.index.reset();
  // An index a save made is lent with its changes counted from here on.
  if (verified_.saved) out->touched.emplace();
  return out;
}

std::optional<std::vector<HistoryEntryMeta>> Store::verified_rows() const {
  std::lock_guard held(verified_lock_);
  if (!verified_.valid || !verified_.index) return std::nullopt;
  if (!verified_still_current()) {
    forget_verified();
    return std::nullopt;
  }
  const auto& rows = verified_.index->entries;
  // An index with pending changes or rows still unread is not handed out as a plain list of rows.
  if (verified_.index->changed || std::any_of(rows.begin(), rows.end(), [](const auto& r) { return r.unread; }))
    return std::nullopt;
  return rows;
}

std::expected<HistoryIndex, std::string> Store::load_index() const {
  if (auto known = verified_index(false)) return std::move(*known);
  return load_index_impl();
}

// Borrows the verified index instead of copying it, so the caller owns the one it changes.
std::expected<HistoryIndex, std::string> Store::load_for_change() {
  if (auto known = verified_index(true)) return std::move(*known);
  return load_index_impl();
}

std::expected<HistoryIndex, std::string> Store::load_index_impl() const {
  // Held for the whole load, so that the listing kept below is the one this load made.
  std::lock_guard verified_held(verified_lock_);
  // Done first, so that a load that returns early with an error leaves no older index marked as
  // verified.
  forget_verified();
  // The watch goes first: a change made after this point is reported, so the
  // index this load makes can be trusted until an event says otherwise.
  {
    std::vector<std::string> earlier;  // changes this load sees for itself
    // Runs if there was no watch or it lost track. What changed before is then unknown, so the
    // kept texts are dropped and a new watch starts.
    if (!watch_.active() || !watch_.take_events(earlier)) {
      drop_kept_texts(nullptr);
      watch_.start(history_dir());
    } else {
      drop_kept_texts(&earlier);
    }
  }
  // Starts as the state of the watch and can only turn false below. The load still succeeds then,
  // but its result is not kept as verified.
  bool verifiable = watch_.active();

  // 1. The cache.
  HistoryIndex cache;
  std::string parse_error;
  CacheIdentity cache_identity;
  if (auto read = read_cache_file(parse_error, cache_identity)) {
    cache = std::move(*read);
  } else if (!parse_error.empty()) {
    verifiable = false;  // warned about at every load until it is rewritten
    logging::warn(kTarget, "history.json is unparsable ({}); reading the entry files", parse_error);
  } else if (!read.error().not_found()) {
    verifiable = false;
    logging::warn(kTarget, "history.json could not be read ({}); reading the entry files", read.error().description);
  }
  // Must come before the lookup is built, since erasing entries would move the rows it points to.
  sanitise(cache);
  const CacheLookup lookup(cache);

  // 2. The listing.
  const fs::path dir = history_dir();
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) {
    const int code = errno;
    // Tells a missing main folder, which is an error, from a missing History folder, which is an
    // empty History.
    if (!files::is_dir(folder_))
      return std::unexpected(fmt::format("Your murrelet folder is not there: {}", text::lossy(folder_.string())));
    if (code == ENOENT) {
      HistoryIndex empty;
      // Rows in the cache without a folder behind them make this a change.
      empty.changed = !cache.entries.empty();
      return empty;
    }
    return std::unexpected(fmt::format("cannot read {}: {}", dir.string(), files::describe(code)));
  }
  {
    struct stat opened {};
    // The folder just opened must be the watched one, or later events would be about another
    // folder.
    if (::fstat(dir_fd, &opened) != 0 || opened.st_dev != watch_.device() || opened.st_ino != watch_.inode())
      verifiable = false;
  }
  g_folder_listings.fetch_add(1);
  // On success the stream owns the descriptor and closedir closes it; on failure it must be closed
  // here.
  DIR* listing = ::fdopendir(dir_fd);
  if (!listing) {
    const int code = errno;
    ::close(dir_fd);
    return std::unexpected(fmt::format("cannot read {}: {}", dir.string(), files::describe(code)));
  }

  // 3. Note files only, by name.
  std::vector<Seen> seen;
  while (const dirent* entry = ::readdir(listing)) {
    auto file = note_file_filter(dir_fd, entry->d_name);
    if (!file) continue;
    Seen s;
    s.metadata = file->metadata;
    s.name = std::move(file->name);
    // A file with another link can be changed through it without an event here.
    if (s.metadata.st_nlink > 1) verifiable = false;
    // 4. The stamp.
    s.len = static_cast<std::uint64_t>(s.metadata.st_size);
    s.modified = modified_nanos(s.metadata);
    seen.push_back(std::move(s));
  }
  ::closedir(listing);
  // readdir gives no fixed order. Sorting makes the ids handed out below the same from run to run.
  std::stable_sort(seen.begin(), seen.end(), [](const Seen& a, const Seen& b) { return a.name < b.name; });

  // 5. Unchanged files come from the cache; the rest are read.
  bool all_unchanged = true;
  for (auto& s : seen) {
    if (auto id = lookup.id_named(s.name)) {
      const auto& stamp = cache.files.at(*id);
      const HistoryEntryMeta* row = lookup.row(*id);
      // A matching stamp alone is not enough: an id waiting for removal can have a stamp but no
      // row, and its file is then read.
      if (stamp.len == s.len && stamp.modified == s.modified && row) {
        s.found = Indexed{*row, stamp.other};
        continue;
      }
    }
    all_unchanged = false;
    g_note_reads.fetch_add(1);
    auto text = files::read_text(dir / s.name);
    if (!text) {
      logging::warn(kTarget, "could not read {} ({}); listed until it can be", s.name, text.error().description);
      s.found = Unreadable{};
      continue;
    }
    auto parsed = note::parse(*text);
    if (parsed.header)
      s.found = Parsed{normalized(std::move(*parsed.header)), std::move(parsed.body)};
    else
      s.found = Plain{std::move(parsed.body)};
  }

  // 7-9. Ids.
  const std::vector<std::string> ids = assign_ids(seen, cache, lookup);

  // 10. Rows and recorded headers.
  HistoryIndex index;
  std::map<std::string, std::string> names;
  std::vector<HistoryEntryMeta> rows;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const Seen& s = seen[i];
    const std::string& id = ids[i];
    const HistoryEntryMeta* cached_row = lookup.row(id);
    // The entry was removed from the index but a file with its id is still there.
    const bool pending_removal = lookup.unlinked.contains(id) && !cached_row;
    if (pending_removal) {
      auto stamp = cache.files.find(id);
      if (stamp != cache.files.end() && stamp->second.name == s.name) {
        // The recorded file, if untouched, stays hidden. If its length or time differs, someone
        // has written to it since, and it is listed again.
        if (stamp->second.len == s.len && stamp->second.modified == s.modified) continue;
      } else {
        const auto* parsed = std::get_if<Parsed>(&s.found);
        // Under another name, or with no stamp, a file brings the entry back only if its header
        // says it is pinned.
        if (!parsed || !parsed->header.pinned) continue;
      }
    }

    std::vector<std::string> cached_other;
    // Other header lines are taken over only for the same file name, so they do not move to
    // another file that got this id.
    if (names_file(cache, id, s.name)) cached_other = cache.files.at(id).other;

    HistoryEntryMeta row;
    std::optional<note::Header> recorded;
    if (const auto* indexed = std::get_if<Indexed>(&s.found)) {
      row = indexed->row;
      row.id = id;
      recorded = header_of(row, indexed->other);
    } else if (const auto* parsed = std::get_if<Parsed>(&s.found)) {
      // Times the header does not give in a form we can read (another tool's
      // block may have none) come from the file, as for a note without one.
      const auto& h = parsed->header;
      const HistoryEntryMeta from_file = row_from_file(id, s.metadata);
      const bool created_read = clock::from_rfc3339(h.created).has_value();
      row.id = id;
      row.created_at = created_read ? h.created : from_file.created_at;
      // The seen time falls back to the header's creation time, and to the file's time only if
      // that cannot be read either.
      if (clock::from_rfc3339(h.seen))
        row.last_seen_at = h.seen;
      else
        row.last_seen_at = created_read ? h.created : from_file.last_seen_at;
      row.pinned = h.pinned;
      row.dictated = h.dictated;
      row.label = h.label;
      fill_from_text(row, parsed->body);
      recorded = header_of(row, h.other);
    } else if (const auto* plain = std::get_if<Plain>(&s.found)) {
      // The cached row supplies what a text without a header cannot tell; without one, the file's
      // metadata does.
      row = cached_row ? *cached_row : row_from_file(id, s.metadata);
      row.id = id;
      fill_from_text(row, plain->text);
      // The copied row may carry the mark from an earlier failed read, and the text has been read
      // now.
      row.unread = false;
      recorded = header_of(row, cached_other);
    } else {
      // The entry stays in the list with its cached row. Only a file without one is marked
      // `unread`, as nothing is known of its text.
      index.not_read.insert(id);
      if (cached_row) {
        row = *cached_row;
      } else {
        row = row_from_file(id, s.metadata);
        row.unread = true;
      }
      row.id = id;
      recorded = header_of(row, cached_other);
    }

    if (history::left_to_its_owner(s.metadata.st_mode, s.metadata.st_nlink)) index.shared_files.insert(id);
    names[id] = s.name;
    index.files[id] = history::FileStamp{s.name, s.len, s.modified,
                                         recorded ? recorded->other : std::vector<std::string>{}};
    // Moves `recorded` away, so the stamp above must copy its other lines first.
    index.recorded_headers[id] = std::move(recorded);
    rows.push_back(std::move(row));
  }

  // 11. Display order.
  index.entries = display_order(std::move(rows), cache.entries);

  // 12. Finish.
  index.unlinked = cache.unlinked;
  // Covers removed files skipped above and those not listed at all. Without the stamp, the next
  // load could not tell that such a file is unchanged.
  for (const auto& id : cache.unlinked) {
    if (names.contains(id)) continue;
    if (auto stamp = cache.files.find(id); stamp != cache.files.end()) index.files.emplace(id, stamp->second);
  }
  set_file_names(std::move(names));
  // The count catches what stamps cannot: if one of five cached files is deleted, the other four
  // are unchanged but 4 differs from 5.
  index.changed = !(all_unchanged && index.entries.size() == cache.entries.size());

  if (verifiable) {
    verified_.listing.reserve(seen.size());
    // Holds all listed files, also those skipped as removed, so that a later event for one of them
    // finds a stamp to compare with.
    for (const Seen& s : seen) verified_.listing.emplace(s.name, ListedFile{s.len, s.modified});
    verified_.cache = cache_identity;
    // A copy, so the caller can change the index it gets without touching the verified one.
    verified_.index = index;
    verified_.valid = true;
  }
  return index;
}

}  // namespace store
