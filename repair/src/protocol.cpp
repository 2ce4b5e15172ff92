/*
 * Translates between protocol structs and JSON lines, for both the helper's and the desktop
 * program's side. Reading runs in two stages: parse_strict builds the JSON value and records where
 * each top-level value ended, then Fields picks out typed members and uses those offsets to place
 * its error messages. Writing assembles each line from format strings, with free text passed
 * through json_text so that quotes and newlines are escaped and one message stays on one line. The
 * member names written by the encoders have to match those asked for by the decoders. Faults are
 * returned as values, with exceptions from the JSON library caught inside.
 */
#include "protocol.h"

#include <cmath>
#include <cstddef>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace protocol {
namespace {

using json = nlohmann::json;

// ---- strict reading ---------------------------------------------------------

// A character iterator that publishes how far the JSON reader has read, so
// errors found after parsing (a duplicate key, a missing field) can still
// name a line and column like the reader's own syntax errors do.
class TrackingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator() = default;
  // Copies share the one position that furthest points to. It may be null, as for the end
  // iterator, which has nothing to publish.
  TrackingIterator(const char* at, const char** furthest) : at_(at), furthest_(furthest) {}
  reference operator*() const { return *at_; }
  TrackingIterator& operator++() {
    ++at_;
    // The published position only moves forward, so a copy that lags behind cannot pull it back.
    if (furthest_ && at_ > *furthest_) *furthest_ = at_;
    return *this;
  }
  TrackingIterator operator++(int) {
    auto copy = *this;
    ++*this;
    return copy;
  }
  // Compares places only, so the tracking start iterator can meet the end iterator that tracks
  // nothing.
  bool operator==(const TrackingIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_ = nullptr;
  const char** furthest_ = nullptr;
};

std::string position_text(std::string_view text, std::size_t offset) {
  std::size_t line = 1;
  std::size_t column = 0;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return fmt::format("line {} column {}", line, column);
}

// The outermost object or array has depth 0, so 64 nested levels (0 to 63) pass and the 65th is
// refused.
constexpr int kMaxDepth = 64;

// A parsed document plus where each top-level key's value ended and where the
// top-level value ended, for the messages of later checks.
struct Parsed {
  json value;
  std::size_t end_offset = 0;
  std::vector<std::pair<std::string, std::size_t>> key_ends;

  // A name that was not recorded gives the end of the top-level value, which is also where missing
  // fields are reported.
  std::size_t end_of(const std::string& key) const {
    for (const auto& [name, offset] : key_ends)
      if (name == key) return offset;
    return end_offset;
  }
};

// Parses the whole text (only whitespace may follow the value). Every object,
// at any depth, is refused when it holds a key twice.
std::expected<Parsed, std::string> parse_strict(std::string_view text) {
  Parsed parsed;
  const char* furthest = text.data();
  // One set of seen keys for each object still open, innermost last. {"a":{"a":1}} passes because
  // the two keys belong to different sets; {"a":1,"a":2} is refused.
  std::vector<std::set<std::string>> open_objects;
  std::optional<std::string> duplicate;
  std::size_t duplicate_offset = 0;
  std::string top_key;

  auto offset_now = [&] { return static_cast<std::size_t>(furthest - text.data()); };
  bool too_deep = false;
  // depth counts the objects and arrays around the event. In {"id":7,"result":{"Ok":1}} the outer
  // object starts and ends at depth 0, while the keys id and result, the 7 and the end of the
  // inner object come at depth 1. That is why depth 1 marks the end of a top-level key's value and
  // depth 0 the end of the whole.
  auto callback = [&](int depth, json::parse_event_t event, json& value) -> bool {
    using E = json::parse_event_t;
    // Nesting beyond any request's is refused before a value that deep is built
    // (copies and dumps of one would recurse as deep).
    if ((event == E::object_start || event == E::array_start) && depth >= kMaxDepth) {
      too_deep = true;
      return false;
    }
    switch (event) {
      case E::object_start: open_objects.emplace_back(); break;
      case E::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        if (depth == 1) parsed.key_ends.emplace_back(top_key, offset_now());
        if (depth == 0) parsed.end_offset = offset_now();
        break;
      case E::array_end:
        if (depth == 1) parsed.key_ends.emplace_back(top_key, offset_now());
        if (depth == 0) parsed.end_offset = offset_now();
        break;
      case E::key: {
        auto key = value.get<std::string>();
        // insert() reports false in second when the key is already in the set, which is how a
        // repeated key is noticed.
        if (!open_objects.empty() && !open_objects.back().insert(key).second) {
          duplicate = key;
          duplicate_offset = offset_now();
          return false;
        }
        // The events for a value do not name its key, so the latest top-level key is remembered
        // for them.
        if (depth == 1) top_key = key;
        break;
      }
      case E::value:
        if (depth == 1) parsed.key_ends.emplace_back(top_key, offset_now());
        if (depth == 0) parsed.end_offset = offset_now();
        break;
      default: break;
    }
    return true;
  };

  try {
    // Only the start iterator publishes its progress; the reader advances it or copies of it, and
    // offset_now() turns the result into an offset.
    TrackingIterator first(text.data(), &furthest);
    TrackingIterator last(text.data() + text.size(), nullptr);
    parsed.value = json::parse(first, last, callback, /*allow_exceptions=*/true);
  } catch (const json::parse_error& e) {
    // Refusing a key does not stop the reader, so a syntax error further on can still throw. The
    // repeated key came first in the text and is reported in its place.
    if (duplicate)
      return std::unexpected(
          fmt::format("duplicate field `{}` at {}", *duplicate, position_text(text, duplicate_offset)));
    // The reader's own text names the line and column of the fault.
    std::string what = e.what();
    // Removes the library's "[json.exception...] " tag: cut is at the closing bracket, and 2 skips
    // the bracket and the space.
    if (auto cut = what.find("] "); cut != std::string::npos && what.starts_with("[json.exception"))
      what = what.substr(cut + 2);
    return std::unexpected(what);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  // Returning false from the callback only drops a value and lets the parse succeed, so both
  // refusals have to be turned into errors here.
  if (duplicate)
    return std::unexpected(fmt::format("duplicate field `{}` at {}", *duplicate, position_text(text, duplicate_offset)));
  if (too_deep) return std::unexpected(fmt::format("nested deeper than {} levels", kMaxDepth));
  if (parsed.value.is_discarded()) return std::unexpected(std::string("invalid JSON"));
  if (parsed.end_offset == 0) parsed.end_offset = text.size();
  return parsed;
}

// Describes what was found for an "invalid type" message. A string is dumped as JSON, so it
// appears quoted and escaped, and the replace handler keeps bytes that are not UTF-8 from
// throwing.
std::string found_word(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case json::value_t::number_float: return fmt::format("floating point `{}`", value.get<double>());
    case json::value_t::string: return fmt::format("string {}", value.dump(-1, ' ', false, json::error_handler_t::replace));
    case json::value_t::array: return "a sequence";
    case json::value_t::object: return "a map";
    default: return "a value";
  }
}

// Reads the fields of one object with reader-style messages. `where` names
// the position reported for a fault in a given key.
class Fields {
 public:
  // Keeps a reference to the object, which has to outlive this reader.
  Fields(const json& object, std::function<std::string(const std::string&)> where)
      : object_(object), where_(std::move(where)) {}

  // The pointer leads into the object being read; null means that the key is absent, while a key
  // holding JSON null still gives a pointer.
  const json* find(const std::string& key) const {
    auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
  }

  std::expected<const json*, std::string> required(const std::string& key) const {
    if (auto* value = find(key)) return value;
    return std::unexpected(fmt::format("missing field `{}` at {}", key, where_("")));
  }

  // Returns a bare std::unexpected, so each reader can hand it on as its own result type, whatever
  // value that type holds.
  std::unexpected<std::string> wrong(const std::string& key, const json& value, std::string_view expected) const {
    return std::unexpected(
        fmt::format("invalid type: {}, expected {} at {}", found_word(value), expected, where_(key)));
  }

  std::expected<std::uint64_t, std::string> u64(const std::string& key) const {
    auto value = required(key);
    if (!value) return std::unexpected(value.error());
    const json& v = **value;
    // The library stores integers without a minus sign as unsigned, so this is the usual way out.
    // A negative one is an "invalid value", while 7.0 or "7" is an "invalid type".
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    if (v.is_number_integer())
      return std::unexpected(fmt::format("invalid value: integer `{}`, expected u64 at {}", v.get<std::int64_t>(),
                                         where_(key)));
    return wrong(key, v, "u64");
  }

  std::expected<std::string, std::string> text(const std::string& key) const {
    auto value = required(key);
    if (!value) return std::unexpected(value.error());
    if (!(*value)->is_string()) return wrong(key, **value, "a string");
    return (*value)->get<std::string>();
  }

  std::expected<bool, std::string> boolean(const std::string& key) const {
    auto value = required(key);
    if (!value) return std::unexpected(value.error());
    if (!(*value)->is_boolean()) return wrong(key, **value, "a boolean");
    return (*value)->get<bool>();
  }

  std::expected<float, std::string> f32(const std::string& key) const {
    auto value = required(key);
    if (!value) return std::unexpected(value.error());
    // Whole numbers are accepted as well, so "seconds":2 reads as 2.0.
    if (!(*value)->is_number()) return wrong(key, **value, "f32");
    return static_cast<float>((*value)->get<double>());
  }

 private:
  const json& object_;
  std::function<std::string(const std::string&)> where_;
};

// ---- writing ----------------------------------------------------------------

std::string json_text(std::string_view text) {
  // Standard escapes, non-ASCII written as is. Bytes that are not UTF-8
  // (only possible in texts from the model library) become U+FFFD rather
  // than breaking the line.
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Doubled braces in the format string stand for single ones in the output; the lone {} are the
// places filled in.
void append_device(std::string& out, const GpuDevice& d) {
  out += fmt::format(R"({{"index":{},"name":{},"description":{},"memoryTotal":{},"integrated":{}}})", d.index,
                     json_text(d.name), json_text(d.description), d.memory_total, d.integrated ? "true" : "false");
}

// Each answer becomes an object with a single key that names its kind, the shape that single_key
// and read_answer take apart again.
std::string answer_json(const Answer& answer) {
  struct Visitor {
    std::string operator()(const answer::Devices& a) const {
      std::string devices = "[";
      for (std::size_t i = 0; i < a.devices.size(); ++i) {
        if (i) devices += ',';
        append_device(devices, a.devices[i]);
      }
      devices += ']';
      return fmt::format(R"({{"devices":{{"gpuRuntime":{},"devices":{}}}}})", a.gpu_runtime ? "true" : "false",
                         devices);
    }
    std::string operator()(const answer::Loaded& a) const {
      return fmt::format(R"({{"loaded":{{"device":{},"seconds":{}}}}})", json_text(a.device), format_seconds(a.seconds));
    }
    std::string operator()(const answer::Completed& a) const {
      return fmt::format(R"({{"completed":{{"text":{},"tokens":{},"seconds":{},"promptSeconds":{}}}}})",
                         json_text(a.text), a.tokens, format_seconds(a.seconds), format_seconds(a.prompt_seconds));
    }
  };
  return std::visit(Visitor{}, answer);
}

// ---- reading answers (the desktop program's side) ---------------------------

using Where = std::function<std::string(const std::string&)>;

// Only top-level keys have recorded ends, so a fault in a key found only inside a device is placed
// at the end of the whole value. Members are checked in the order written here, and the first
// fault is the one reported.
std::expected<GpuDevice, std::string> read_device(const json& value, const Where& where) {
  if (!value.is_object())
    return std::unexpected(fmt::format("invalid type: {}, expected struct GpuDevice at {}", found_word(value), where("")));
  Fields f(value, where);
  GpuDevice d;
  auto index = f.u64("index");
  if (!index) return std::unexpected(index.error());
  auto name = f.text("name");
  if (!name) return std::unexpected(name.error());
  auto description = f.text("description");
  if (!description) return std::unexpected(description.error());
  auto memory = f.u64("memoryTotal");
  if (!memory) return std::unexpected(memory.error());
  auto integrated = f.boolean("integrated");
  if (!integrated) return std::unexpected(integrated.error());
  return GpuDevice{*index, *name, *description, *memory, *integrated};
}

// An externally tagged value: an object with exactly one key.
std::expected<std::pair<std::string, const json*>, std::string> single_key(const json& value, std::string_view what,
                                                                           const Where& where) {
  if (!value.is_object() || value.size() != 1)
    return std::unexpected(fmt::format("invalid type: {}, expected {} (a map with a single key) at {}",
                                       value.is_object() ? fmt::format("a map with {} keys", value.size())
                                                         : found_word(value),
                                       what, where("")));
  // The pointer leads into value, so the parsed document has to stay alive while the pair is in
  // use.
  return std::pair<std::string, const json*>{value.begin().key(), &value.begin().value()};
}

// The tag picks the variant and its body supplies the members. Members that are not asked for are
// ignored, so a newer helper may add some without breaking this reader.
std::expected<Answer, std::string> read_answer(const json& value, const Where& where) {
  auto tagged = single_key(value, "enum Answer", where);
  if (!tagged) return std::unexpected(tagged.error());
  const auto& [tag, body] = *tagged;
  if (!body->is_object())
    return std::unexpected(fmt::format("invalid type: {}, expected struct variant at {}", found_word(*body), where("")));
  Fields f(*body, where);
  if (tag == "devices") {
    auto runtime = f.boolean("gpuRuntime");
    if (!runtime) return std::unexpected(runtime.error());
    auto list = f.required("devices");
    if (!list) return std::unexpected(list.error());
    if (!(*list)->is_array()) return f.wrong("devices", **list, "a sequence");
    answer::Devices devices{*runtime, {}};
    for (const auto& item : **list) {
      // One bad device refuses the whole answer; no shortened list is returned.
      auto device = read_device(item, where);
      if (!device) return std::unexpected(device.error());
      devices.devices.push_back(std::move(*device));
    }
    return devices;
  }
  if (tag == "loaded") {
    auto device = f.text("device");
    if (!device) return std::unexpected(device.error());
    auto seconds = f.f32("seconds");
    if (!seconds) return std::unexpected(seconds.error());
    return answer::Loaded{*device, *seconds};
  }
  if (tag == "completed") {
    auto text = f.text("text");
    if (!text) return std::unexpected(text.error());
    auto tokens = f.u64("tokens");
    if (!tokens) return std::unexpected(tokens.error());
    auto seconds = f.f32("seconds");
    if (!seconds) return std::unexpected(seconds.error());
    float prompt_seconds = 0;  // older helpers did not report it
    if (f.find("promptSeconds")) {
      auto read = f.f32("promptSeconds");
      if (!read) return std::unexpected(read.error());
      prompt_seconds = *read;
    }
    return answer::Completed{*text, *tokens, *seconds, prompt_seconds};
  }
  return std::unexpected(fmt::format("unknown variant `{}`, expected one of `devices`, `loaded`, `completed` at {}",
                                     tag, where("")));
}

std::expected<Failure, std::string> read_failure(const json& value, const Where& where) {
  if (!value.is_object())
    return std::unexpected(fmt::format("invalid type: {}, expected struct Failure at {}", found_word(value), where("")));
  Fields f(value, where);
  auto kind = f.text("kind");
  if (!kind) return std::unexpected(kind.error());
  auto detail = f.text("detail");
  if (!detail) return std::unexpected(detail.error());
  // A kind this side does not know becomes Unknown, and the detail text is kept, so the failure
  // still gets through.
  return Failure{kind_from_name(*kind), *detail};
}

// The returned function holds parsed by reference and line as a view, so both have to outlive it.
Where where_in(std::string_view line, const Parsed& parsed) {
  return [line, &parsed](const std::string& key) { return position_text(line, parsed.end_of(key)); };
}

std::string_view trim_end(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r' || line.back() == '\n' ||
                           line.back() == '\f' || line.back() == '\v'))
    line.remove_suffix(1);
  return line;
}

}  // namespace

// ---- public -----------------------------------------------------------------

std::string_view kind_name(FailureKind kind) {
  switch (kind) {
    case FailureKind::Unavailable: return "unavailable";
    case FailureKind::ModelLoadFailed: return "modelLoadFailed";
    case FailureKind::BadResponse: return "badResponse";
    case FailureKind::Truncated: return "truncated";
    case FailureKind::TooLong: return "tooLong";
    case FailureKind::Protocol: return "protocol";
    case FailureKind::Unknown: return "unknown";
  }
  // Reached only by a value that is none of the enumerators, which a cast could produce.
  return "unknown";
}

// The inverse of kind_name. Unknown is not in the list because the fallback gives the same result
// for its name as for an unrecognised one.
FailureKind kind_from_name(std::string_view name) {
  for (auto kind : {FailureKind::Unavailable, FailureKind::ModelLoadFailed, FailureKind::BadResponse,
                    FailureKind::Truncated, FailureKind::TooLong, FailureKind::Protocol})
    if (kind_name(kind) == name) return kind;
  return FailureKind::Unknown;
}

std::string format_seconds(float seconds) {
  // A non-finite value cannot be written as JSON; times are never negative.
  if (!std::isfinite(seconds)) seconds = 0.0f;
  // fmt writes the shortest text that reads back as the same float, so 2.0f comes out as "2" and
  // gets ".0" added. 0.25 has a point and 1e-07 an exponent, so both stay as they are.
  std::string text = fmt::format("{}", seconds);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

bool is_valid_utf8(std::string_view bytes) { return !first_invalid_utf8(bytes); }

// Returns the offset where the first bad sequence starts, not that of the byte that broke it, or
// nothing when the text is valid. Empty input is valid.
std::optional<std::size_t> first_invalid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    // char may be signed, so without the cast a byte such as 0xC3 could be negative and compare as
    // below 0x80.
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    std::uint32_t point;
    // The high bits of the first byte give the length of the sequence, and its low bits start the
    // code point. A continuation byte (0x80 to 0xBF) or 0xF8 and above cannot start one and ends
    // in the last branch.
    if ((c & 0xE0) == 0xC0) {
      length = 2;
      point = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3;
      point = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4;
      point = c & 0x07;
    } else {
      return i;
    }
#ifndef MURRELET_FUZZ_BROKEN_BOUNDS  // a test-only build proves that the fuzz targets catch a missing check
    // A sequence cut off by the end of the text is invalid from its first byte. The loop below
    // relies on this check, as it reads length - 1 more bytes.
    if (i + length > n) return i;
#endif
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return i;
      // Each further byte adds six bits. For C3 A9 the first byte leaves 3, and 3 * 64 + 0x29
      // gives 233, which is U+00E9.
      point = (point << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((length == 2 && point < 0x80) || (length == 3 && point < 0x800) || (length == 4 && point < 0x10000) ||
        point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
      return i;
    i += length;
  }
  return std::nullopt;
}

// Cannot fail, unlike the encoder for requests: json_text replaces bad bytes in a text, and the
// kind needs no escaping because kind_name returns plain fixed words.
std::string encode(const Response& response) {
  std::string result;
  if (response.result)
    result = fmt::format(R"({{"Ok":{}}})", answer_json(*response.result));
  else
    result = fmt::format(R"({{"Err":{{"kind":"{}","detail":{}}}}})", kind_name(response.result.error().kind),
                         json_text(response.result.error().detail));
  return fmt::format(R"({{"id":{},"result":{}}})", response.id, result) + "\n";
}

std::string encode(const Heartbeat& heartbeat) {
  return fmt::format(R"({{"id":{},"heartbeat":{}}})", heartbeat.id, heartbeat.heartbeat) + "\n";
}

// Refuses text that is not UTF-8 instead of letting json_text replace the bad bytes. A path
// changed like that would name a different file, and the model would be given a text that the
// caller did not write.
std::expected<std::string, Failure> encode(const Request& request) {
  struct Visitor {
    std::expected<std::string, Failure> operator()(const op::Devices&) const { return std::string(R"("op":"devices")"); }
    std::expected<std::string, Failure> operator()(const op::Load& load) const {
      if (!is_valid_utf8(load.model)) return path_refused();
      return fmt::format(R"("op":"load","model":{})", json_text(load.model));
    }
    std::expected<std::string, Failure> operator()(const op::Complete& complete) const {
      if (!is_valid_utf8(complete.model)) return path_refused();
      if (!is_valid_utf8(complete.system) || !is_valid_utf8(complete.user))
        return std::unexpected(Failure{FailureKind::Protocol, "the text to complete is not valid UTF-8"});
      return fmt::format(R"("op":"complete","model":{},"system":{},"user":{})", json_text(complete.model),
                         json_text(complete.system), json_text(complete.user));
    }
    // Both operations that carry a path share this failure. It counts as a failed model load,
    // whereas bad text to complete counts as a protocol failure.
    static std::unexpected<Failure> path_refused() {
      return std::unexpected(Failure{FailureKind::ModelLoadFailed, "the repair model path is not valid UTF-8"});
    }
  };
  auto body = std::visit(Visitor{}, request.op);
  if (!body) return std::unexpected(body.error());
  return fmt::format(R"({{"id":{},{}}})", request.id, *body) + "\n";
}

std::expected<Request, BadRequest> decode_request(std::string_view line) {
  // Works on a document that has already passed parse_strict. The op is read before the id, so a
  // line lacking both is reported as missing `op`. A key not used by the chosen op is ignored.
  auto decode = [&](const Parsed& parsed) -> std::expected<Request, std::string> {
    const json& value = parsed.value;
    auto where = where_in(line, parsed);
    if (!value.is_object())
      return std::unexpected(
          fmt::format("invalid type: {}, expected a request object at {}", found_word(value), where("")));
    Fields f(value, where);
    auto op_name = f.text("op");
    if (!op_name) return std::unexpected(op_name.error());
    auto id = f.u64("id");
    if (!id) return std::unexpected(id.error());
    if (*op_name == "devices") return Request{*id, op::Devices{}};
    if (*op_name == "load") {
      auto model = f.text("model");
      if (!model) return std::unexpected(model.error());
      return Request{*id, op::Load{*model}};
    }
    if (*op_name == "complete") {
      auto model = f.text("model");
      if (!model) return std::unexpected(model.error());
      auto system = f.text("system");
      if (!system) return std::unexpected(system.error());
      auto user = f.text("user");
      if (!user) return std::unexpected(user.error());
      return Request{*id, op::Complete{*model, *system, *user}};
    }
    return std::unexpected(fmt::format("unknown variant `{}`, expected one of `devices`, `load`, `complete` at {}",
                                       *op_name, where("op")));
  };

  // Holds the message from whichever stage failed, the strict parse or the reading of the fields,
  // for the answer built at the end.
  std::string error;
  auto parsed = parse_strict(line);
  if (parsed) {
    auto request = decode(*parsed);
    if (request) return *request;
    error = request.error();
  } else {
    error = parsed.error();
  }

  // Recover the id when the line is at least a JSON object with a whole,
  // non-negative 64-bit "id", so the client can match the failure.
  std::uint64_t id = 0;
  try {
    // This second parse does not mind repeated keys, so a line refused for one can still give its
    // id. {"id":7,"op":"fly"} fails above as an unknown variant and is answered under 7. Broken
    // JSON throws here, and the id stays 0.
    json loose = json::parse(line.begin(), line.end());
    if (loose.is_object()) {
      auto it = loose.find("id");
      if (it != loose.end()) {
        if (it->is_number_unsigned())
          id = it->get<std::uint64_t>();
        else if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
          id = static_cast<std::uint64_t>(it->get<std::int64_t>());
      }
    }
  } catch (const std::exception&) {
    id = 0;
  }
  return std::unexpected(BadRequest{id, Failure{FailureKind::Protocol, "not a request: " + error}});
}

// Needs an id and a result, and the result has to be an object whose single key is Ok or Err. The
// checks run from the outside in, so the message names the outermost fault.
std::expected<Response, std::string> decode_response(std::string_view line) {
  auto parsed = parse_strict(line);
  if (!parsed) return std::unexpected(parsed.error());
  auto where = where_in(line, *parsed);
  const json& value = parsed->value;
  if (!value.is_object())
    return std::unexpected(fmt::format("invalid type: {}, expected struct Response at {}", found_word(value), where("")));
  Fields f(value, where);
  auto id = f.u64("id");
  if (!id) return std::unexpected(id.error());
  auto result = f.required("result");
  if (!result) return std::unexpected(result.error());
  // The body pointer leads into parsed, which lives until the end of this function; the answer or
  // failure read from it is built as a separate object.
  auto tagged = single_key(**result, "enum Result", where);
  if (!tagged) return std::unexpected(tagged.error());
  const auto& [tag, body] = *tagged;
  if (tag == "Ok") {
    auto answer = read_answer(*body, where);
    if (!answer) return std::unexpected(answer.error());
    return Response{*id, std::move(*answer)};
  }
  if (tag == "Err") {
    auto failure = read_failure(*body, where);
    if (!failure) return std::unexpected(failure.error());
    // The inner std::unexpected fills the error side of the response's result. The decoding itself
    // has succeeded, so this is not a decoding error.
    return Response{*id, std::unexpected(std::move(*failure))};
  }
  return std::unexpected(fmt::format("unknown variant `{}`, expected `Ok` or `Err` at {}", tag, where("result")));
}

// Asks only for the two numbers. Whether the counts follow one another is left to the caller.
std::expected<Heartbeat, std::string> decode_heartbeat(std::string_view line) {
  auto parsed = parse_strict(line);
  if (!parsed) return std::unexpected(parsed.error());
  auto where = where_in(line, *parsed);
  const json& value = parsed->value;
  if (!value.is_object())
    return std::unexpected(fmt::format("invalid type: {}, expected struct Heartbeat at {}", found_word(value), where("")));
  Fields f(value, where);
  auto id = f.u64("id");
  if (!id) return std::unexpected(id.error());
  auto count = f.u64("heartbeat");
  if (!count) return std::unexpected(count.error());
  return Heartbeat{*id, *count};
}

std::expected<Message, std::string> decode_message(std::string_view line) {
  line = trim_end(line);
  // The response is tried first, so a line holding both a result and a heartbeat counts as a
  // response. A plain heartbeat is therefore parsed twice.
  auto response = decode_response(line);
  if (response) return Message{std::move(*response)};
  auto heartbeat = decode_heartbeat(line);
  if (heartbeat) return Message{*heartbeat};
  // When neither form fits, the response's fault is the one reported. {"id":1,"heartbeat":-1}
  // therefore gives a missing field `result`, not a bad count.
  return std::unexpected(response.error());
}

}  // namespace protocol
