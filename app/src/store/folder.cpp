/*
 * Reads and writes the notes folder's JSON settings, turning them into typed limits and back.
 * Reading goes from the file's text through parse and read_limits to a Read, which check, history
 * and set_history each judge in their own way. Writing goes from set_history through write and
 * serialise to write_in. Keys this code does not know are collected in `extra` on the way in and
 * put out again on the way back, so a rewrite of a readable file keeps them.
 */
#include "store/folder.h"

#include <fmt/format.h>

#include "platform/log.h"
#include "store/files.h"
#include "store/json_doc.h"
#include "store/store.h"

namespace store::folder {
namespace {

constexpr std::string_view kTarget = "murrelet_lib::store::folder";
using json_doc::Value;

// Converts a value under an unknown key, recursively, so that it can be written out again. Object
// members keep the order they were read in.
nlohmann::ordered_json to_json(const Value& v) {
  switch (v.kind) {
    case Value::Kind::null: return nullptr;
    case Value::Kind::boolean: return v.flag;
    case Value::Kind::number: {
      try {
        return nlohmann::ordered_json::parse(v.text);
      } catch (const std::exception&) {
        // A number nlohmann refuses, such as 1e999, which overflows a double, becomes null instead
        // of failing the whole file.
        return nullptr;
      }
    }
    case Value::Kind::string: return v.text;
    case Value::Kind::array: {
      auto out = nlohmann::ordered_json::array();
      for (const auto& item : v.items) out.push_back(to_json(item));
      return out;
    }
    case Value::Kind::object: {
      auto out = nlohmann::ordered_json::object();
      for (const auto& [key, value] : v.members) out[key] = to_json(value);
      return out;
    }
  }
  return nullptr;
}

std::expected<HistoryLimits, std::string> read_limits(const Value& v) {
  if (v.kind != Value::Kind::object) return std::unexpected(json_doc::invalid_type(v, "struct HistoryLimits"));
  HistoryLimits limits;
  bool has_limit = false;
  // The position of a name in this list is its case number in the switch: limit 0, keepDays 1,
  // forever 2, off 3. Change both together.
  json_doc::Fields fields({"limit", "keepDays", "forever", "off"});
  for (const auto& [key, value] : v.members) {
    auto which = fields.take(key);
    if (!which) return std::unexpected(which.error());
    if (!*which) {
      limits.extra[key] = to_json(value);
      continue;
    }
    switch (**which) {
      case 0: {
        auto n = json_doc::as_u32(value);
        if (!n) return std::unexpected(n.error());
        limits.limit = *n;
        has_limit = true;
        break;
      }
      case 1: {
        auto n = json_doc::as_u32(value);
        if (!n) return std::unexpected(n.error());
        limits.keepDays = *n;
        break;
      }
      case 2: {
        auto b = json_doc::as_bool(value);
        if (!b) return std::unexpected(b.error());
        limits.forever = *b;
        break;
      }
      case 3: {
        auto b = json_doc::as_bool(value);
        if (!b) return std::unexpected(b.error());
        limits.off = *b;
        break;
      }
    }
  }
  // Only `limit` is required. {"limit": 50} alone reads as 50 with keepDays 0 and both flags
  // false.
  if (!has_limit) return std::unexpected(std::string("missing field `limit`"));
  return limits;
}

// Must name the same place that write_in builds from its folder and "folder.json", or a written
// file would not be read back.
fs::path file_path(const fs::path& folder) { return folder / ".murrelet" / "folder.json"; }

}  // namespace

// Stops at the first error and returns no partial result. An absent `format` counts as kFormat,
// and a newer one is accepted here, since refusing it is left to check and set_history.
std::expected<FolderFile, std::string> parse(std::string_view text) {
  auto doc = json_doc::parse(text);
  if (!doc) return std::unexpected(doc.error());
  if (doc->kind != Value::Kind::object) return std::unexpected(json_doc::invalid_type(*doc, "struct FolderFile"));
  FolderFile file;
  json_doc::Fields fields({"format", "history"});
  for (const auto& [key, value] : doc->members) {
    auto which = fields.take(key);
    if (!which) return std::unexpected(which.error());
    if (!*which) {
      file.extra[key] = to_json(value);
      continue;
    }
    if (**which == 0) {
      auto n = json_doc::as_u32(value);
      if (!n) return std::unexpected(n.error());
      file.format = *n;
    } else if (value.kind == Value::Kind::null) {
      // An explicit null means the same as no `history` key: no limits are recorded.
      file.history.reset();
    } else {
      auto limits = read_limits(value);
      if (!limits) return std::unexpected(limits.error());
      file.history = std::move(*limits);
    }
  }
  return file;
}

// Known keys come first and extras follow. An extra that bears a known name is dropped, so it
// cannot overwrite the typed field.
std::string serialise(const FolderFile& file) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["format"] = file.format;
  if (file.history) {
    nlohmann::ordered_json h = nlohmann::ordered_json::object();
    h["limit"] = file.history->limit;
    h["keepDays"] = file.history->keepDays;
    h["forever"] = file.history->forever;
    h["off"] = file.history->off;
    for (const auto& [key, value] : file.history->extra)
      if (!h.contains(key)) h[key] = value;
    out["history"] = std::move(h);
  }
  for (const auto& [key, value] : file.extra)
    if (!out.contains(key)) out[key] = value;
  // With `replace`, bytes that are not valid UTF-8 are written as U+FFFD; the default handler
  // would throw.
  return out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Read read(const fs::path& folder) {
  const fs::path path = file_path(folder);
  auto text = files::read_text(path);
  if (!text) {
    // Only an absent file is Missing. Other failures, such as denied access or text that is not
    // UTF-8, are Unreadable, so that callers can tell "nothing chosen" from "not known".
    if (text.error().not_found()) return Read{Read::Kind::Missing, {}, {}};
    return Read{Read::Kind::Unreadable, {}, fmt::format("cannot read {}: {}", path.string(), text.error().description)};
  }
  std::string_view body = *text;
  // A leading UTF-8 byte order mark is not part of the JSON, so it is cut off before parsing.
  if (body.size() >= 3 && body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  auto file = parse(body);
  if (!file) return Read{Read::Kind::Unreadable, {}, fmt::format("{} is not readable: {}", path.string(), file.error())};
  return Read{Read::Kind::Found, std::move(*file), {}};
}

// Fails only for a format above kFormat: with kFormat 1, a file saying 2 is refused. An unreadable
// file is logged and lets the folder open.
std::expected<void, std::string> check(const fs::path& folder) {
  Read r = read(folder);
  switch (r.kind) {
    case Read::Kind::Missing: return {};
    case Read::Kind::Found:
      if (r.file.format <= kFormat) return {};
      logging::warn(kTarget, "notes: {} has folder format {}, newer than {}", folder.string(), r.file.format, kFormat);
      return std::unexpected(std::string(kNewerFolder));
    case Read::Kind::Unreadable:
      logging::warn(kTarget, "notes: {}; its limits are not enforced until they are set again", r.message);
      return {};
  }
  return {};
}

Recorded history(const fs::path& folder) {
  Read r = read(folder);
  // Kept apart from None so that the caller does not take limits it could not read for limits
  // never set.
  if (r.kind == Read::Kind::Unreadable) return {Recorded::Kind::Unreadable, {}};
  if (r.kind == Read::Kind::Missing || !r.file.history) return {Recorded::Kind::None, {}};
  const auto& h = *r.file.history;
  return {Recorded::Kind::Limits, history::RetentionLimit{h.limit, h.keepDays, h.forever, h.off}};
}

// Reads, changes and writes back, so that the format number and unknown keys survive new limits. A
// folder of a newer format is refused before anything is written. If the file was missing or
// unreadable, `file` stays at its defaults and the write puts a fresh one in place.
std::expected<void, std::string> set_history(const fs::path& folder, const history::RetentionLimit& limit) {
  Read r = read(folder);
  FolderFile file;
  if (r.kind == Read::Kind::Found) {
    if (r.file.format > kFormat) return std::unexpected(std::string(kNewerFolder));
    file = std::move(r.file);
  }
  HistoryLimits h;
  // Moved out before `file.history` is replaced below; otherwise the unknown keys inside `history`
  // would be lost.
  if (file.history) h.extra = std::move(file.history->extra);
  h.limit = limit.count;
  h.keepDays = limit.keep_days;
  h.forever = limit.forever;
  h.off = limit.off;
  file.history = std::move(h);
  return write(folder, file);
}

std::expected<void, std::string> write(const fs::path& folder, const FolderFile& file) {
  std::string bytes;
  // Turns an exception from building the JSON into an error value, like the other failures here.
  try {
    bytes = serialise(file);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("cannot serialise {}: {}", "folder.json", e.what()));
  }
  return write_in(folder, "folder.json", bytes);
}

std::expected<void, std::string> write_in(const fs::path& folder, std::string_view name, std::string_view bytes) {
  // The notes folder itself is never created here: if it is gone, the write fails with this
  // message. Only the ".murrelet" level is made when needed.
  if (!files::is_dir(folder)) return std::unexpected(fmt::format("Your murrelet folder is not there: {}", folder.string()));
  const fs::path hidden = folder / ".murrelet";
  if (auto made = files::make_dir(hidden); !made) return made;
  return write_atomic(hidden / std::string(name), bytes);
}

std::optional<std::string> read_in(const fs::path& folder, std::string_view name) {
  auto text = files::read_text(folder / ".murrelet" / std::string(name));
  // A missing file and a failed read give the same empty answer; use `read` where the difference
  // matters.
  if (!text) return std::nullopt;
  return std::move(*text);
}

void remove_in(const fs::path& folder, std::string_view name) {
  std::error_code ignored;
  // The error_code overload reports failure without throwing, and the result is dropped, so
  // removing a file that is not there does nothing.
  fs::remove(folder / ".murrelet" / std::string(name), ignored);
}

}  // namespace store::folder
