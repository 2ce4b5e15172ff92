/*
 * Reads and writes the small JSON record of the window and holds it in memory behind a lock.
 * Loading goes from the file's text through parse to a StateStore, and falls back to defaults on a
 * fault, with the unreadable bytes copied aside. Changes go through apply, which edits the record
 * and then advances a generation counter. A debounced save remembers its number and writes only if
 * the counter still holds it, so a later change or save cancels it. Every write ends in save_now,
 * which takes write_lock_ first and lock_ inside it.
 */
#include "shell/window_state.h"

#include <cmath>
#include <limits>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/atomic.h"
#include "base/paths.h"
#include "base/json.h"
#include "base/stored_file.h"
#include "platform/log.h"
#include "settings/read.h"
#include "shell/timers.h"

namespace window_state {
namespace {

constexpr std::string_view kTarget = "murrelet_lib::window_state";
using json = nlohmann::json;
using Fault = std::unexpected<std::string>;

// The position in this list is the field index that read_field switches on and the element order
// of the array form. A reordered or added key needs the same change in read_field and in parse's
// limits of 7.
constexpr const char* kKeys[] = {"mode", "corner", "monitorName", "pillPos", "expandedSize", "expandedPos",
                                 "scaleFactor"};

std::string at(std::string_view key, std::string_view message) { return fmt::format("{} at `{}`", message, key); }

// Returns the integer if it lies within lo to hi. The bound hi must not be negative, because it is
// cast to unsigned for the first comparison, and lo must be zero or less, because that branch does
// not test it.
std::expected<std::int64_t, std::string> read_integer(const json& v, std::int64_t lo, std::int64_t hi,
                                                      std::string_view expected) {
  // The unsigned test comes first because is_number_integer is also true for unsigned values, and
  // one above the signed 64-bit maximum would wrap when read as signed. With hi 2147483647, the
  // value 3000000000 is refused here.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(hi))
      return Fault(fmt::format("invalid value: integer `{}`, expected {}", u, expected));
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i < lo || i > hi) return Fault(fmt::format("invalid value: integer `{}`, expected {}", i, expected));
    return i;
  }
  // Fractions end up here too: 1.5 is a number but not an integer, so it is refused rather than
  // rounded.
  return Fault(json_util::invalid_type(v, expected));
}

// An object with the two named keys (others ignored), or a two-element array.
template <class T>
std::expected<std::pair<T, T>, std::string> read_pair(const json& v, const char* first, const char* second,
                                                      std::int64_t lo, std::int64_t hi, std::string_view width,
                                                      std::string_view what) {
  // These point into v, so no element is copied and v must outlive them.
  const json* a = nullptr;
  const json* b = nullptr;
  if (v.is_object()) {
    if (auto it = v.find(first); it != v.end()) a = &*it;
    if (auto it = v.find(second); it != v.end()) b = &*it;
    if (!a) return Fault(fmt::format("missing field `{}`", first));
    if (!b) return Fault(fmt::format("missing field `{}`", second));
  } else if (v.is_array()) {
    if (v.size() != 2) return Fault(fmt::format("invalid length {}, expected {}", v.size(), what));
    a = &v[0];
    b = &v[1];
  } else {
    return Fault(json_util::invalid_type(v, what));
  }
  auto x = read_integer(*a, lo, hi, width);
  if (!x) return Fault(x.error());
  auto y = read_integer(*b, lo, hi, width);
  if (!y) return Fault(y.error());
  // The casts lose nothing as long as the caller's lo and hi fit T, which both callers ensure by
  // passing the limits of T itself.
  return std::pair<T, T>{static_cast<T>(*x), static_cast<T>(*y)};
}

// Null is a success holding an empty optional, so the outer expected tells a fault from a point
// that is not set. read_size has no such branch and refuses null.
std::expected<std::optional<Point>, std::string> read_point(const json& v) {
  if (v.is_null()) return std::optional<Point>{};
  auto p = read_pair<std::int32_t>(v, "x", "y", std::numeric_limits<std::int32_t>::min(),
                                   std::numeric_limits<std::int32_t>::max(), "i32", "struct Point");
  if (!p) return Fault(p.error());
  return std::optional<Point>{Point{p->first, p->second}};
}

std::expected<Size, std::string> read_size(const json& v) {
  auto p = read_pair<std::uint32_t>(v, "w", "h", 0, std::numeric_limits<std::uint32_t>::max(), "u32",
                                    "struct Size");
  if (!p) return Fault(p.error());
  return Size{p->first, p->second};
}

// One field by its index in the key order.
std::expected<void, std::string> read_field(int index, const json& v, PersistedState& out) {
  // A field of out is assigned only after its value has been read in full. The default branch is
  // index 6, scaleFactor, the last index parse can pass.
  switch (index) {
    case 0: {
      auto m = read_mode(v);
      if (!m) return Fault(m.error());
      out.mode = *m;
      return {};
    }
    case 1: {
      auto c = geometry::read_corner(v);
      if (!c) return Fault(c.error());
      out.corner = *c;
      return {};
    }
    case 2:
      if (v.is_null()) {
        out.monitorName.reset();
      } else if (v.is_string()) {
        out.monitorName = v.get<std::string>();
      } else {
        return Fault(json_util::invalid_type(v, "a string"));
      }
      return {};
    case 3:
    case 5: {
      auto p = read_point(v);
      if (!p) return Fault(p.error());
      (index == 3 ? out.pillPos : out.expandedPos) = *p;
      return {};
    }
    case 4: {
      auto s = read_size(v);
      if (!s) return Fault(s.error());
      out.expandedSize = *s;
      return {};
    }
    default:
      // Integers count as numbers here, so 2 is read as 2.0, while null is refused.
      if (!v.is_number()) return Fault(json_util::invalid_type(v, "f64"));
      out.scaleFactor = v.get<double>();
      return {};
  }
}

// Reading failed at the system level or the bytes are not text: a copy of
// bytes we could read is kept aside before the next save replaces them.
void keep_copy(const std::filesystem::path& path) {
  // Read again as raw bytes, since the caller has either no text or only a failed parse. If this
  // read fails too, there is nothing to keep.
  auto read = stored_file::read(path, settings::kReadLimit);
  if (!read) return;
  const std::string& bytes = *read;
  auto bad = path;
  // Appending with += extends the file name, giving window.json.bad; the / operator would name an
  // entry beneath window.json instead.
  bad += ".bad";
  if (auto written = atomic::write_file(bad, bytes); !written) {
    logging::warn(kTarget, "could not keep a copy of the unreadable window.json: {}", written.error());
    return;
  }
  logging::warn(kTarget, "kept a copy of the unreadable window.json at {}", bad.string());
}

}  // namespace

std::string_view to_json_name(WindowMode mode) { return mode == WindowMode::pill ? "pill" : "expanded"; }
std::string_view to_log(WindowMode mode) { return mode == WindowMode::pill ? "Pill" : "Expanded"; }

// Matching is exact and case-sensitive: "pill" and {"pill": null} are accepted, "Pill" is not.
std::expected<WindowMode, std::string> read_mode(const json& value) {
  std::string text;
  if (value.is_string()) {
    text = value.get<std::string>();
  } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    text = value.begin().key();  // the reader's one-key object form of a unit value
  } else {
    return Fault(json_util::invalid_type(value, "a window mode"));
  }
  if (text == "pill") return WindowMode::pill;
  if (text == "expanded") return WindowMode::expanded;
  return Fault(fmt::format("unknown variant `{}`, expected `pill` or `expanded`", text));
}

// ordered_json keeps the order of insertion, where plain json would sort the keys, so the
// statements below fix the layout of the file.
nlohmann::ordered_json to_ordered_json(const PersistedState& s) {
  using oj = nlohmann::ordered_json;
  // An empty point is written as an explicit null, which read_point turns back into an empty
  // optional.
  auto point = [](const std::optional<Point>& p) { return p ? oj{{"x", p->x}, {"y", p->y}} : oj(nullptr); };
  oj out = oj::object();
  out["mode"] = to_json_name(s.mode);
  out["corner"] = geometry::to_json_name(s.corner);
  out["monitorName"] = s.monitorName ? oj(*s.monitorName) : oj(nullptr);
  out["pillPos"] = point(s.pillPos);
  out["expandedSize"] = oj{{"w", s.expandedSize.w}, {"h", s.expandedSize.h}};
  out["expandedPos"] = point(s.expandedPos);
  // A scale that is not a finite number would be written as null, which makes
  // the whole file unreadable at the next launch; write the neutral 1.0 instead.
  out["scaleFactor"] = std::isfinite(s.scaleFactor) ? s.scaleFactor : 1.0;
  return out;
}

std::string to_file_text(const PersistedState& state) { return json_util::pretty(to_ordered_json(state)); }

// Starts from a default record and overwrites what the text supplies, so "{}" yields plain
// defaults. The first fault returns an error instead of the partly filled record.
std::expected<PersistedState, std::string> parse(std::string_view text) {
  auto value = json_util::parse(text, /*refuse_duplicates=*/true);
  if (!value) return Fault(value.error());
  PersistedState out;
  if (value->is_object()) {
    for (int i = 0; i < 7; ++i) {
      auto it = value->find(kKeys[i]);
      if (it == value->end()) continue;
      if (auto read = read_field(i, *it, out); !read) return Fault(at(kKeys[i], read.error()));
    }
    return out;
  }
  if (value->is_array()) {
    // The seven values in key order; the program never writes this form.
    if (value->size() > 7) return Fault(fmt::format("invalid length {}, expected struct PersistedState", value->size()));
    // A shorter array leaves the remaining fields at their defaults: four elements set mode,
    // corner, monitorName and pillPos.
    for (std::size_t i = 0; i < value->size(); ++i)
      if (auto read = read_field(static_cast<int>(i), (*value)[i], out); !read)
        return Fault(at(kKeys[i], read.error()));
    return out;
  }
  return Fault(json_util::invalid_type(*value, "struct PersistedState"));
}

std::shared_ptr<StateStore> StateStore::load(AppContext&) {
  return load_from(paths::data_dir_or_cwd() / std::string(kFileName));
}

std::shared_ptr<StateStore> StateStore::load_from(std::filesystem::path path) {
  PersistedState state;
  auto text = settings::read_text(path);
  if (!text) {
    logging::info(kTarget, "no window.json yet; first launch defaults");
    // Text that is not valid UTF-8 never reaches parse, so its copy has to be made here.
    if (text.error().kind == settings::ReadError::Kind::invalid_utf8) keep_copy(path);
  } else if (auto parsed = parse(*text); !parsed) {
    logging::warn(kTarget, "window.json is unreadable ({}); using defaults", parsed.error());
    keep_copy(path);
  } else {
    logging::info(kTarget, "restored window state from {}", path.string());
    state = std::move(*parsed);
  }
  // The constructor is private, so make_shared could not call it. The shared_ptr is also what
  // makes shared_from_this valid in save_debounced.
  return std::shared_ptr<StateStore>(new StateStore(std::move(path), std::move(state)));
}

PersistedState StateStore::get() const {
  std::lock_guard guard(lock_);
  return state_;
}

// Returns the number of this change. The callback runs with lock_ held, so it must not call back
// into the store. The record changes before the counter moves: in the reverse order a save_now in
// between could cancel the pending write with a copy that lacks the change.
std::uint64_t StateStore::apply(const Update& update) {
  {
    std::lock_guard guard(lock_);
    update(state_);
  }
  return generation_.fetch_add(1) + 1;
}

void StateStore::update_and_save(const Update& update) {
  apply(update);
  save_now();
}

void StateStore::save_debounced(const Update& update) {
  const std::uint64_t mine = apply(update);
  // A main-loop time-out: only the newest request of a burst writes.
  std::weak_ptr<StateStore> weak = shared_from_this();
  // Calls at 0, 100 and 200 ms on a new store get numbers 1, 2 and 3. The timers at 300 and 400 ms
  // find 3 and do nothing; the one at 500 ms matches and writes. The weak pointer keeps a waiting
  // timer from prolonging the store's life.
  timers::after(static_cast<std::uint64_t>(kDebounce.count()), [weak, mine] {
    auto self = weak.lock();
    if (self && self->generation_.load() == mine) self->save_now();
  });
}

void StateStore::save_now() {
  std::lock_guard ordered(write_lock_);
  // Everything pending is in this write, so debounced writers still waiting need not write.
  generation_.fetch_add(1);
  // The copy must follow the counter step. Taken before it, a change arriving in between would be
  // missing from this write and have its own timer cancelled. lock_ is free again before the file
  // work starts.
  const PersistedState copy = get();
  // A bare file name has no parent, so there is no folder to create.
  if (path_.has_parent_path()) {
    if (auto made = paths::create_private_dirs(path_.parent_path()); !made) {
      logging::warn(kTarget, "failed to persist window state: {}", made.error());
      return;
    }
  }
  if (auto written = atomic::write_file(path_, to_file_text(copy)); !written)
    logging::warn(kTarget, "failed to persist window state: {}", written.error());
}

// The explicit conversion selects the plain json overload; passing value on unchanged would call
// this function again without end.
std::expected<WindowMode, std::string> read_mode(const nlohmann::ordered_json& value) { return read_mode(nlohmann::json(value)); }

}  // namespace window_state
