// The commit rule and the small operations on a loaded index that it and the
// other store operations use. All of them run under the store lock.
#include <algorithm>

#include "platform/log.h"
#include "store/clock.h"
#include "store/history.h"
#include "store/ids.h"
#include "store/recording_stamp.h"
#include "store/store.h"
#include "store/text.h"

namespace store::history {
namespace {

constexpr std::string_view kTarget = "murrelet_lib::store::history";
const std::vector<std::string> kNone;

bool contains(const std::vector<std::string>* list, std::string_view id) {
  return list && std::find(list->begin(), list->end(), id) != list->end();
}

bool extends(std::string_view next, std::string_view current) {
  return next.size() > current.size() && next.starts_with(current);
}

void take_text(HistoryEntryMeta& row, std::string_view text) {
  fill_from_text(row, text);
  row.unread = false;
}

}  // namespace

void promote(HistoryIndex& index, std::string_view id, std::string_view seen) {
  auto it = std::find_if(index.entries.begin(), index.entries.end(), [&](const auto& r) { return r.id == id; });
  if (it == index.entries.end()) return;
  index.touch(id);
  HistoryEntryMeta row = std::move(*it);
  index.entries.erase(it);
  row.last_seen_at = std::string(seen);
  index.entries.insert(index.entries.begin(), std::move(row));
}

void unlink(HistoryIndex& index, const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  for (const auto& id : ids) index.touch(id);
  std::erase_if(index.entries,
                [&](const HistoryEntryMeta& r) { return std::find(ids.begin(), ids.end(), r.id) != ids.end(); });
  for (const auto& id : ids)
    if (std::find(index.unlinked.begin(), index.unlinked.end(), id) == index.unlinked.end())
      index.unlinked.push_back(id);
}

void mark_dictated(Store& store, HistoryIndex& index, std::string_view id,
                   const std::vector<std::string>& recording_ids) {
  if (recording_ids.empty()) return;
  if (auto* row = index.find(id)) {
    row->dictated = true;
    index.touch(id);
  }
  for (const auto& recording : recording_ids) {
    if (auto stamped = stamp_recording(store.data_dir(), recording, id); !stamped)
      logging::warn(kTarget,
                    "could not stamp recording {} with entry {}: {} (the recording may have already aged out \u2014 "
                    "this does not fail the commit)",
                    recording, id, stamped.error());
  }
}

std::optional<std::string> readable(const Store& store, const HistoryIndex& index, const std::string& id) {
  if (auto pending = index.pending_texts.find(id); pending != index.pending_texts.end()) return pending->second;
  auto text = store.read_entry(id);
  if (!text) {
    logging::warn(kTarget, "{}; treating it as no match for this commit", text.error());
    return std::nullopt;
  }
  if (*text) store.remember_text(index, id, **text);
  return *text;
}

namespace {

// Whether entry `id` may hold exactly the text with this digest: a digest the
// store keeps of its body can rule that out without reading the file. A match
// of digests proves nothing; the text itself is compared then.
bool may_hold(const Store& store, const HistoryIndex& index, const std::string& id, std::uint64_t digest) {
  auto known = store.known_text(index, id);
  return !known || known->digest == digest;
}

// Whether a text of `size` bytes may extend entry `id`'s text: not when its
// body is known to be as long or longer.
bool may_extend(const Store& store, const HistoryIndex& index, const std::string& id, std::size_t size) {
  auto known = store.known_text(index, id);
  return !known || known->size < size;
}

}  // namespace

std::string add_entry(Store& store, HistoryIndex& index, std::string_view text, std::string_view created,
                      std::string_view seen, const RetentionLimit& limit,
                      const std::vector<std::string>& recording_ids, const std::vector<std::string>& kept_ids) {
  // An id that a row, a stamp, a removal in progress or a file on disk already
  // holds is drawn again, so a new entry never writes over another's note file.
  const std::int64_t stamped = clock::from_rfc3339(seen).value_or(0);
  std::string id = store.new_entry_id(stamped);
  while (store.id_in_use(id, index)) id = store.new_entry_id(stamped);
  index.set_text(id, text);
  HistoryEntryMeta row;
  row.id = id;
  row.created_at = std::string(created);
  row.last_seen_at = std::string(seen);
  take_text(row, text);
  index.entries.insert(index.entries.begin(), std::move(row));
  mark_dictated(store, index, id, recording_ids);
  std::vector<std::string> protected_ids{id};
  protected_ids.insert(protected_ids.end(), kept_ids.begin(), kept_ids.end());
  const auto removed = store.retention_doomed(index, limit, seen, protected_ids);
  if (!removed.empty()) {
    unlink(index, removed);
    logging::info("murrelet_lib::store", "history retention: removing {} entr{} ({})", removed.size(),
                  removed.size() == 1 ? "y" : "ies", describe(limit));
  }
  return id;
}

CommitOutcome commit_text(Store& store, HistoryIndex& index, const CommitInput& in) {
  const auto& recordings = in.recording_ids ? *in.recording_ids : kNone;
  if (text::trim(in.text).empty()) return {};
  if (in.limit.off && !in.limit.forever) return {};

  const std::uint32_t words = word_count(in.text);
  const std::uint32_t chars = char_count(in.text);

  // A repeat revives the entry that holds exactly this text.
  std::vector<std::string> candidates;
  for (const auto& row : index.entries)
    if (row.words == words && row.chars == chars && !contains(in.skipped_ids, row.id)) candidates.push_back(row.id);
  const std::uint64_t digest = text_digest(in.text);
  for (const auto& id : candidates) {
    if (!may_hold(store, index, id, digest)) continue;
    auto current = readable(store, index, id);
    if (current && *current == in.text) {
      promote(index, id, in.seen);
      mark_dictated(store, index, id, recordings);
      return {CommitOutcome::Kind::Revived, id};
    }
  }

  // The entry the pad was restored from is extended in place.
  bool try_newest = true;
  if (in.origin && !contains(in.skipped_ids, *in.origin) && !contains(in.kept_ids, *in.origin)) {
    if (index.entries.empty()) {
      try_newest = false;
    } else if (auto* row = index.find(*in.origin);
               row && may_extend(store, index, row->id, in.text.size()) && !store.entry_read_only(row->id)) {
      auto current = readable(store, index, row->id);
      if (current && extends(in.text, *current)) {
        const std::string id = row->id;
        index.set_text(id, in.text);
        take_text(*row, in.text);
        promote(index, id, in.seen);
        mark_dictated(store, index, id, recordings);
        return {CommitOutcome::Kind::Extended, id};
      }
    }
  }

  // The newest entry is extended when it was last committed under 300 s ago.
  if (try_newest && !index.entries.empty()) {
    HistoryEntryMeta& first = index.entries.front();
    if (!contains(in.skipped_ids, first.id) && !contains(in.kept_ids, first.id) &&
        may_extend(store, index, first.id, in.text.size()) && !store.entry_read_only(first.id)) {
      auto current = readable(store, index, first.id);
      auto last = clock::from_rfc3339(first.last_seen_at);
      auto now = clock::from_rfc3339(in.seen);
      if (current && last && now && *now - *last < 300 && extends(in.text, *current)) {
        const std::string id = first.id;
        index.set_text(id, in.text);
        first.last_seen_at = std::string(in.seen);
        take_text(first, in.text);
        mark_dictated(store, index, id, recordings);
        return {CommitOutcome::Kind::Extended, id};
      }
    }
  }

  const std::string id = add_entry(store, index, in.text, in.created, in.seen, in.limit, recordings,
                                   in.kept_ids ? *in.kept_ids : kNone);
  return {CommitOutcome::Kind::Added, id};
}

std::size_t clear_ids(HistoryIndex& index, const std::vector<std::string>& ids) {
  std::vector<std::string> chosen;
  for (const auto& row : index.entries)
    if (!row.pinned && std::find(ids.begin(), ids.end(), row.id) != ids.end()) chosen.push_back(row.id);
  unlink(index, chosen);
  return chosen.size();
}

std::vector<std::string> ids_since(const std::vector<HistoryEntryMeta>& rows, std::optional<std::int64_t> since) {
  std::vector<std::string> out;
  for (const auto& row : rows) {
    if (row.pinned) continue;
    if (since) {
      auto seen = clock::from_rfc3339(row.last_seen_at);
      if (!seen || *seen < *since) continue;
    }
    out.push_back(row.id);
  }
  return out;
}

}  // namespace store::history
