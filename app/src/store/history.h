#pragma once
// The History index: its rows, the stamps of the note files, the removed ids
// whose files are still to go, and the in-memory parts that live from one load
// to the following save. Also the text measures of a row, the commit rule and
// the retention selection, which all work on a loaded index.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "store/note.h"

namespace settings { struct Settings; }

namespace store {
class Store;
}

namespace store::history {

struct HistoryEntryMeta {
  std::string id;
  std::string created_at;
  std::string last_seen_at;
  std::uint32_t words = 0;
  std::uint32_t chars = 0;
  bool pinned = false;
  std::string preview;
  bool dictated = false;
  std::optional<std::string> label;
  bool unread = false;

  bool operator==(const HistoryEntryMeta&) const = default;
};

struct FileStamp {
  std::string name;
  std::uint64_t len = 0;
  unsigned __int128 modified = 0;
  std::vector<std::string> other;

  bool operator==(const FileStamp&) const = default;
};

struct HistoryIndex {
  std::uint32_t version = 2;
  std::vector<HistoryEntryMeta> entries;
  std::vector<std::string> unlinked;
  std::map<std::string, FileStamp> files;  // ordered by id, byte-wise
  // In memory only.
  std::map<std::string, std::string> pending_texts;
  // Each row's header as loaded (or last written): a save writes a note file
  // only for a row whose header now differs from it, or that has a pending
  // text, and then changes only the keys that differ. Reading a folder thus
  // never writes a note, whatever its file says or leaves out.
  std::map<std::string, std::optional<note::Header>> recorded_headers;
  // Rows whose note file the last load could not read (its cached row stands in),
  // and rows whose file it found read-only or with a second name: retention
  // leaves both alone.
  std::set<std::string> not_read;
  std::set<std::string> shared_files;
  bool changed = false;
  // While the store lends out the index it last saved: the ids of the rows
  // added, changed, moved or removed since, so that saving it again looks at
  // those rows alone. Absent when nobody keeps count (every index a load
  // builds, and one with too many changes to be worth counting): a save then
  // looks at every row. Whatever changes a row calls `touch` with its id.
  std::optional<std::vector<std::string>> touched;

  HistoryEntryMeta* find(std::string_view id);
  const HistoryEntryMeta* find(std::string_view id) const;
  std::optional<std::string> id_named(std::string_view file_name) const;
  void set_text(const std::string& id, std::string_view text);
  void touch(std::string_view id);
  // Whether `id` is named in `touched` (false when nobody keeps count).
  bool was_touched(std::string_view id) const;
};

// Text measures of a row.
std::uint32_t word_count(std::string_view text);
std::uint32_t char_count(std::string_view text);
std::string preview_of(std::string_view text);
// A digest of a text: equal texts have equal digests, so unequal digests tell
// two texts apart without comparing them (equal ones still must be compared).
std::uint64_t text_digest(std::string_view text);

// history.json.
std::expected<HistoryIndex, std::string> read_index(std::string_view text);
std::string write_index(const HistoryIndex& index);
// The text of the last write, with where each row's and stamp's text lies in
// it, in the order written, so that writing an index again renders only what
// changed and copies the rest. Between two saves few rows move, so each row is
// looked for where it was, not by id. The output is the same text as without it.
// A write that renders only touched rows does not even copy the rest: its text
// is a list of pieces, stretches of the earlier texts' buffers and of a new one
// with what it rendered, until the pieces are many and are joined once.
struct RenderCache {
  template <typename Value>
  struct Entry {
    // Held apart, so that carrying thousands of entries over to the next write
    // moves a pointer each rather than every string of a row.
    struct Held {
      std::string id;
      Value value;
    };
    std::unique_ptr<const Held> held;
    std::uint64_t id_hash = 0;
    std::size_t offset = 0;  // of its text in the whole text
    std::size_t length = 0;
    bool taken = false;  // moved on to the next write

    static Entry of(const std::string& id, std::uint64_t hash, const Value& value) {
      return Entry{std::make_unique<const Held>(Held{id, value}), hash};
    }
    const std::string& id() const { return held->id; }
    const Value& value() const { return held->value; }
  };
  struct Piece {
    const std::string* buffer = nullptr;  // one of `buffers`
    std::size_t offset = 0;
    std::size_t length = 0;
  };
  std::vector<Entry<HistoryEntryMeta>> rows;
  std::vector<Entry<FileStamp>> stamps;
  std::vector<std::unique_ptr<std::string>> buffers;
  std::vector<Piece> pieces;
  std::vector<std::size_t> starts;  // of each piece in the whole text
  std::size_t size = 0;
  // What the next write builds, kept between writes for its capacity.
  std::vector<Entry<HistoryEntryMeta>> next_rows;
  std::vector<Entry<FileStamp>> next_stamps;
  std::vector<Piece> next_pieces;
  std::vector<std::string_view> views;  // write_index_pieces' answer
  std::string joined;                   // write_index_cached's answer
};
// Renders the index through the cache, as pieces to be written one after the
// other, good until the next call. With `touched` the caller vouches that the
// index is the one this cache last rendered with only the rows and stamps of
// those ids changed since: the others are copied without comparing their values.
const std::vector<std::string_view>& write_index_pieces(const HistoryIndex& index, RenderCache& cache,
                                                        const std::vector<std::string>* touched = nullptr);
// The same in one text, the cache's own, good until the next call.
const std::string& write_index_cached(const HistoryIndex& index, RenderCache& cache,
                                      const std::vector<std::string>* touched = nullptr);
// The same into `out`.
void write_index_into(std::string& out, const HistoryIndex& index, RenderCache& cache,
                      const std::vector<std::string>* touched = nullptr);
// One row in the form the page and history.json share.
std::string row_json(const HistoryEntryMeta& row);
std::string rows_json(const std::vector<HistoryEntryMeta>& rows);

// Retention.
struct RetentionLimit {
  std::uint32_t count = 0;
  std::uint32_t keep_days = 0;
  bool forever = false;
  bool off = false;

  static RetentionLimit from_settings(const settings::Settings& settings);
  bool operator==(const RetentionLimit&) const = default;
};
// The limit in words for the log: "keep 30 days", "keep 100 entries", "History off".
std::string describe(const RetentionLimit& limit);
// Whether a note file with this mode and link count is left to the user:
// made read-only or unreadable, or holding a second name (a hard link) that
// something else keeps. Retention never removes such a file.
bool left_to_its_owner(mode_t mode, nlink_t links);

std::vector<std::string> doomed(const std::vector<HistoryEntryMeta>& rows, const RetentionLimit& limit,
                                std::string_view now, const std::vector<std::string>& protected_ids);
std::vector<std::string> doomed_by_count(const std::vector<HistoryEntryMeta>& rows, std::uint32_t count,
                                         const std::vector<std::string>& protected_ids);

// The commit rule and the small operations on a loaded index.
struct CommitOutcome {
  enum class Kind { Unchanged, Added, Revived, Extended };
  Kind kind = Kind::Unchanged;
  std::string id;

  std::optional<std::string> entry_id() const {
    if (kind == Kind::Unchanged) return std::nullopt;
    return id;
  }
};

struct CommitInput {
  std::string_view text;
  std::string_view created;
  std::string_view seen;
  RetentionLimit limit;
  const std::vector<std::string>* recording_ids = nullptr;
  const std::vector<std::string>* kept_ids = nullptr;
  const std::vector<std::string>* skipped_ids = nullptr;
  std::optional<std::string> origin;
};

CommitOutcome commit_text(Store& store, HistoryIndex& index, const CommitInput& input);
std::string add_entry(Store& store, HistoryIndex& index, std::string_view text, std::string_view created,
                      std::string_view seen, const RetentionLimit& limit,
                      const std::vector<std::string>& recording_ids, const std::vector<std::string>& kept_ids);
void promote(HistoryIndex& index, std::string_view id, std::string_view seen);
void unlink(HistoryIndex& index, const std::vector<std::string>& ids);
void mark_dictated(Store& store, HistoryIndex& index, std::string_view id,
                   const std::vector<std::string>& recording_ids);
std::optional<std::string> readable(const Store& store, const HistoryIndex& index, const std::string& id);
std::size_t clear_ids(HistoryIndex& index, const std::vector<std::string>& ids);
std::vector<std::string> ids_since(const std::vector<HistoryEntryMeta>& rows, std::optional<std::int64_t> since);

}  // namespace store::history
