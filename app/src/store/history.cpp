#include "store/history.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>

#include <fmt/format.h>

#include "store/json_doc.h"
#include "store/text.h"

namespace store::history {

namespace {
// Ids drawn in the same second share their first twenty bytes: comparing the
// last byte first tells most of them apart at once, in the scans of every row
// a commit makes.
bool same_id(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.empty() || a.back() == b.back()) && a == b;
}
}  // namespace

HistoryEntryMeta* HistoryIndex::find(std::string_view id) {
  for (auto& row : entries)
    if (same_id(row.id, id)) return &row;
  return nullptr;
}

const HistoryEntryMeta* HistoryIndex::find(std::string_view id) const {
  for (const auto& row : entries)
    if (same_id(row.id, id)) return &row;
  return nullptr;
}

std::optional<std::string> HistoryIndex::id_named(std::string_view file_name) const {
  for (const auto& [id, stamp] : files)
    if (stamp.name == file_name) return id;
  return std::nullopt;
}

void HistoryIndex::set_text(const std::string& id, std::string_view text) {
  pending_texts[id] = std::string(text);
  touch(id);
}

// Beyond a few ids a save is as quick looking at every row, and looking ids up
// in a short list stays cheap.
constexpr std::size_t kMostTouched = 32;

void HistoryIndex::touch(std::string_view id) {
  if (!touched || was_touched(id)) return;
  if (touched->size() >= kMostTouched) {
    touched.reset();
    return;
  }
  touched->emplace_back(id);
}

bool HistoryIndex::was_touched(std::string_view id) const {
  if (!touched) return false;
  for (const auto& one : *touched)
    if (same_id(one, id)) return true;
  return false;
}

std::uint32_t word_count(std::string_view s) {
  std::uint32_t words = 0;
  bool in_word = false;
  for (std::size_t at = 0; at < s.size();) {
    const bool space = text::is_white_space(text::next_code_point(s, at));
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

std::uint32_t char_count(std::string_view s) {
  std::uint32_t count = 0;
  for (std::size_t at = 0; at < s.size();) {
    text::next_code_point(s, at);
    ++count;
  }
  return count;
}

std::uint64_t text_digest(std::string_view s) { return std::hash<std::string_view>{}(s); }

std::string preview_of(std::string_view s) {
  std::string out;
  int taken = 0;
  std::size_t pos = 0;
  while (taken < 2 && pos <= s.size()) {
    const std::size_t nl = s.find('\n', pos);
    std::string_view line = s.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    line = text::trim(line);  // a carriage return before the line feed is white space
    if (!line.empty()) {
      if (taken > 0) out.push_back('\n');
      std::size_t at = 0;
      for (int n = 0; n < 80 && at < line.size(); ++n) text::next_code_point(line, at);
      out.append(line.substr(0, at));
      ++taken;
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return out;
}

// ---- history.json ----

namespace {

using json_doc::Value;

std::expected<std::vector<std::string>, std::string> string_list(const Value& v) {
  if (v.kind != Value::Kind::array) return std::unexpected(json_doc::invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  for (const auto& item : v.items) {
    auto s = json_doc::as_string(item);
    if (!s) return std::unexpected(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

std::expected<HistoryEntryMeta, std::string> read_row(const Value& v) {
  if (v.kind != Value::Kind::object)
    return std::unexpected(json_doc::invalid_type(v, "struct HistoryEntryMeta"));
  HistoryEntryMeta row;
  json_doc::Fields fields({"id", "created_at", "last_seen_at", "words", "chars", "pinned", "preview", "dictated",
                           "label", "unread"});
  for (const auto& [key, value] : v.members) {
    auto which = fields.take(key);
    if (!which) return std::unexpected(which.error());
    if (!*which) continue;
    std::expected<void, std::string> ok;
    auto put_string = [&](std::string& field) {
      auto s = json_doc::as_string(value);
      if (!s) return std::expected<void, std::string>(std::unexpected(s.error()));
      field = std::move(*s);
      return std::expected<void, std::string>();
    };
    auto put_u32 = [&](std::uint32_t& field) {
      auto n = json_doc::as_u32(value);
      if (!n) return std::expected<void, std::string>(std::unexpected(n.error()));
      field = *n;
      return std::expected<void, std::string>();
    };
    auto put_bool = [&](bool& field) {
      auto b = json_doc::as_bool(value);
      if (!b) return std::expected<void, std::string>(std::unexpected(b.error()));
      field = *b;
      return std::expected<void, std::string>();
    };
    switch (**which) {
      case 0: ok = put_string(row.id); break;
      case 1: ok = put_string(row.created_at); break;
      case 2: ok = put_string(row.last_seen_at); break;
      case 3: ok = put_u32(row.words); break;
      case 4: ok = put_u32(row.chars); break;
      case 5: ok = put_bool(row.pinned); break;
      case 6: ok = put_string(row.preview); break;
      case 7: ok = put_bool(row.dictated); break;
      case 8:
        if (value.kind == Value::Kind::null) {
          row.label.reset();
        } else {
          std::string label;
          ok = put_string(label);
          if (ok) row.label = std::move(label);
        }
        break;
      case 9: ok = put_bool(row.unread); break;
    }
    if (!ok) return std::unexpected(ok.error());
  }
  return row;
}

std::expected<FileStamp, std::string> read_stamp(const Value& v) {
  if (v.kind != Value::Kind::object) return std::unexpected(json_doc::invalid_type(v, "struct FileStamp"));
  FileStamp stamp;
  json_doc::Fields fields({"name", "len", "modified", "other"});
  for (const auto& [key, value] : v.members) {
    auto which = fields.take(key);
    if (!which) return std::unexpected(which.error());
    if (!*which) continue;
    switch (**which) {
      case 0: {
        auto s = json_doc::as_string(value);
        if (!s) return std::unexpected(s.error());
        stamp.name = std::move(*s);
        break;
      }
      case 1: {
        auto n = json_doc::as_u64(value);
        if (!n) return std::unexpected(n.error());
        stamp.len = *n;
        break;
      }
      case 2: {
        auto n = json_doc::as_u128(value);
        if (!n) return std::unexpected(n.error());
        stamp.modified = *n;
        break;
      }
      case 3: {
        auto list = string_list(value);
        if (!list) return std::unexpected(list.error());
        stamp.other = std::move(*list);
        break;
      }
    }
  }
  return stamp;
}

void indent(std::string& out, int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); }

void write_row(std::string& out, const HistoryEntryMeta& row, int level) {
  auto member = [&](std::string_view key, bool first) {
    if (!first) out += ",\n";
    indent(out, level + 1);
    note::append_json_string(out, key);
    out += ": ";
  };
  out += "{\n";
  member("id", true);
  note::append_json_string(out, row.id);
  member("created_at", false);
  note::append_json_string(out, row.created_at);
  member("last_seen_at", false);
  note::append_json_string(out, row.last_seen_at);
  member("words", false);
  out += std::to_string(row.words);
  member("chars", false);
  out += std::to_string(row.chars);
  member("pinned", false);
  out += row.pinned ? "true" : "false";
  member("preview", false);
  note::append_json_string(out, row.preview);
  member("dictated", false);
  out += row.dictated ? "true" : "false";
  member("label", false);
  if (row.label)
    note::append_json_string(out, *row.label);
  else
    out += "null";
  if (row.unread) {
    member("unread", false);
    out += "true";
  }
  out += "\n";
  indent(out, level);
  out += "}";
}

void write_rows(std::string& out, const std::vector<HistoryEntryMeta>& rows, int level) {
  if (rows.empty()) {
    out += "[]";
    return;
  }
  out += "[\n";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i) out += ",\n";
    indent(out, level + 1);
    write_row(out, rows[i], level + 1);
  }
  out += "\n";
  indent(out, level);
  out += "]";
}

void write_strings(std::string& out, const std::vector<std::string>& items, int level) {
  if (items.empty()) {
    out += "[]";
    return;
  }
  out += "[\n";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ",\n";
    indent(out, level + 1);
    note::append_json_string(out, items[i]);
  }
  out += "\n";
  indent(out, level);
  out += "]";
}

}  // namespace

std::expected<HistoryIndex, std::string> read_index(std::string_view text) {
  auto doc = json_doc::parse(text);
  if (!doc) return std::unexpected(doc.error());
  if (doc->kind != Value::Kind::object) return std::unexpected(json_doc::invalid_type(*doc, "struct HistoryIndex"));
  HistoryIndex index;
  json_doc::Fields fields({"version", "entries", "unlinked", "files"});
  for (const auto& [key, value] : doc->members) {
    auto which = fields.take(key);
    if (!which) return std::unexpected(which.error());
    if (!*which) continue;
    switch (**which) {
      case 0: {
        auto n = json_doc::as_u32(value);
        if (!n) return std::unexpected(n.error());
        index.version = *n;
        break;
      }
      case 1: {
        if (value.kind != Value::Kind::array) return std::unexpected(json_doc::invalid_type(value, "a sequence"));
        for (const auto& item : value.items) {
          auto row = read_row(item);
          if (!row) return std::unexpected(row.error());
          index.entries.push_back(std::move(*row));
        }
        break;
      }
      case 2: {
        auto list = string_list(value);
        if (!list) return std::unexpected(list.error());
        index.unlinked = std::move(*list);
        break;
      }
      case 3: {
        if (value.kind != Value::Kind::object) return std::unexpected(json_doc::invalid_type(value, "a map"));
        for (const auto& [id, stamp_value] : value.members) {
          auto stamp = read_stamp(stamp_value);
          if (!stamp) return std::unexpected(stamp.error());
          index.files[id] = std::move(*stamp);  // a repeated id keeps its last stamp
        }
        break;
      }
    }
  }
  return index;
}

namespace {

void write_stamp(std::string& out, const std::string& id, const FileStamp& stamp) {
  note::append_json_string(out, id);
  out += ": {\n";
  indent(out, 3);
  out += "\"name\": ";
  note::append_json_string(out, stamp.name);
  out += ",\n";
  indent(out, 3);
  out += "\"len\": ";
  out += std::to_string(stamp.len);
  out += ",\n";
  indent(out, 3);
  out += "\"modified\": ";
  out += json_doc::u128_text(stamp.modified);
  if (!stamp.other.empty()) {
    out += ",\n";
    indent(out, 3);
    out += "\"other\": ";
    write_strings(out, stamp.other, 3);
  }
  out += "\n";
  indent(out, 2);
  out += "}";
}

// A save hashes every row's id to find its cached text, so the hash is a few
// multiplications over 8-byte words rather than a general one.
std::uint64_t id_hash(std::string_view id) {
  std::uint64_t hash = 0x9e3779b97f4a7c15ull ^ id.size();
  auto mix = [&](std::uint64_t word) {
    hash = (hash ^ word) * 0xff51afd7ed558ccdull;
    hash ^= hash >> 32;
  };
  std::size_t at = 0;
  for (; at + 8 <= id.size(); at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, id.data() + at, 8);
    mix(word);
  }
  std::uint64_t rest = 0;
  std::memcpy(&rest, id.data() + at, id.size() - at);
  mix(rest);
  hash = (hash ^ (hash >> 29)) * 0xc4ceb9fe1a85ec53ull;
  return hash ^ (hash >> 32);
}

// Appends the text of one row or stamp: copied from the last text when the
// entry last written near this position has this id and an equal value (or,
// with `touched`, an id not named there), else rendered now. Entries move from
// `previous` to `next`, so nothing but the text is copied for a hit.
template <typename Value>
class CachedColumn {
 public:
  using Entry = RenderCache::Entry<Value>;
  CachedColumn(std::vector<Entry>& previous, std::vector<Entry>& next, const std::string& previous_text,
               std::size_t count, const std::vector<std::string>* touched)
      : previous_(previous), next_(next), previous_text_(previous_text), touched_(touched) {
    next_.clear();
    next_.reserve(count);
  }
  template <typename Render>
  void append(std::string& out, const std::string& id, const Value& value, Render render) {
    const std::uint64_t hash = id_hash(id);
    // A removed or moved entry leaves a gap of a few; look a little ahead.
    constexpr std::size_t kLookAhead = 4;
    Entry* hit = nullptr;
    for (std::size_t at = cursor_; at < previous_.size() && at < cursor_ + kLookAhead; ++at) {
      Entry& entry = previous_[at];
      // Counting, the order is known and the hash only confirms it: the ids
      // themselves are compared when values are.
      if (entry.id_hash == hash && (touched_ || entry.id() == id)) {
        if (!entry.taken && (touched_ ? !named(id) : entry.value() == value)) hit = &entry;
        cursor_ = at + 1;
        break;
      }
    }
    const std::size_t offset = out.size();
    if (hit) {
      out.append(previous_text_, hit->offset, hit->length);
      hit->taken = true;
      next_.push_back(std::move(*hit));
    } else {
      render(out);
      next_.push_back(Entry::of(id, hash, value));
    }
    next_.back().offset = offset;
    next_.back().length = out.size() - offset;
    next_.back().taken = false;
  }
  void finish() {
    previous_.swap(next_);
    next_.clear();  // keeps its capacity for the next write
  }

 private:
  bool named(const std::string& id) const { return std::find(touched_->begin(), touched_->end(), id) != touched_->end(); }

  std::vector<Entry>& previous_;
  std::vector<Entry>& next_;
  const std::string& previous_text_;
  const std::vector<std::string>* touched_;
  std::size_t cursor_ = 0;
};

// The text of a write as pieces: what is rendered now goes to `fresh`, what is
// copied refers to the pieces of the last text. Neighbouring stretches of one
// buffer make one piece.
class PieceText {
 public:
  using Piece = RenderCache::Piece;
  PieceText(RenderCache& cache, std::string& fresh) : cache_(cache), fresh_(fresh) { cache_.next_pieces.clear(); }

  std::size_t size() const { return size_; }
  void text(std::string_view bytes) {
    const std::size_t from = fresh_.size();
    fresh_.append(bytes);
    add(&fresh_, from, bytes.size());
  }
  template <typename Render>
  auto render(Render render) {
    const std::size_t from = fresh_.size();
    auto made = render(fresh_);
    add(&fresh_, from, fresh_.size() - from);
    return made;
  }
  // [begin, end) of the last text.
  void copy(std::size_t begin, std::size_t end) {
    const auto& starts = cache_.starts;
    std::size_t at = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), begin) - starts.begin()) - 1;
    for (; begin < end; ++at) {
      const Piece& piece = cache_.pieces[at];
      const std::size_t within = begin - starts[at];
      const std::size_t length = std::min(piece.length - within, end - begin);
      add(piece.buffer, piece.offset + within, length);
      begin += length;
    }
  }

 private:
  void add(const std::string* buffer, std::size_t offset, std::size_t length) {
    if (length == 0) return;
    auto& pieces = cache_.next_pieces;
    if (!pieces.empty() && pieces.back().buffer == buffer && pieces.back().offset + pieces.back().length == offset)
      pieces.back().length += length;
    else
      pieces.push_back({buffer, offset, length});
    size_ += length;
  }

  RenderCache& cache_;
  std::string& fresh_;
  std::size_t size_ = 0;
};

// A counted write in a few pieces: between two saves the rows and stamps of
// untouched ids keep their text and their order, so each stretch of them is
// taken from the last write's pieces as it is and only the touched ones are
// rendered. It is planned before anything is moved: when the cache does not fit
// the index (an untouched row missing, a stamp gone without being named), there
// is no plan and the caller writes the usual way.
class Splice {
 public:
  using RowEntry = RenderCache::Entry<HistoryEntryMeta>;
  using StampEntry = RenderCache::Entry<FileStamp>;

  Splice(const HistoryIndex& index, RenderCache& cache, const std::vector<std::string>& touched)
      : index_(index), cache_(cache), touched_(touched) {
    for (const auto& id : touched_) touched_hashes_.push_back(id_hash(id));
  }

  bool plan() { return !index_.entries.empty() && !index_.files.empty() && !cache_.rows.empty() &&
                       !cache_.stamps.empty() && plan_rows() && plan_stamps(); }

  void write(PieceText& out) {
    out.text("{\n  \"version\": ");
    out.text(std::to_string(index_.version));
    out.text(",\n  \"entries\": [\n");
    cache_.next_rows.clear();
    cache_.next_rows.reserve(index_.entries.size());
    emit(out, row_steps_, cache_.rows, cache_.next_rows, [&](std::string& text, std::size_t at) {
      write_row(text, index_.entries[at], 2);
      const auto& row = index_.entries[at];
      return RowEntry::of(row.id, id_hash(row.id), row);
    });
    out.text("\n  ]");
    if (!index_.unlinked.empty()) {
      out.text(",\n  \"unlinked\": ");
      out.render([&](std::string& text) {
        write_strings(text, index_.unlinked, 1);
        return 0;
      });
    }
    out.text(",\n  \"files\": {\n");
    cache_.next_stamps.clear();
    cache_.next_stamps.reserve(index_.files.size());
    emit(out, stamp_steps_, cache_.stamps, cache_.next_stamps, [&](std::string& text, std::size_t at) {
      const auto& [id, stamp] = *stamp_items_[at];
      write_stamp(text, id, stamp);
      return StampEntry::of(id, id_hash(id), stamp);
    });
    out.text("\n  }\n}");
    cache_.rows.swap(cache_.next_rows);
    cache_.next_rows.clear();
    cache_.stamps.swap(cache_.next_stamps);
    cache_.next_stamps.clear();
  }

 private:
  // One piece of the new text: the cached entries [from, to), or item `from` rendered now.
  struct Step {
    bool render = false;
    std::size_t from = 0;
    std::size_t to = 0;
  };

  // Whether a row is one of the touched ids: its hash is compared first.
  bool named(const std::string& id, std::uint64_t hash) const {
    for (std::size_t k = 0; k < touched_.size(); ++k)
      if (touched_hashes_[k] == hash && touched_[k] == id) return true;
    return false;
  }
  // Whether a cached entry is one of the touched ids: its hash is at hand, its id is read only on a match.
  template <typename Entry>
  bool was_named(const Entry& entry) const {
    for (std::size_t k = 0; k < touched_.size(); ++k)
      if (touched_hashes_[k] == entry.id_hash && touched_[k] == entry.id()) return true;
    return false;
  }
  static void add_copy(std::vector<Step>& steps, std::size_t at) {
    if (!steps.empty() && !steps.back().render && steps.back().to == at)
      ++steps.back().to;
    else
      steps.push_back({false, at, at + 1});
  }

  bool plan_rows() {
    const auto& cached = cache_.rows;
    std::size_t next = 0;
    for (std::size_t at = 0; at < index_.entries.size(); ++at) {
      const auto& row = index_.entries[at];
      const std::uint64_t hash = id_hash(row.id);
      if (named(row.id, hash)) {
        row_steps_.push_back({true, at, at + 1});
        continue;
      }
      while (next < cached.size() && was_named(cached[next])) ++next;
      // The order is known; the hash kept beside the cached row confirms it without reading its id.
      if (next == cached.size() || cached[next].id_hash != hash) return false;
      add_copy(row_steps_, next++);
    }
    while (next < cached.size() && was_named(cached[next])) ++next;
    return next == cached.size();
  }

  // Stamps are in id order: the touched ids, in that order, are the only places the new list differs.
  bool plan_stamps() {
    const auto& cached = cache_.stamps;
    std::vector<const std::string*> ids;
    for (const auto& id : touched_) ids.push_back(&id);
    std::sort(ids.begin(), ids.end(), [](const auto* a, const auto* b) { return *a < *b; });
    ids.erase(std::unique(ids.begin(), ids.end(), [](const auto* a, const auto* b) { return *a == *b; }), ids.end());
    std::size_t next = 0, written = 0;
    auto copy_up_to = [&](std::size_t end) {
      for (; next < end; ++next, ++written) add_copy(stamp_steps_, next);
    };
    for (const auto* id : ids) {
      const auto at = std::lower_bound(cached.begin() + static_cast<std::ptrdiff_t>(next), cached.end(), *id,
                                       [](const StampEntry& e, const std::string& key) { return e.id() < key; });
      copy_up_to(static_cast<std::size_t>(at - cached.begin()));
      if (next < cached.size() && cached[next].id() == *id) ++next;  // its old text goes
      if (auto item = index_.files.find(*id); item != index_.files.end()) {
        stamp_steps_.push_back({true, stamp_items_.size(), stamp_items_.size() + 1});
        stamp_items_.push_back(&*item);
        ++written;
      }
    }
    copy_up_to(cached.size());
    // A stamp that went or came without its id named leaves the counts apart.
    return written == index_.files.size();
  }

  template <typename Entry, typename Render>
  void emit(PieceText& out, const std::vector<Step>& steps, std::vector<Entry>& cached, std::vector<Entry>& next,
            Render render) {
    bool first = true;
    for (const Step& step : steps) {
      out.text(first ? std::string_view("    ") : std::string_view(",\n    "));
      first = false;
      if (step.render) {
        const std::size_t offset = out.size();
        next.push_back(out.render([&](std::string& text) { return render(text, step.from); }));
        next.back().offset = offset;
        next.back().length = out.size() - offset;
        continue;
      }
      // The stretch's own separators come with it.
      const std::size_t begin = cached[step.from].offset;
      const std::size_t end = cached[step.to - 1].offset + cached[step.to - 1].length;
      const std::size_t offset = out.size();
      out.copy(begin, end);
      for (std::size_t at = step.from; at < step.to; ++at) {
        next.push_back(std::move(cached[at]));
        next.back().offset = next.back().offset - begin + offset;
      }
    }
  }

  const HistoryIndex& index_;
  RenderCache& cache_;
  const std::vector<std::string>& touched_;
  std::vector<std::uint64_t> touched_hashes_;
  std::vector<Step> row_steps_;
  std::vector<Step> stamp_steps_;
  std::vector<const std::pair<const std::string, FileStamp>*> stamp_items_;
};

void write_index_parts(std::string& out, const HistoryIndex& index, RenderCache* cache, const std::string& previous,
                       const std::vector<std::string>* touched) {
  out += "{\n  \"version\": ";
  out += std::to_string(index.version);
  out += ",\n  \"entries\": ";
  if (index.entries.empty()) {
    out += "[]";
    if (cache) cache->rows.clear();
  } else {
    std::optional<CachedColumn<HistoryEntryMeta>> rows;
    if (cache) rows.emplace(cache->rows, cache->next_rows, previous, index.entries.size(), touched);
    out += "[\n";
    for (std::size_t i = 0; i < index.entries.size(); ++i) {
      if (i) out += ",\n";
      indent(out, 2);
      const HistoryEntryMeta& row = index.entries[i];
      auto render = [&](std::string& text) { write_row(text, row, 2); };
      if (rows)
        rows->append(out, row.id, row, render);
      else
        render(out);
    }
    out += "\n  ]";
    if (rows) rows->finish();
  }
  if (!index.unlinked.empty()) {
    out += ",\n  \"unlinked\": ";
    write_strings(out, index.unlinked, 1);
  }
  if (index.files.empty()) {
    if (cache) cache->stamps.clear();
  } else {
    std::optional<CachedColumn<FileStamp>> stamps;
    if (cache) stamps.emplace(cache->stamps, cache->next_stamps, previous, index.files.size(), touched);
    out += ",\n  \"files\": {\n";
    bool first = true;
    for (const auto& [id, stamp] : index.files) {
      if (!first) out += ",\n";
      first = false;
      indent(out, 2);
      auto render = [&](std::string& text) { write_stamp(text, id, stamp); };
      if (stamps)
        stamps->append(out, id, stamp, render);
      else
        render(out);
    }
    out += "\n  }";
    if (stamps) stamps->finish();
  }
  out += "\n}";
}

}  // namespace

std::string write_index(const HistoryIndex& index) {
  std::string out;
  // Room for a typical row and stamp, so the text is not copied as it grows.
  out.reserve(64 + index.entries.size() * 320 + index.files.size() * 160);
  static const std::string kNoEarlierText;
  write_index_parts(out, index, nullptr, kNoEarlierText, nullptr);
  return out;
}

namespace {

// Beyond this many pieces the text is joined into one buffer again: a write
// after a commit adds a few, so this is one copy of the text every few dozen.
constexpr std::size_t kMostPieces = 256;

void index_pieces(RenderCache& cache) {
  cache.starts.clear();
  cache.starts.reserve(cache.pieces.size());
  std::size_t at = 0;
  for (const auto& piece : cache.pieces) {
    cache.starts.push_back(at);
    at += piece.length;
  }
  cache.size = at;
}

// The whole text in one buffer, which becomes the cache's only one.
void take_text(RenderCache& cache, std::string&& text) {
  cache.buffers.clear();
  cache.pieces.clear();
  cache.buffers.push_back(std::make_unique<std::string>(std::move(text)));
  const std::string& only = *cache.buffers.back();
  if (!only.empty()) cache.pieces.push_back({&only, 0, only.size()});
  index_pieces(cache);
}

// The cache's pieces as the views a write answers with.
const std::vector<std::string_view>& pieces_as_views(RenderCache& cache) {
  cache.views.clear();
  for (const auto& piece : cache.pieces) cache.views.emplace_back(piece.buffer->data() + piece.offset, piece.length);
  return cache.views;
}

std::string joined_text(const RenderCache& cache) {
  std::string out;
  out.reserve(cache.size);
  for (const auto& piece : cache.pieces) out.append(*piece.buffer, piece.offset, piece.length);
  return out;
}

}  // namespace

const std::vector<std::string_view>& write_index_pieces(const HistoryIndex& index, RenderCache& cache,
                                                        const std::vector<std::string>* touched) {
  if (touched) {
    if (Splice splice(index, cache, *touched); splice.plan()) {
      auto fresh = std::make_unique<std::string>();
      {
        PieceText out(cache, *fresh);
        splice.write(out);
      }
      // The new pieces refer to the buffers the old ones did, and to the new one.
      cache.buffers.push_back(std::move(fresh));
      cache.pieces.swap(cache.next_pieces);
      cache.next_pieces.clear();
      index_pieces(cache);
      if (cache.pieces.size() > kMostPieces || cache.buffers.size() > kMostPieces)
        take_text(cache, joined_text(cache));
      return pieces_as_views(cache);
    }
    touched = nullptr;  // the cache does not fit what it was told: every value is compared
  }
  // The last text in one buffer, for the rows and stamps it still holds to be copied from.
  if (cache.pieces.size() > 1 || (cache.pieces.size() == 1 && cache.pieces[0].length != cache.pieces[0].buffer->size()))
    take_text(cache, joined_text(cache));
  static const std::string kNothing;
  const std::string& previous = cache.pieces.empty() ? kNothing : *cache.pieces[0].buffer;
  std::string out;
  // Room for the last text and a little more, so it is not copied as it grows.
  out.reserve(std::max(previous.size() + 4096, 64 + index.entries.size() * 320 + index.files.size() * 160));
  write_index_parts(out, index, &cache, previous, touched);
  take_text(cache, std::move(out));
  return pieces_as_views(cache);
}

const std::string& write_index_cached(const HistoryIndex& index, RenderCache& cache,
                                      const std::vector<std::string>* touched) {
  cache.joined.clear();
  for (const auto view : write_index_pieces(index, cache, touched)) cache.joined.append(view);
  return cache.joined;
}

void write_index_into(std::string& out, const HistoryIndex& index, RenderCache& cache,
                      const std::vector<std::string>* touched) {
  out = write_index_cached(index, cache, touched);
}

std::string row_json(const HistoryEntryMeta& row) {
  std::string out;
  write_row(out, row, 0);
  return out;
}

std::string rows_json(const std::vector<HistoryEntryMeta>& rows) {
  std::string out;
  write_rows(out, rows, 0);
  return out;
}

}  // namespace store::history
