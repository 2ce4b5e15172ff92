/*
 * Turns the catalogue's JSON text into model lists that have passed the rules. parse_document
 * builds the tree and notes where the values end, Reader turns the tree into structs and uses
 * those places in its errors, and read joins the two. That covers shape alone; validate,
 * validate_language_modes and check_repair_model then judge the contents. load_all_from runs all
 * three and stops at the first failure, while repair_model_from leaves out the language modes.
 * Faults travel as exceptions inside the reading code and leave it as error results.
 */
#include "models/catalogue.h"

#include <algorithm>
#include <iterator>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/json_depth.h"
#include "platform/log.h"

namespace models::catalogue {
namespace {

using ojson = nlohmann::ordered_json;
constexpr std::string_view kLogTarget = "murrelet_lib::models::catalogue";

// ---- A strict reader that can say where a fault is ----------------------------

// Counts the characters the JSON parser has consumed, so that every value can be
// given the place where it ends.
struct CountingIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;
  const char* at = nullptr;
  // The count lives outside the iterator because the parser works on its own copy; a count held by
  // value would not be seen by parse_document.
  std::size_t* consumed = nullptr;
  reference operator*() const { return *at; }
  CountingIterator& operator++() {
    ++at;
    ++*consumed;
    return *this;
  }
  // The returned copy keeps the old position but shares the counter, which has already moved on by
  // one.
  CountingIterator operator++(int) {
    auto before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return at == other.at; }
  bool operator!=(const CountingIterator& other) const { return at != other.at; }
};

// Carries a finished message out of the parser callback or the Reader. It does not derive from
// std::exception, so parse_document and read need a handler of its own for it.
struct Fault {
  std::string message;
};

// The parsed text with the end offset of every value, keyed by its JSON pointer.
struct Document {
  // A view, not a copy: the caller's text must outlive the Document, since where reads it again.
  std::string_view text;
  ojson root;
  // The root has the empty pointer; a file's size would be under "/models/0/files/1/bytes".
  std::map<std::string, std::size_t> ends;

  std::string where(const std::string& pointer) const {
    auto it = ends.find(pointer);
    std::size_t offset = it == ends.end() ? text.size() : std::min(it->second, text.size());
    std::size_t line = 1, column = 0;
    for (std::size_t i = 0; i < offset; ++i) {
      if (text[i] == '\n') {
        ++line;
        column = 0;
      } else {
        ++column;
      }
    }
    return fmt::format(" at line {} column {}", line, column);
  }
  [[noreturn]] void fail(const std::string& pointer, const std::string& what) const {
    throw Fault{what + where(pointer)};
  }
};

// Applies JSON pointer escaping, so "a/b" becomes "a~1b" and cannot be mistaken for key b inside
// a. Each character is handled once, which keeps a literal "~1" apart as "~01".
std::string escape_pointer(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

// Parses in one pass while the callback tracks the position in the tree on a stack, with one frame
// for each open object or array. The finished tree could tell neither where a value ended nor that
// a key had come twice.
std::expected<Document, std::string> parse_document(std::string_view text) {
  // Comes before the parse, so text that is nested too deeply is refused before a tree is built
  // from it.
  if (auto depth = json_util::check_depth(text); !depth) return std::unexpected(depth.error());
  struct Frame {
    bool object;
    std::string pointer;
    std::string key;
    // Position of the array element being read. It starts at -1 so that the first element moves it
    // to 0; objects use key instead.
    long index = -1;
    std::set<std::string> keys;
  };
  Document doc;
  doc.text = text;
  std::size_t consumed = 0;
  std::vector<Frame> stack;
  // Names the value now being read. With frames for the root at key "models", the array at index 1
  // and its object at key "id", the result is "/models/1/id". An empty stack means the root
  // itself.
  auto child_pointer = [&]() -> std::string {
    if (stack.empty()) return "";
    Frame& top = stack.back();
    if (top.object) return top.pointer + "/" + escape_pointer(top.key);
    return top.pointer + "/" + std::to_string(top.index);
  };
  // Has to run before child_pointer for each new value: an array element has no key event to
  // announce it, so the index is moved here.
  auto enter_child = [&] {
    if (!stack.empty() && !stack.back().object) ++stack.back().index;
  };
  using Event = nlohmann::json::parse_event_t;
  auto callback = [&](int, Event event, ojson& parsed) -> bool {
    switch (event) {
      case Event::object_start:
      case Event::array_start: {
        enter_child();
        std::string pointer = child_pointer();
        // The frame keeps its own pointer, so the end event can record the place without working
        // it out again.
        stack.push_back(Frame{event == Event::object_start, pointer, {}, -1, {}});
        break;
      }
      case Event::key: {
        auto key = parsed.get<std::string>();
        // The parser accepts a repeated key and would keep a single value without a word. The set
        // belongs to one object, so the same key in another object is fine.
        if (!stack.back().keys.insert(key).second)
          throw Fault{fmt::format("duplicate field `{}`", key)};
        stack.back().key = std::move(key);
        break;
      }
      case Event::value:
        enter_child();
        doc.ends[child_pointer()] = consumed;
        break;
      case Event::object_end:
      case Event::array_end:
        // A container's place is where it closes, so a missing field is reported at the end of the
        // object that lacks it.
        doc.ends[stack.back().pointer] = consumed;
        stack.pop_back();
        break;
    }
    // Returning false would drop the value from the tree.
    return true;
  };
  CountingIterator first{text.data(), &consumed}, last{text.data() + text.size(), &consumed};
  try {
    doc.root = ojson::parse(first, last, callback, /*allow_exceptions=*/true);
  } catch (const Fault& fault) {
    // The duplicate's place: where the parser stood when it read the key again.
    Document at{text, {}, {{"", consumed}}};
    return std::unexpected(fault.message + at.where(""));
  } catch (const nlohmann::json::parse_error& e) {
    std::string what = e.what();
    auto bracket = what.find("] ");
    if (what.starts_with("[json.exception.") && bracket != std::string::npos) what = what.substr(bracket + 2);
    return std::unexpected(what);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return doc;
}

// ---- Reading the catalogue's shape ------------------------------------------------

struct Reader {
  const Document& doc;

  // Must spell pointers exactly as child_pointer does; otherwise where finds no entry and reports
  // the end of the text.
  std::string pointer(const std::string& parent, std::string_view key) const {
    return parent + "/" + escape_pointer(key);
  }
  const std::string& string(const ojson& v, const std::string& at) const {
    if (!v.is_string()) doc.fail(at, json_util::invalid_type(v, "a string"));
    return v.get_ref<const std::string&>();
  }
  bool boolean(const ojson& v, const std::string& at) const {
    if (!v.is_boolean()) doc.fail(at, json_util::invalid_type(v, "a boolean"));
    return v.get<bool>();
  }
  // The parser stores whole numbers from 0 up as unsigned, so a signed one is negative: -1 gives
  // "invalid value". 1.5 and "100" pass the first test and are refused by the second as the wrong
  // type.
  std::uint64_t u64(const ojson& v, const std::string& at) const {
    if (v.is_number_integer() && !v.is_number_unsigned())
      doc.fail(at, fmt::format("invalid value: integer `{}`, expected u64", v.get<std::int64_t>()));
    if (!v.is_number_unsigned()) doc.fail(at, json_util::invalid_type(v, "u64"));
    return v.get<std::uint64_t>();
  }
  const ojson& array(const ojson& v, const std::string& at) const {
    if (!v.is_array()) doc.fail(at, json_util::invalid_type(v, "a sequence"));
    return v;
  }
  const ojson& object(const ojson& v, const std::string& at, std::string_view what) const {
    if (!v.is_object()) doc.fail(at, json_util::invalid_type(v, what));
    return v;
  }
  // Missing keys are reported after the present ones were read, first in `order`.
  void require(const ojson& obj, const std::string& at, std::initializer_list<std::string_view> order) const {
    for (auto key : order)
      if (!obj.contains(std::string(key))) doc.fail(at, fmt::format("missing field `{}`", key));
  }

  FileManifest file(const ojson& v, const std::string& at) const {
    object(v, at, "struct FileManifest");
    FileManifest f;
    // Members are read in the order of the text, so of two faulty ones the earlier is reported. A
    // key that matches no branch is ignored.
    for (const auto& [key, value] : v.items()) {
      std::string p = pointer(at, key);
      if (key == "filename") f.filename = string(value, p);
      else if (key == "bytes") f.bytes = u64(value, p);
      else if (key == "sha256") f.sha256 = string(value, p);
      else if (key == "primaryUrl") f.primary_url = string(value, p);
      else if (key == "mirrorUrl") f.mirror_url = string(value, p);
    }
    require(v, at, {"filename", "bytes", "sha256", "primaryUrl", "mirrorUrl"});
    return f;
  }

  ModelManifest model(const ojson& v, const std::string& at) const {
    object(v, at, "struct ModelManifest");
    ModelManifest m;
    for (const auto& [key, value] : v.items()) {
      std::string p = pointer(at, key);
      if (key == "id") m.id = string(value, p);
      else if (key == "displayName") m.display_name = string(value, p);
      else if (key == "languages") {
        array(value, p);
        for (std::size_t i = 0; i < value.size(); ++i) m.languages.push_back(string(value[i], p + "/" + std::to_string(i)));
      } else if (key == "streaming") m.streaming = boolean(value, p);
      else if (key == "purpose") {
        const std::string& name = string(value, p);
        // The names must match exactly; "Repair" is refused.
        if (name == "transcription") m.purpose = ModelPurpose::transcription;
        else if (name == "repair") m.purpose = ModelPurpose::repair;
        else doc.fail(p, fmt::format("unknown variant `{}`, expected `transcription` or `repair`", name));
      } else if (key == "revision") m.revision = string(value, p);
      else if (key == "licence") m.licence = string(value, p);
      else if (key == "attribution") m.attribution = string(value, p);
      else if (key == "totalBytes") m.total_bytes = u64(value, p);
      else if (key == "files") {
        array(value, p);
        for (std::size_t i = 0; i < value.size(); ++i) m.files.push_back(file(value[i], p + "/" + std::to_string(i)));
      }
    }
    // purpose is left out on purpose of this list: without the key a model keeps the default,
    // transcription.
    require(v, at, {"id", "displayName", "languages", "streaming", "revision", "licence", "attribution", "totalBytes",
                    "files"});
    return m;
  }

  Catalogue catalogue() const {
    const ojson& root = object(doc.root, "", "struct Catalogue");
    Catalogue c;
    for (const auto& [key, value] : root.items()) {
      std::string p = pointer("", key);
      if (key == "models") {
        array(value, p);
        for (std::size_t i = 0; i < value.size(); ++i) c.models.push_back(model(value[i], p + "/" + std::to_string(i)));
      } else if (key == "languageModes") {
        object(value, p, "a map");
        // Just the type is checked here. Whether the id names a suitable model is for
        // validate_language_modes.
        for (const auto& [mode, id] : value.items()) c.language_modes[mode] = string(id, pointer(p, mode));
      } else if (key == "repairModel") {
        // A null counts as no repair model, the same as a missing key.
        if (!value.is_null()) c.repair_model = string(value, p);
      }
    }
    require(root, "", {"models"});
    return c;
  }
};

// Tests for six ASCII characters, so the locale plays no part. The result is a view into the
// argument.
std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

bool lower_hex_sha256(std::string_view s) {
  return s.size() == 64 &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::expected<void, std::string> check_url(const ModelManifest& m, const FileManifest& f, std::string_view url,
                                           std::string_view word) {
  if (url.empty()) return std::unexpected(fmt::format("{}/{}: {} is empty", m.id, f.filename, word));
  if (url.find(m.revision) == std::string_view::npos)
    return std::unexpected(
        fmt::format("{}/{}: {} does not contain the pinned revision {}", m.id, f.filename, word, m.revision));
  return {};
}

}  // namespace

std::string_view purpose_name(ModelPurpose purpose) {
  return purpose == ModelPurpose::repair ? "repair" : "transcription";
}

std::expected<Catalogue, std::string> read(std::string_view text) {
  auto doc = parse_document(text);
  if (!doc) return std::unexpected("catalogue is not valid JSON: " + doc.error());
  try {
    // The Reader merely refers to the document, which lives until this function returns. The
    // Catalogue holds copies, so it does not depend on the text afterwards.
    return Reader{*doc}.catalogue();
  } catch (const Fault& fault) {
    return std::unexpected("catalogue is not valid JSON: " + fault.message);
  }
}

std::expected<std::vector<ModelManifest>, std::string> parse(std::string_view text) {
  auto c = read(text);
  if (!c) return std::unexpected(c.error());
  return std::move(c->models);
}

std::expected<LanguageModes, std::string> parse_language_modes(std::string_view text) {
  auto c = read(text);
  if (!c) return std::unexpected(c.error());
  return std::move(c->language_modes);
}

// Takes the models in order, and for each one its own fields, then the sum, then the files. That
// order decides which message a catalogue with several faults gets, and the tests rely on it.
std::expected<void, std::string> validate(const std::vector<ModelManifest>& models) {
  std::set<std::string> ids;
  for (const auto& m : models) {
    if (m.id.empty()) return std::unexpected(std::string("a model entry has an empty id"));
    if (!ids.insert(m.id).second) return std::unexpected(fmt::format("duplicate model id: {}", m.id));
    if (m.revision.empty()) return std::unexpected(fmt::format("{}: no pinned revision", m.id));
    if (m.files.empty()) return std::unexpected(fmt::format("{}: no files", m.id));
    if (trim(m.licence).empty()) return std::unexpected(fmt::format("{}: no licence recorded", m.id));
    if (trim(m.attribution).empty()) return std::unexpected(fmt::format("{}: no attribution recorded", m.id));
    // A sum beyond 64 bits cannot match any total.
    unsigned __int128 sum = 0;
    // Files of 100 and 7 bytes give 107. In 64 bits, 18446744073709551615 plus 1 would wrap to 0
    // and could match a totalBytes of 0.
    for (const auto& f : m.files) sum += f.bytes;
    if (sum != m.total_bytes) {
      std::string shown = sum > UINT64_MAX ? std::string("more than 18446744073709551615")
                                            : std::to_string(static_cast<std::uint64_t>(sum));
      return std::unexpected(
          fmt::format("{}: totalBytes ({}) does not match the sum of its files ({})", m.id, m.total_bytes, shown));
    }
    // The set is made anew for each model, so two models may use the same file name. The
    // comparison is exact, so names differing in case are distinct.
    std::set<std::string> names;
    for (const auto& f : m.files) {
      if (f.filename.empty()) return std::unexpected(fmt::format("{}: a file has an empty filename", m.id));
      if (!names.insert(f.filename).second)
        return std::unexpected(fmt::format("{}: duplicate filename {}", m.id, f.filename));
      if (f.bytes == 0) return std::unexpected(fmt::format("{}/{}: zero byte size", m.id, f.filename));
      if (!lower_hex_sha256(f.sha256))
        return std::unexpected(fmt::format("{}/{}: no hash, or not a lowercase hex sha256", m.id, f.filename));
      if (auto ok = check_url(m, f, f.primary_url, "primary_url"); !ok) return ok;
      if (auto ok = check_url(m, f, f.mirror_url, "mirror_url"); !ok) return ok;
    }
  }
  return {};
}

std::expected<void, std::string> validate_language_modes(const std::vector<ModelManifest>& models,
                                                         const LanguageModes& modes) {
  // The map is sorted by mode name, so the first fault in that order is reported, not the first in
  // the text.
  for (const auto& [mode, id] : modes) {
    const ModelManifest* m = find(models, id);
    if (!m) return std::unexpected(fmt::format("languageModes.{} names \"{}\", which is not in the catalogue", mode, id));
    if (m->purpose == ModelPurpose::repair)
      return std::unexpected(
          fmt::format("languageModes.{} names \"{}\", which is not a transcription model", mode, id));
  }
  // Reached once the modes that are present have passed. An empty map, which is what a text
  // without languageModes gives, fails here.
  if (!modes.contains("english")) return std::unexpected(std::string("languageModes is missing \"english\""));
  return {};
}

std::expected<void, std::string> check_repair_model(const std::vector<ModelManifest>& models,
                                                    const std::optional<std::string>& repair_id) {
  if (!repair_id) return {};
  const ModelManifest* m = find(models, *repair_id);
  if (!m) return std::unexpected(fmt::format("repairModel names \"{}\", which is not in the catalogue", *repair_id));
  if (m->purpose != ModelPurpose::repair)
    return std::unexpected(fmt::format("repairModel names \"{}\", which is not a repair model", *repair_id));
  return {};
}

Loaded load_all_from(std::string_view text) {
  // The lambda gives every failure one way out, so a rejected catalogue is logged once and no part
  // of it is returned.
  auto checked = [&]() -> std::expected<Loaded, std::string> {
    auto c = read(text);
    if (!c) return std::unexpected(c.error());
    if (auto ok = validate(c->models); !ok) return std::unexpected(ok.error());
    if (auto ok = validate_language_modes(c->models, c->language_modes); !ok) return std::unexpected(ok.error());
    if (auto ok = check_repair_model(c->models, c->repair_model); !ok) return std::unexpected(ok.error());
    return Loaded{std::move(c->models), std::move(c->language_modes)};
  }();
  if (!checked) {
    logging::error(kLogTarget, "model catalogue rejected: {}", checked.error());
    return {};
  }
  return std::move(*checked);
}

Loaded load_all() { return load_all_from(builtin_text()); }

std::optional<ModelManifest> repair_model_from(std::string_view text) {
  auto c = read(text);
  // The order matters: c may be used after its own check alone, and the last test ensures there is
  // an id to look up. Language modes are not examined, so a fault there leaves the repair model
  // available.
  if (!c || !validate(c->models) || !check_repair_model(c->models, c->repair_model) || !c->repair_model)
    return std::nullopt;
  // find cannot return null here, because check_repair_model has just found the same id in the
  // same list.
  return *find(c->models, *c->repair_model);
}

std::optional<ModelManifest> repair_model() { return repair_model_from(builtin_text()); }

// Searches once for each id, so an id given twice yields two copies.
std::vector<ModelManifest> manifests_for(const std::vector<ModelManifest>& models,
                                         const std::vector<std::string>& ids) {
  std::vector<ModelManifest> out;
  for (const auto& id : ids)
    if (const ModelManifest* m = find(models, id)) out.push_back(*m);
  return out;
}

// The pointer leads into the caller's vector and holds until that vector is changed or destroyed.
// With equal ids the first would win, but validate refuses duplicates.
const ModelManifest* find(const std::vector<ModelManifest>& models, std::string_view id) {
  auto it = std::find_if(models.begin(), models.end(), [&](const ModelManifest& m) { return m.id == id; });
  return it == models.end() ? nullptr : &*it;
}

}  // namespace models::catalogue
