#pragma once
// Entry ids and what is built from them: the id rule, the creation time an id
// carries, rows made from files or text, and headers made from rows.
#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/history.h"
#include "store/note.h"

namespace store {

// 1 to 64 ASCII letters, digits, "-" and "_"; else "“{}” is not a valid id".
std::expected<void, std::string> validate_id(std::string_view id);
// An id or file name read from a data file: usable only when it passes the id rule
// (and so is one path component).
bool usable_id(std::string_view id);
// A note file name read from a data file: usable only as one plain path
// component that the note-file test would list (no "/", not a dot name, ".md").
bool usable_name(std::string_view name);

std::optional<std::int64_t> created_from_id(std::string_view id);

// Modification time of a stat record in nanoseconds since the epoch (0 before it).
unsigned __int128 modified_nanos(const struct stat& st);
std::int64_t modified_secs(const struct stat& st);

history::HistoryEntryMeta row_from_file(std::string_view id, const struct stat& metadata);
void fill_from_text(history::HistoryEntryMeta& row, std::string_view text);
note::Header header_of(const history::HistoryEntryMeta& row, std::vector<std::string> other);
note::Header normalized(note::Header header);
// Whether `header` is what `header_of` (row, other) would build, without building it.
bool header_matches(const note::Header& header, const history::HistoryEntryMeta& row,
                    const std::vector<std::string>& other);

// A listed entry of the history folder that counts as a note file: valid UTF-8
// name of at least 4 bytes ending in ".md" (any case), a regular file not
// reached through a symbolic link. Hidden files and other programs' lock files
// beside a note ("~$draft.md", ".#note.md") are never notes: this store names
// its own files by id.
struct NoteFile {
  std::string name;
  struct stat metadata;
};
std::optional<NoteFile> note_file_filter(int dir_fd, const char* name);
// The name half of that test.
bool note_file_name(std::string_view name);

}  // namespace store
