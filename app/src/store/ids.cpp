/*
 * Checks ids and file names, and carries a note's facts between a file's stat record, an index row
 * and a note header. `row_from_file` starts a row from what is known without opening the file, and
 * `fill_from_text` adds the measures once the text is at hand. `header_of` turns a row into a
 * header, and `header_matches` compares the same fields, so a field added to one must be added to
 * the other. No state is kept between calls.
 */
#include "store/ids.h"

#include <fcntl.h>

#include <fmt/format.h>

#include "store/clock.h"
#include "store/text.h"

namespace store {

std::expected<void, std::string> validate_id(std::string_view id) {
  if (usable_id(id)) return {};
  return std::unexpected(fmt::format("\u201c{}\u201d is not a valid id", id));
}

bool usable_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_';
    if (!ok) return false;
  }
  return true;
}

bool usable_name(std::string_view name) {
  if (name.size() < 4 || name.size() > 255 || !text::valid_utf8(name)) return false;
  if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos) return false;
  const std::string_view ext = name.substr(name.size() - 3);
  return ext[0] == '.' && (ext[1] == 'm' || ext[1] == 'M') && (ext[2] == 'd' || ext[2] == 'D');
}

std::optional<std::int64_t> created_from_id(std::string_view id) {
  if (id.size() < 19) return std::nullopt;
  // The slices below are cut at fixed byte positions, which could split a multi-byte character.
  for (std::size_t i = 0; i < 19; ++i)
    if (static_cast<unsigned char>(id[i]) >= 0x80) return std::nullopt;
  // Positions 13 and 16 are replaced by colons: "2024-01-02T10-30-05-x" becomes
  // "2024-01-02T10:30:05Z". Whether the result is a real time is left to the clock's parser.
  const std::string text =
      fmt::format("{}:{}:{}Z", id.substr(0, 13), id.substr(14, 2), id.substr(17, 2));
  return clock::from_rfc3339(text);
}

unsigned __int128 modified_nanos(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  // Widened before multiplying, so the product cannot overflow: 1700000000 s and 123456789 ns give
  // 1700000000123456789.
  return static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1'000'000'000u +
         static_cast<unsigned __int128>(st.st_mtim.tv_nsec);
}

std::int64_t modified_secs(const struct stat& st) { return st.st_mtim.tv_sec < 0 ? 0 : st.st_mtim.tv_sec; }

history::HistoryEntryMeta row_from_file(std::string_view id, const struct stat& metadata) {
  history::HistoryEntryMeta row;
  row.id = std::string(id);
  const std::int64_t mtime = modified_secs(metadata);
  // An id that carries no time falls back to the file's modification time, so both times of the
  // row are then equal.
  row.created_at = clock::to_rfc3339(created_from_id(id).value_or(mtime));
  row.last_seen_at = clock::to_rfc3339(mtime);
  return row;
}

void fill_from_text(history::HistoryEntryMeta& row, std::string_view text) {
  row.words = history::word_count(text);
  row.chars = history::char_count(text);
  row.preview = history::preview_of(text);
}

note::Header header_of(const history::HistoryEntryMeta& row, std::vector<std::string> other) {
  note::Header h;
  h.id = row.id;
  h.created = row.created_at;
  h.seen = row.last_seen_at;
  h.label = row.label;
  h.pinned = row.pinned;
  h.dictated = row.dictated;
  h.other = std::move(other);
  return h;
}

bool header_matches(const note::Header& header, const history::HistoryEntryMeta& row,
                    const std::vector<std::string>& other) {
  return header.id == row.id && header.created == row.created_at && header.seen == row.last_seen_at &&
         header.label == row.label && header.pinned == row.pinned && header.dictated == row.dictated &&
         header.other == other;
}

note::Header normalized(note::Header header) {
  // An empty time means the header has none and stays empty, rather than being passed to the
  // clock.
  if (!header.created.empty()) header.created = clock::normalize(header.created);
  if (!header.seen.empty()) header.seen = clock::normalize(header.seen);
  return header;
}

bool note_file_name(std::string_view n) {
  if (n.size() < 4 || n.starts_with('.') || n.starts_with("~$") || !text::valid_utf8(n)) return false;
  const std::string_view ext = n.substr(n.size() - 3);
  return ext[0] == '.' && (ext[1] == 'm' || ext[1] == 'M') && (ext[2] == 'd' || ext[2] == 'D');
}

std::optional<NoteFile> note_file_filter(int dir_fd, const char* name) {
  const std::string_view n(name);
  if (!note_file_name(n)) return std::nullopt;
  NoteFile file{std::string(n), {}};
  // A symbolic link is examined itself instead of its target, so it fails the regular-file test
  // below. A file that vanished since the listing is skipped the same way.
  if (::fstatat(dir_fd, name, &file.metadata, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  if (!S_ISREG(file.metadata.st_mode)) return std::nullopt;
  return file;
}

}  // namespace store
