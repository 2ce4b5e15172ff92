// Searching the History: a row matches when its label or its note's body holds
// the query, both lower-cased. Reading and lower-casing thousands of note files
// for every key typed in the search box would be slow, so the lower-cased
// bodies are kept between searches and used again only while the verified
// listing gives their file the stamp it had when it was read; the folder watch
// drops that listing as soon as a note file changes behind our back.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "store/files.h"
#include "store/ids.h"
#include "store/note.h"
#include "store/store.h"
#include "store/text.h"

namespace store {
namespace {

// Bodies larger than this are read again for each search rather than kept, and
// the kept ones together stay under the total.
constexpr std::size_t kLargestKeptText = 1 << 20;
constexpr std::size_t kKeptTextBytes = 64 << 20;

struct Stamp {
  std::uint64_t len = 0;
  unsigned __int128 modified = 0;
  bool operator==(const Stamp&) const = default;
};

std::optional<Stamp> stamp_of(const fs::path& path) {
  struct stat st {};
  if (::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return Stamp{static_cast<std::uint64_t>(st.st_size), modified_nanos(st)};
}

}  // namespace

void Store::drop_kept_texts(const std::vector<std::string>* names) const {
  drop_digests(names);
  std::lock_guard held(search_texts_lock_);
  if (!names) {
    search_texts_.clear();
    search_text_bytes_ = 0;
    return;
  }
  for (const auto& name : *names) {
    auto kept = search_texts_.find(name);
    if (kept == search_texts_.end()) continue;
    search_text_bytes_ -= kept->second.lowered.size();
    search_texts_.erase(kept);
  }
}

std::vector<std::string> Store::search_entries(std::string_view query) {
  const std::string needle = text::lower(text::trim(query));
  if (needle.empty()) return {};
  auto rows = try_list_entries();
  if (!rows) return {};
  const std::size_t count = rows->size();

  // Each row's file, and its stamp where the verified listing vouches for it.
  // While an operation has the index on loan its writes are not settled yet,
  // so nothing is vouched for then.
  std::vector<std::string> names(count);
  std::vector<std::optional<Stamp>> vouched(count);
  {
    std::lock_guard held(verified_lock_);
    bool current = false;
    if (verified_.valid && verified_.index) {
      current = verified_still_current();
      if (!current) forget_verified();
    }
    std::lock_guard names_held(file_names_lock_);
    for (std::size_t i = 0; i < count; ++i) {
      const std::string& id = (*rows)[i].id;
      auto named = file_names_.find(id);
      names[i] = named != file_names_.end() && !named->second.empty() ? named->second : id + ".md";
      if (!current) continue;
      auto listed = verified_.listing.find(names[i]);
      if (listed != verified_.listing.end()) vouched[i] = Stamp{listed->second.len, listed->second.modified};
    }
  }

  enum class Match : std::uint8_t { no, yes, unknown };
  std::vector<Match> matches(count, Match::unknown);
  std::uint64_t search = 0;
  {
    std::lock_guard held(search_texts_lock_);
    search = ++searches_;
    for (std::size_t i = 0; i < count; ++i) {
      const auto& row = (*rows)[i];
      auto kept = vouched[i] ? search_texts_.find(names[i]) : search_texts_.end();
      const bool usable = kept != search_texts_.end() && Stamp{kept->second.len, kept->second.modified} == *vouched[i];
      if (usable) kept->second.used = search;
      if (row.label && text::lower(*row.label).find(needle) != std::string::npos)
        matches[i] = Match::yes;
      else if (usable)
        matches[i] = kept->second.lowered.find(needle) != std::string::npos ? Match::yes : Match::no;
    }
  }

  // The rest are read now, outside the locks; a body is kept only when its
  // file had the vouched stamp before and after the read.
  for (std::size_t i = 0; i < count; ++i) {
    if (matches[i] != Match::unknown) continue;
    const fs::path path = history_dir() / names[i];
    const bool before = vouched[i] && stamp_of(path) == vouched[i];
    auto file = files::read_text(path);  // a file that cannot be read matches nothing
    if (!file) {
      matches[i] = Match::no;
      continue;
    }
    std::string lowered = text::lower(note::parse(*file).body);
    matches[i] = lowered.find(needle) != std::string::npos ? Match::yes : Match::no;
    if (!before || lowered.size() > kLargestKeptText || stamp_of(path) != vouched[i]) continue;
    std::lock_guard held(search_texts_lock_);
    auto& kept = search_texts_[names[i]];
    search_text_bytes_ -= kept.lowered.size();
    if (search_text_bytes_ + lowered.size() > kKeptTextBytes) {
      search_texts_.erase(names[i]);
      continue;
    }
    search_text_bytes_ += lowered.size();
    kept = SearchText{vouched[i]->len, vouched[i]->modified, std::move(lowered), search};
  }

  {
    // Bodies of files no row names any more go.
    std::lock_guard held(search_texts_lock_);
    if (search_texts_.size() > count) {
      std::erase_if(search_texts_, [&](const auto& item) {
        if (item.second.used >= search) return false;  // asked for by this search or a later one
        search_text_bytes_ -= item.second.lowered.size();
        return true;
      });
    }
  }

  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i)
    if (matches[i] == Match::yes) out.push_back((*rows)[i].id);
  return out;
}

}  // namespace store
