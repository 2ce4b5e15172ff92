/*
 * Turns a sidecar record into JSON text and reads such text back into a record. Reading has three
 * stages: a nesting check on the raw text, an event-driven parse in which StrictBuilder grows the
 * value and refuses repeated keys, and a field by field check that fills a Sidecar. A stage that
 * fails answers with a message and ends the read, so a half-filled record is not returned. Writing
 * is separate: to_json fixes the order of the keys and pretty makes the text.
 */
#include "recordings/sidecar_json.h"

#include <limits>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "base/json_depth.h"

namespace audio::recording::sidecar_json {
namespace {

using json = nlohmann::json;

// Builds the value while the parser reads, refusing a repeated key in any object.
// With a non-strict parse the parser stops after the first complete value.
class StrictBuilder {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  // The pointers in stack_ lead into this value, so the builder must stay in place while a parse
  // runs.
  json root;
  std::string error;

  bool null() { return put(json(nullptr)); }
  bool boolean(bool v) { return put(json(v)); }
  bool number_integer(number_integer_t v) { return put(json(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(json(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(json(v)); }
  bool string(string_t& v) { return put(json(std::move(v))); }
  bool binary(binary_t& v) { return put(json::binary(std::move(v))); }
  // Pushes the address of the container as stored in its parent, so that later values land in the
  // tree itself and not in a copy. The element count the parser offers is ignored.
  bool start_object(std::size_t) {
    json* made = put_ref(json::object());
    if (!made) return false;
    stack_.push_back(made);
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& k) {
    // Only the set of the innermost object is asked, so {"a":{"a":1}} passes while {"a":1,"a":2}
    // fails at the second key. Returning false stops the parser.
    if (!keys_.back().insert(k).second) {
      error = fmt::format("duplicate field `{}`", k);
      return false;
    }
    // Kept until the next event brings the value; put_ref then stores it under this key.
    pending_key_ = k;
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    json* made = put_ref(json::array());
    if (!made) return false;
    stack_.push_back(made);
    // An array has no keys, but it gets an empty set so that stack_ and keys_ keep the same height
    // and the end handlers can pop both.
    keys_.emplace_back();
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    // A message that is already set is kept.
    if (error.empty()) error = e.what();
    return false;
  }

 private:
  bool put(json value) { return put_ref(std::move(value)) != nullptr; }
  // Puts a value where the parser has got to: at the root when no container is open, at the end of
  // an open array, or under the pending key of an open object. The answer is its final address. A
  // push_back may move an array's elements, but stacked pointers stay good: an array only grows
  // while it is the innermost open container, so none of its elements is on the stack then.
  json* put_ref(json value) {
    if (stack_.empty()) {
      root = std::move(value);
      return &root;
    }
    json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    json& slot = parent[pending_key_];
    slot = std::move(value);
    return &slot;
  }

  std::vector<json*> stack_;
  std::vector<std::set<std::string>> keys_;
  std::string pending_key_;
};

// Describes a value for the error messages, scalars with their content. Signed and unsigned
// integers are read apart, so one above the signed range still prints as it was given.
std::string found(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case json::value_t::number_float: return fmt::format("floating point `{}`", v.get<double>());
    case json::value_t::string: return fmt::format("string \"{}\"", v.get_ref<const std::string&>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

std::string wrong_type(const json& v, std::string_view expected, std::string_view key) {
  return fmt::format("invalid type: {}, expected {} at key `{}`", found(v), expected, key);
}

// Reads an integer into T without wrapping. The parser marks non-negative integers as unsigned, so
// the second branch meets the negative ones; 1.0 is floating point and is refused as a wrong type.
template <class T>
std::expected<T, std::string> unsigned_value(const json& v, std::string_view key, std::string_view type_name) {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    // With a 16-bit T, 65535 passes and 65536 is refused; the cast alone would turn 65536 into 0.
    if (n > std::numeric_limits<T>::max())
      return std::unexpected(fmt::format("invalid value: integer `{}`, expected {} at key `{}`", n, type_name, key));
    return static_cast<T>(n);
  }
  if (v.is_number_integer())
    return std::unexpected(fmt::format("invalid value: integer `{}`, expected {} at key `{}`",
                                       v.get<std::int64_t>(), type_name, key));
  return std::unexpected(wrong_type(v, type_name, key));
}

// An absent key and a null both give an empty optional, which matches to_json writing null for an
// unset text.
std::expected<std::optional<std::string>, std::string> optional_text(const json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return std::unexpected(wrong_type(*it, "a string", key));
  return it->get<std::string>();
}

std::string missing(std::string_view key) { return fmt::format("missing field `{}`", key); }

}  // namespace

// The ordered type keeps keys in the order of these assignments, so moving a line changes the
// text. Unset optionals are written as null; lostAudio differs and is left out when there are no
// gaps.
nlohmann::ordered_json to_json(const Sidecar& s) {
  using ojson = nlohmann::ordered_json;
  auto text_or_null = [](const std::optional<std::string>& v) { return v ? ojson(*v) : ojson(nullptr); };
  ojson out = ojson::object();
  out["id"] = s.id;
  out["startedAtMs"] = s.startedAtMs;
  out["sampleRate"] = s.sampleRate;
  out["channels"] = s.channels;
  out["status"] = std::string(status_name(s.status));
  out["sampleCount"] = s.sampleCount;
  out["source"] = text_or_null(s.source);
  out["language"] = text_or_null(s.language);
  out["entryId"] = text_or_null(s.entryId);
  out["transcript"] = text_or_null(s.transcript);
  out["pinned"] = s.pinned;
  out["cueMaskMs"] = s.cueMaskMs ? ojson(*s.cueMaskMs) : ojson(nullptr);
  out["cueSpan"] = s.cueSpan ? audio::cue::to_json(*s.cueSpan) : ojson(nullptr);
  out["label"] = text_or_null(s.label);
  if (!s.lostAudio.empty()) {
    ojson lost = ojson::array();
    for (const LostAudio& gap : s.lostAudio) lost.push_back(ojson{{"atMs", gap.atMs}, {"lengthMs", gap.lengthMs}});
    out["lostAudio"] = std::move(lost);
  }
  return out;
}

std::string pretty(const nlohmann::ordered_json& value) {
  // The replace handler writes U+FFFD for bytes that are not valid UTF-8, where the default
  // handler would throw. Other non-ASCII text is written as it is, not escaped.
  return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<json, std::string> parse_first_value(std::string_view text) {
  // Comes before the parser, so text that is nested too deep is refused before any container is
  // built.
  if (auto depth = json_util::check_depth(text); !depth) return std::unexpected(depth.error());
  StrictBuilder builder;
  bool ok = false;
  // An exception from the parser or the builder becomes an error value like any other failure.
  try {
    ok = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, /*strict=*/false);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!ok) return std::unexpected(builder.error.empty() ? std::string("invalid JSON") : builder.error);
  return std::move(builder.root);
}

std::expected<Sidecar, std::string> parse(std::string_view text) {
  auto parsed = parse_first_value(text);
  if (!parsed) return std::unexpected(parsed.error());
  const json& o = *parsed;
  if (!o.is_object()) return std::unexpected(fmt::format("invalid type: {}, expected struct Sidecar", found(o)));

  Sidecar s;
  // Answers a pointer into parsed, which lives until parse returns. A null pointer means the key
  // is absent; a key holding JSON null gives a real pointer and fails later as a wrong type.
  auto required = [&](std::string_view key) -> const json* {
    auto it = o.find(key);
    return it == o.end() ? nullptr : &*it;
  };

  const json* v = required("id");
  if (!v) return std::unexpected(missing("id"));
  if (!v->is_string()) return std::unexpected(wrong_type(*v, "a string", "id"));
  s.id = v->get<std::string>();

  if (!(v = required("startedAtMs"))) return std::unexpected(missing("startedAtMs"));
  auto started = unsigned_value<std::uint64_t>(*v, "startedAtMs", "u64");
  if (!started) return std::unexpected(started.error());
  s.startedAtMs = *started;

  if (!(v = required("sampleRate"))) return std::unexpected(missing("sampleRate"));
  auto rate = unsigned_value<std::uint32_t>(*v, "sampleRate", "u32");
  if (!rate) return std::unexpected(rate.error());
  s.sampleRate = *rate;

  if (!(v = required("channels"))) return std::unexpected(missing("channels"));
  auto channels = unsigned_value<std::uint16_t>(*v, "channels", "u16");
  if (!channels) return std::unexpected(channels.error());
  s.channels = *channels;

  if (!(v = required("status"))) return std::unexpected(missing("status"));
  if (!v->is_string()) return std::unexpected(wrong_type(*v, "a RecordingStatus", "status"));
  const auto& status = v->get_ref<const std::string&>();
  if (status == "recording")
    s.status = RecordingStatus::recording;
  else if (status == "completed")
    s.status = RecordingStatus::completed;
  else if (status == "cancelled")
    s.status = RecordingStatus::cancelled;
  else
    return std::unexpected(
        fmt::format("unknown variant `{}`, expected one of `recording`, `completed`, `cancelled`", status));

  if (!(v = required("sampleCount"))) return std::unexpected(missing("sampleCount"));
  auto count = unsigned_value<std::uint64_t>(*v, "sampleCount", "u64");
  if (!count) return std::unexpected(count.error());
  s.sampleCount = *count;

  // Each of these may be absent or null, but any other value that is not text fails the whole
  // read.
  for (auto [key, slot] : {std::pair{"source", &s.source}, std::pair{"language", &s.language},
                           std::pair{"entryId", &s.entryId}, std::pair{"transcript", &s.transcript},
                           std::pair{"label", &s.label}}) {
    auto value = optional_text(o, key);
    if (!value) return std::unexpected(value.error());
    *slot = std::move(*value);
  }

  // Null is refused here, unlike in the optional fields: the key is either absent, which leaves
  // the default, or a boolean.
  if (auto it = o.find("pinned"); it != o.end()) {
    if (!it->is_boolean()) return std::unexpected(wrong_type(*it, "a boolean", "pinned"));
    s.pinned = it->get<bool>();
  }

  if (auto it = o.find("cueMaskMs"); it != o.end() && !it->is_null()) {
    auto ms = unsigned_value<std::uint32_t>(*it, "cueMaskMs", "u32");
    if (!ms) return std::unexpected(ms.error());
    s.cueMaskMs = *ms;
  }

  if (auto it = o.find("cueSpan"); it != o.end() && !it->is_null()) {
    auto span = audio::cue::cue_span_from_json(*it);
    if (!span) return std::unexpected(fmt::format("{} at key `cueSpan`", span.error()));
    s.cueSpan = *span;
  }

  // Only what the writer noted for people to read: a form it does not know is
  // left out rather than taken for a damaged sidecar.
  if (auto it = o.find("lostAudio"); it != o.end() && it->is_array()) {
    for (const json& gap : *it) {
      if (!gap.is_object()) continue;
      auto at = gap.find("atMs");
      auto length = gap.find("lengthMs");
      // Judged gap by gap: a negative or fractional number drops that gap alone, and the ones
      // after it are still read.
      if (at == gap.end() || length == gap.end() || !at->is_number_unsigned() || !length->is_number_unsigned()) continue;
      s.lostAudio.push_back(LostAudio{at->get<std::uint64_t>(), length->get<std::uint64_t>()});
    }
  }
  return s;
}

}  // namespace audio::recording::sidecar_json
