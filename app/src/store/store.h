#pragma once
// The note store of one open notes folder: the pad, the note files of the
// History, the folder's own files and the per-machine index cache. The note
// files are the authority: every operation works from what is on disk now. To
// know that without listing thousands of files each time, the store keeps the
// index of its last verified load together with a kernel watch on the History
// folder; while the watch reports no change to a note file and history.json is
// the one that load saw or the last save wrote, a load answers that index.
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/files.h"
#include "store/history.h"
#include "store/watch.h"

namespace store {

namespace fs = std::filesystem;

// How the refusal of a pad larger than a note may be begins; the page tells it apart by these words.
inline constexpr std::string_view kPadTooLarge = "The pad is too large to save";

// The answer of loading the pad: {"text", "setAside"}.
struct PadLoad {
  std::string text;
  std::optional<std::string> set_aside;
};

// Writes `bytes` to `target` through a temporary sibling, flushed, then renamed.
// A file replaced keeps its mode; a new one gets `new_file_mode` less the umask
// (private to the user unless it is a document for others, as an export is).
std::expected<void, std::string> write_atomic(const fs::path& target, std::string_view bytes,
                                              unsigned new_file_mode = 0600);
// What becomes of the file a write replaces. The rename that replaces it also
// frees its blocks, and for a file of megabytes (history.json of 10,000 notes)
// that takes milliseconds. `in_background` keeps a second name for it until the
// rename is done and drops that name on a helper thread, so the writer does not
// wait for the freeing; a crash in between leaves only a temporary name, swept
// at the next start.
enum class ReplacedFile { freed_at_once, freed_in_background };
// The same with the bytes in pieces, written one after the other.
std::expected<void, std::string> write_atomic_pieces(const fs::path& target,
                                                     std::span<const std::string_view> pieces,
                                                     unsigned new_file_mode = 0600,
                                                     ReplacedFile replaced = ReplacedFile::freed_at_once);

// The beginning of the error a change to a read-only note answers; the page
// knows it by this.
inline constexpr std::string_view kReadOnlyNote = "This note is read-only";

// The pad the page shows when it restores an entry over it.
struct PadText {
  std::string text;
  std::vector<std::string> recording_ids;
};

class Store {
 public:
  // The held store lock. A holder that leaves by an exception poisons it for good.
  class Guard {
   public:
    Guard(Guard&& other) noexcept;
    Guard& operator=(Guard&&) = delete;
    ~Guard();

   private:
    friend class Store;
    Guard(Store& store, std::unique_lock<std::mutex> lock);
    Store* store_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
  };

  static std::expected<std::shared_ptr<Store>, std::string> open_in(const fs::path& folder, fs::path data_dir);

  const fs::path& data_dir() const { return data_dir_; }
  const fs::path& folder() const { return folder_; }
  fs::path history_dir() const { return folder_ / "history"; }

  std::expected<Guard, std::string> lock();

  // Entries and ids.
  fs::path entry_path(std::string_view id) const;
  std::expected<fs::path, std::string> entry_file(std::string_view id) const;
  std::expected<std::optional<std::string>, std::string> read_entry(std::string_view id) const;
  // Its stamp is the current time, or `not_before` when the clock lies behind it.
  std::string new_entry_id(std::int64_t not_before = 0);
  // Tests only: where new ids come from, to show that a taken id is drawn again.
  void set_id_source_for_tests(std::function<std::string()> source) { id_source_ = std::move(source); }
  // Ids already in use by a note file or the index, so a new id never lands on one.
  bool id_in_use(std::string_view id, const history::HistoryIndex& index) const;
  // Whether the entry's note file is one the user made read-only: it is never
  // replaced, so a commit does not extend it in place.
  bool entry_read_only(std::string_view id) const;
  // What the store knows of an entry's text without reading its file: a digest
  // of the body and its length in bytes, taken when a commit last read the
  // file. Known only while the watch has reported no change to the file since,
  // `index` gives it the stamp it had then and the entry has no text waiting to
  // be written.
  struct KnownText {
    std::uint64_t digest = 0;
    std::size_t size = 0;
  };
  std::optional<KnownText> known_text(const history::HistoryIndex& index, std::string_view id) const;
  // After reading `body` from entry `id`'s file: kept when the file still has the stamp `index` gives it.
  void remember_text(const history::HistoryIndex& index, std::string_view id, std::string_view body) const;

  // The operation cycle.
  std::expected<history::HistoryIndex, std::string> load_index() const;
  std::expected<void, std::string> save_index(history::HistoryIndex& index);
  std::expected<void, std::string> notes_ready() const;
  std::expected<void, std::string> write_note(const fs::path& target, std::string_view bytes) const;
  std::expected<void, std::string> ensure_layout() const;
  void sweep_temp_files() const;
  void finish_unlinked();
  // Saves the index as a load found it, so history.json holds what the notes
  // do not say (ids by file name, times read from the files); a note is written
  // only when a row differs from its file, which reading alone never makes.
  std::expected<void, std::string> write_headers();

  // Pad origin.
  void read_origin();
  std::optional<std::string> take_origin();
  std::optional<std::string> origin() const;

  // The pad.
  std::expected<PadLoad, std::string> load_pad();
  // The pad's text for a first look before the page has asked for it: readable
  // UTF-8 of at most `limit` bytes (a missing pad is empty), else nothing. It
  // never moves a pad aside; load_pad does that, with the page told.
  std::optional<std::string> peek_pad(std::size_t limit) const;
  std::expected<std::string, std::string> read_pad() const;
  // Refuses a text the pad could not be read back with, beginning kPadTooLarge.
  std::expected<void, std::string> write_pad(std::string_view text);
  void acknowledge_pad_set_aside();

  // Commit and restore.
  std::expected<std::optional<std::string>, std::string> commit_pad(const history::RetentionLimit& limit,
                                                                    const std::vector<std::string>& recording_ids);
  std::expected<std::optional<std::string>, std::string> commit_text_with(
      std::string_view text, const history::RetentionLimit& limit, const std::vector<std::string>& recording_ids,
      const std::vector<std::string>& deferred_ids, bool take_pad_origin);
  std::expected<std::string, std::string> restore_entry_replacing(std::string_view id,
                                                                  const history::RetentionLimit& limit,
                                                                  const std::optional<PadText>& pad,
                                                                  const std::vector<std::string>& deferred_ids);

  // History entries.
  std::expected<std::vector<history::HistoryEntryMeta>, std::string> try_list_entries();
  std::vector<std::string> search_entries(std::string_view query);
  std::expected<void, std::string> set_entry_label(std::string_view id, const std::optional<std::string>& label);
  std::expected<void, std::string> set_entry_pinned(std::string_view id, bool pinned);
  std::expected<void, std::string> delete_entry(std::string_view id);
  std::expected<std::size_t, std::string> clear_history_entries(const std::vector<std::string>& ids);
  std::expected<void, std::string> clear_history();

  // History limits.
  std::expected<void, std::string> set_history_limits(const history::RetentionLimit& limit);
  void adopt_history_limits(const std::optional<history::RetentionLimit>& limit);
  std::expected<std::size_t, std::string> apply_retention_now(const history::RetentionLimit& limit);
  std::size_t preview_retention_excluding(const history::RetentionLimit& limit,
                                          const std::vector<std::string>& excluded);
  // The ids `limit` removes among `index`'s rows at `now`, considering only the
  // entries whose note files this store has read as notes of its own: a file it
  // could not read, another program's lock or temporary file, a dot file, a
  // read-only note or one with a second name (a hard link) is left out,
  // neither removed nor counted.
  std::vector<std::string> retention_doomed(const history::HistoryIndex& index, const history::RetentionLimit& limit,
                                            std::string_view now, const std::vector<std::string>& protected_ids) const;

  // The older pad layout.
  std::expected<void, std::string> migrate_if_needed();

  // Made by open_in; public so tests can build a store without opening steps.
  Store(fs::path folder, fs::path data_dir);

 private:
  friend class Guard;
  std::optional<std::string> read_origin_file() const;
  void set_file_names(std::map<std::string, std::string> names) const;
  void set_file_name(const std::string& id, std::string name);
  std::expected<history::HistoryIndex, std::string> load_index_impl() const;
  // For an operation holding the store lock that saves with `save_owned`: the
  // verified index is handed over rather than copied.
  std::expected<history::HistoryIndex, std::string> load_for_change();
  std::expected<void, std::string> save_owned(history::HistoryIndex&& index);
  void give_back(history::HistoryIndex&& index);
  std::expected<void, std::string> save_index_impl(history::HistoryIndex& index, bool caller_keeps);
  std::expected<std::optional<std::string>, std::string> commit_locked(
      std::string_view text, const history::RetentionLimit& limit, const std::vector<std::string>& recording_ids,
      const std::vector<std::string>* deferred_ids, std::optional<std::string> origin);

  // history.json's identity: a new content always comes with a new one, since
  // every write replaces the file by rename.
  struct CacheIdentity {
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    bool operator==(const CacheIdentity&) const = default;
  };
  static std::optional<CacheIdentity> cache_identity_of(const fs::path& path);

  // What the last verified load found (or the last save made of it). `index` is
  // exactly what a full load would answer while `listing` holds every note file
  // of the History folder with its stamp, the watch has reported nothing that
  // contradicts it and history.json has identity `cache`. `index` is absent
  // while an operation has it on loan.
  struct ListedFile {
    std::uint64_t len = 0;
    unsigned __int128 modified = 0;
    std::uint64_t claimed = 0;  // the last settling that found a row for it
  };
  struct Verified {
    bool valid = false;
    std::optional<history::HistoryIndex> index;
    std::unordered_map<std::string, ListedFile> listing;
    CacheIdentity cache;
    std::uint64_t settlings = 0;
    // Made by a save (not a load): every row's file carries its row's header,
    // and history.json is render number `rendered` of the render cache.
    bool saved = false;
    std::uint64_t rendered = 0;
  };
  std::optional<history::HistoryIndex> verified_index(bool lend) const;
  // The rows of the verified index when a load would answer it unchanged: a
  // listing copies the rows alone, not the stamps and headers beside them.
  std::optional<std::vector<history::HistoryEntryMeta>> verified_rows() const;
  bool verified_still_current() const;
  void forget_verified() const;
  struct WrittenNote {
    std::string name;          // empty when not UTF-8
    struct stat metadata;      // after writing
    std::string earlier_name;  // of the row's stamp before
  };
  struct SaveEffects {
    bool headers_settled = true;  // every row's file got, or already had, the header built from the row
    bool counted = false;         // only the touched rows were looked at
    std::vector<std::size_t> positions;                 // the rows looked at
    std::vector<const history::FileStamp*> row_stamps;  // each row's stamp after the save, by position (not counted)
    std::vector<WrittenNote> written;
    std::vector<std::string> deleted;    // note file names now gone
    std::optional<CacheIdentity> cache;  // history.json as written, when it was
    std::uint64_t rendered = 0;          // the render number of what was written
  };
  void settle_verified(history::HistoryIndex& index, bool caller_keeps, const SaveEffects& effects);
  void check_counted_save(const history::HistoryIndex& index, const std::string& text) const;


  // The last history.json read or written, by file identity, so an unchanged
  // cache file is not parsed again. Every write replaces the file by rename, so a
  // new content always comes with a new identity.
  struct CacheFile {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    std::shared_ptr<const history::HistoryIndex> index;
  };
  std::expected<history::HistoryIndex, files::ReadError> read_cache_file(std::string& parse_error,
                                                                          CacheIdentity& identity) const;
  void remember_cache_file(const history::HistoryIndex& index) const;

  fs::path folder_;
  fs::path data_dir_;
  mutable std::mutex cache_file_lock_;
  mutable CacheFile cache_file_;
  mutable std::mutex file_names_lock_;
  mutable std::map<std::string, std::string> file_names_;
  std::mutex store_lock_;
  std::atomic<bool> poisoned_{false};
  mutable std::mutex set_aside_lock_;
  std::optional<std::string> set_aside_;
  mutable std::mutex origin_lock_;
  std::optional<std::string> origin_;
  std::atomic<std::uint32_t> id_counter_{0};
  // Taken after the store lock and before the file-name and cache-file locks.
  mutable std::mutex verified_lock_;
  mutable FolderWatch watch_;
  mutable Verified verified_;
  // The lower-cased body of each note file a search has read, by file name,
  // with the stamp the file had. It answers a later search only while the
  // verified listing (kept honest by the watch) gives the file that same stamp.
  struct SearchText {
    std::uint64_t len = 0;
    unsigned __int128 modified = 0;
    std::string lowered;
    std::uint64_t used = 0;  // the last search that asked for it
  };
  // Every name the watch reports goes from it and from the body digests, and
  // all of both when the watch starts again (events in between are lost).
  mutable std::mutex search_texts_lock_;  // taken after the verified lock
  mutable std::unordered_map<std::string, SearchText> search_texts_;
  mutable std::size_t search_text_bytes_ = 0;
  std::uint64_t searches_ = 0;
  void drop_kept_texts(const std::vector<std::string>* names) const;  // null: all
  // Digests of note bodies by file name (see known_text), with the stamp each
  // file had. A few dozen bytes per note, never the text itself. Dropped with
  // the kept search texts (below), by the names the watch reports.
  struct BodyDigest {
    std::uint64_t len = 0;
    unsigned __int128 modified = 0;
    KnownText text;
  };
  mutable std::mutex body_digests_lock_;  // taken alone
  mutable std::unordered_map<std::string, BodyDigest> body_digests_;
  void keep_digest(const std::string& name, std::uint64_t len, unsigned __int128 modified, std::string_view body) const;
  void drop_digests(const std::vector<std::string>* names) const;  // null: all
  // The text of history.json as last written, kept with where its rows lie so
  // a save renders only changed rows and reuses the buffers.
  std::mutex render_lock_;
  history::RenderCache render_cache_;
  std::uint64_t renders_ = 0;  // how many times render_cache_ was written through
  std::function<std::string()> id_source_;
};

// How many note files `load_index` has read in this process; for tests of the cache.
std::uint64_t note_file_reads();
// How many times a load has listed the History folder; for tests of the watch.
std::uint64_t history_folder_listings();
// Tests only: when on, every save that looked at its touched rows alone is
// checked against a full one; the failures are counted and logged.
void check_counted_saves_for_tests(bool on);
std::uint64_t counted_save_check_failures();
// How many saves looked at their touched rows alone; for tests.
std::uint64_t counted_saves();

}  // namespace store
