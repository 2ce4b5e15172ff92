/*
 * Turns the text of an older manifest into a LegacyManifest, then loads the pad files that it
 * names. read_manifest parses the JSON and hands each element of "pads" to read_pad; the first
 * error at any depth ends the read and no partial manifest comes back. gather takes the resulting
 * pads with the data directory and returns one OldPad for each, in the same order. A pad that
 * cannot be read does not stop it but is marked as not converted.
 */
#include "store/legacy.h"

#include <fmt/format.h>

#include "store/files.h"
#include "store/ids.h"
#include "store/json_doc.h"

namespace store::legacy {
namespace {

using json_doc::Value;

// On failure `field` keeps its old value and the reader's message goes back to the caller.
std::expected<void, std::string> put_string(const Value& v, std::string& field) {
  auto s = json_doc::as_string(v);
  if (!s) return std::unexpected(s.error());
  field = std::move(*s);
  return {};
}

// Null clears the field, so `"archived_at": null` reads the same as a missing key. Any other kind
// has to be a string.
std::expected<void, std::string> put_optional(const Value& v, std::optional<std::string>& field) {
  if (v.kind == Value::Kind::null) {
    field.reset();
    return {};
  }
  std::string s;
  if (auto ok = put_string(v, s); !ok) return ok;
  field = std::move(s);
  return {};
}

// Keys that are absent leave the struct's defaults, so `{}` is a valid pad: empty id, open, order
// 0. A repeated known key fails, even when both values are equal.
std::expected<LegacyPadMeta, std::string> read_pad(const Value& v) {
  if (v.kind != Value::Kind::object) return std::unexpected(json_doc::invalid_type(v, "struct LegacyPadMeta"));
  LegacyPadMeta pad;
  // The position of each name here is the case number in the switch below. Insert or move a name
  // and the cases must be renumbered with it.
  json_doc::Fields fields({"id", "created_at", "updated_at", "pinned", "order", "state", "archived_at", "trashed_at",
                           "grammar_off"});
  for (const auto& [key, value] : v.members) {
    auto which = fields.take(key);
    if (!which) return std::unexpected(which.error());
    // An unknown key, such as "colour", is skipped whatever its value.
    if (!*which) continue;
    // Starts as success, so the cases that report their own errors can leave it alone.
    std::expected<void, std::string> ok;
    switch (**which) {
      case 0: ok = put_string(value, pad.id); break;
      case 1: ok = put_string(value, pad.created_at); break;
      case 2: ok = put_string(value, pad.updated_at); break;
      case 3: {
        auto b = json_doc::as_bool(value);
        if (!b) return std::unexpected(b.error());
        pad.pinned = *b;
        break;
      }
      case 4: {
        auto n = json_doc::as_u32(value);
        if (!n) return std::unexpected(n.error());
        pad.order = *n;
        break;
      }
      case 5: {
        // The kind is checked first because a number also keeps its digits in `text`.
        if (value.kind != Value::Kind::string)
          return std::unexpected(json_doc::invalid_type(value, "enum LegacyPadState"));
        if (value.text == "open")
          pad.state = LegacyPadState::open;
        else if (value.text == "archived")
          pad.state = LegacyPadState::archived;
        else if (value.text == "trashed")
          pad.state = LegacyPadState::trashed;
        else
          return std::unexpected(fmt::format(
              "unknown variant `{}`, expected one of `open`, `archived`, `trashed`", value.text));
        break;
      }
      case 6: ok = put_optional(value, pad.archived_at); break;
      case 7: ok = put_optional(value, pad.trashed_at); break;
      case 8: {
        auto b = json_doc::as_bool(value);
        if (!b) return std::unexpected(b.error());
        pad.grammar_off = *b;
        break;
      }
    }
    if (!ok) return std::unexpected(ok.error());
  }
  return pad;
}

}  // namespace

// The final return serves a value outside the three enumerators, which C++ lets an enum class
// hold.
std::string_view state_folder(LegacyPadState state) {
  switch (state) {
    case LegacyPadState::open: return "pads";
    case LegacyPadState::archived: return "archive";
    case LegacyPadState::trashed: return "trash";
  }
  return "pads";
}

// Every key is optional: `{}` gives version 1, no active pad and no pads. The version is stored
// but not compared with anything here.
std::expected<LegacyManifest, std::string> read_manifest(std::string_view text) {
  // The older program's reader refused a byte order mark; so does this one.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(std::string("expected value at line 1 column 1"));
  auto doc = json_doc::parse(text);
  if (!doc) return std::unexpected(doc.error());
  if (doc->kind != Value::Kind::object) return std::unexpected(json_doc::invalid_type(*doc, "struct LegacyManifest"));
  LegacyManifest manifest;
  json_doc::Fields fields({"version", "active_pad_id", "pads"});
  for (const auto& [key, value] : doc->members) {
    auto which = fields.take(key);
    if (!which) return std::unexpected(which.error());
    if (!*which) continue;
    // 0, 1 and 2 are positions in the list given to `fields`, so "pads" is the last branch.
    if (**which == 0) {
      auto n = json_doc::as_u32(value);
      if (!n) return std::unexpected(n.error());
      manifest.version = *n;
    } else if (**which == 1) {
      if (auto ok = put_optional(value, manifest.active_pad_id); !ok) return std::unexpected(ok.error());
    } else {
      // Unlike the active pad id, "pads" may not be null.
      if (value.kind != Value::Kind::array) return std::unexpected(json_doc::invalid_type(value, "a sequence"));
      for (const auto& item : value.items) {
        auto pad = read_pad(item);
        if (!pad) return std::unexpected(pad.error());
        manifest.pads.push_back(std::move(*pad));
      }
    }
  }
  return manifest;
}

}  // namespace store::legacy

namespace store::migration {

// Pads are neither merged nor dropped, so two entries with one id give two results.
std::vector<OldPad> gather(const std::filesystem::path& data_dir, const std::vector<legacy::LegacyPadMeta>& pads) {
  std::vector<OldPad> out;
  for (const auto& meta : pads) {
    OldPad pad{meta.id, "", meta.created_at, meta.updated_at, meta.pinned, true};
    // The id names a file: only a plain id may, so "../x" never reads outside the folder.
    if (usable_id(meta.id)) {
      const auto path = data_dir / std::string(legacy::state_folder(meta.state)) / (meta.id + ".md");
      // A missing file leaves the text empty and the pad converted. Other errors mean there may be
      // text left to lose, so the pad is marked as not converted.
      if (auto text = files::read_text(path))
        pad.text = std::move(*text);
      else if (!text.error().not_found())
        pad.converted = false;
    } else {
      // An empty id names "<folder>/.md" in the older layout; anything else is refused.
      const auto path = data_dir / std::string(legacy::state_folder(meta.state)) / ".md";
      if (meta.id.empty()) {
        if (auto text = files::read_text(path))
          pad.text = std::move(*text);
        else if (!text.error().not_found())
          pad.converted = false;
      } else {
        pad.converted = false;
      }
    }
    out.push_back(std::move(pad));
  }
  return out;
}

}  // namespace store::migration
