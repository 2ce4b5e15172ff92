/*
 * Reads JSON into a tree of `Value`s and turns single values into typed results or error texts.
 * `parse` checks the nesting depth, then lets nlohmann's parser send events to `Builder`, which
 * fills the tree in place. Numbers are kept as text, so the `as_` functions can apply their own
 * range and tell an integer from a fraction without rounding. `Fields::take` spots repeated keys
 * while a caller walks an object's members.
 */
#include "store/json_doc.h"

#include <limits>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "base/json_depth.h"

namespace store::json_doc {
namespace {

// Builds a Value from nlohmann's event stream.
class Builder : public nlohmann::json_sax<nlohmann::json> {
 public:
  Value root;
  std::string error;

  bool null() override { return put(Value{}); }
  bool boolean(bool b) override {
    Value v;
    v.kind = Value::Kind::boolean;
    v.flag = b;
    return put(std::move(v));
  }
  bool number_integer(number_integer_t n) override { return number(std::to_string(n)); }
  bool number_unsigned(number_unsigned_t n) override { return number(std::to_string(n)); }
  // Takes the digits as written, not the rounded double. The parser also reports integers beyond
  // 64 bits here, so 18446744073709551615007 keeps its last digit and still counts as an integer
  // later.
  bool number_float(number_float_t, const string_t& s) override { return number(s); }
  bool string(string_t& s) override {
    Value v;
    v.kind = Value::Kind::string;
    v.text = std::move(s);
    return put(std::move(v));
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    Value v;
    v.kind = Value::Kind::object;
    return open(std::move(v));
  }
  bool key(string_t& k) override {
    // Adds a null placeholder that the next value event fills through `slot`. A repeated key gets
    // a second member instead of replacing the first, so the repetition stays visible.
    stack_.back()->members.emplace_back(std::move(k), Value{});
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    Value v;
    v.kind = Value::Kind::array;
    return open(std::move(v));
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error = ex.what();
    // nlohmann prefixes "[json.exception.parse_error.101] "; the rest is the reader's message.
    if (auto at = error.find("] "); at != std::string::npos) error = error.substr(at + 2);
    return false;
  }

 private:
  bool number(std::string digits) {
    Value v;
    v.kind = Value::Kind::number;
    v.text = std::move(digits);
    return put(std::move(v));
  }
  Value* slot() {
    if (stack_.empty()) return &root;
    Value* top = stack_.back();
    if (top->kind == Value::Kind::object) return &top->members.back().second;
    top->items.emplace_back();
    return &top->items.back();
  }
  bool put(Value v) {
    *slot() = std::move(v);
    return true;
  }
  bool open(Value v) {
    Value* at = slot();
    *at = std::move(v);
    // The pointer is taken after the container is in the tree, so its children are written
    // straight into their final place.
    stack_.push_back(at);
    return true;
  }
  // The containers still open, outermost first. The pointers lead into the tree's vectors and stay
  // valid because new elements go to the innermost container alone: a parent's vector cannot grow
  // until its child is closed and popped.
  std::vector<Value*> stack_;
};

bool is_integer_text(const std::string& t) {
  std::size_t i = t[0] == '-' ? 1 : 0;
  if (i >= t.size()) return false;
  for (; i < t.size(); ++i)
    if (t[i] < '0' || t[i] > '9') return false;
  return true;
}

}  // namespace

std::expected<Value, std::string> parse(std::string_view text) {
  // Values are destroyed recursively: deep nesting would exhaust the stack.
  if (auto depth = json_util::check_depth(text); !depth) return std::unexpected(depth.error());
  Builder builder;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!ok) return std::unexpected(builder.error.empty() ? std::string("invalid JSON") : builder.error);
  return std::move(builder.root);
}

std::string found(const Value& v) {
  switch (v.kind) {
    case Value::Kind::null: return "null";
    case Value::Kind::boolean: return fmt::format("boolean `{}`", v.flag);
    case Value::Kind::number:
      return is_integer_text(v.text) ? fmt::format("integer `{}`", v.text)
                                     : fmt::format("floating point `{}`", v.text);
    case Value::Kind::string: return fmt::format("string \"{}\"", v.text);
    case Value::Kind::array: return "sequence";
    case Value::Kind::object: return "map";
  }
  return "value";
}

std::string invalid_type(const Value& v, std::string_view what) {
  return fmt::format("invalid type: {}, expected {}", found(v), what);
}

std::expected<std::string, std::string> as_string(const Value& v) {
  if (v.kind != Value::Kind::string) return std::unexpected(invalid_type(v, "a string"));
  return v.text;
}

std::expected<bool, std::string> as_bool(const Value& v) {
  if (v.kind != Value::Kind::boolean) return std::unexpected(invalid_type(v, "a boolean"));
  return v.flag;
}

std::expected<unsigned __int128, std::string> as_u128(const Value& v) {
  if (v.kind != Value::Kind::number || !is_integer_text(v.text)) return std::unexpected(invalid_type(v, "u128"));
  if (v.text[0] == '-') {
    if (v.text == "-0") return 0;
    return std::unexpected(fmt::format("invalid value: integer `{}`, expected u128", v.text));
  }
  unsigned __int128 value = 0;
  const unsigned __int128 max = ~static_cast<unsigned __int128>(0);
  for (char c : v.text) {
    const unsigned d = static_cast<unsigned>(c - '0');
    // Tests before multiplying, since the product could wrap. With a maximum of 255, 25 followed
    // by 5 passes (250 / 10 = 25), while 25 followed by 6 is refused (249 / 10 = 24).
    if (value > (max - d) / 10) return std::unexpected(fmt::format("invalid value: integer `{}`, expected u128", v.text));
    value = value * 10 + d;
  }
  return value;
}

namespace {
template <class T>
std::expected<T, std::string> bounded(const Value& v, std::string_view name) {
  if (v.kind != Value::Kind::number || !is_integer_text(v.text)) return std::unexpected(invalid_type(v, name));
  auto wide = as_u128(v);
  // Negative numbers and those beyond 128 bits fail in `as_u128`; its message is replaced so that
  // the error names the narrower type. For u32, 4294967295 passes and 4294967296 does not.
  if (!wide || *wide > static_cast<unsigned __int128>(std::numeric_limits<T>::max()))
    return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", v.text, name));
  return static_cast<T>(*wide);
}
}  // namespace

std::expected<std::uint32_t, std::string> as_u32(const Value& v) { return bounded<std::uint32_t>(v, "u32"); }
std::expected<std::uint64_t, std::string> as_u64(const Value& v) { return bounded<std::uint64_t>(v, "u64"); }

// Returns the key's position in `known_`. An unknown key gives an empty optional, not an error,
// and is not recorded, so it may repeat; a known key taken twice is an error.
std::expected<std::optional<std::size_t>, std::string> Fields::take(std::string_view key) {
  for (std::size_t i = 0; i < known_.size(); ++i) {
    if (known_[i] != key) continue;
    if (seen_[i]) return std::unexpected(fmt::format("duplicate field `{}`", key));
    seen_[i] = true;
    return i;
  }
  return std::optional<std::size_t>{};
}

std::string u128_text(unsigned __int128 value) {
  // Stamps in nanoseconds fit 64 bits until 2554: print those without 128-bit division.
  constexpr std::uint64_t kMax64 = ~std::uint64_t{0};
  if (value <= kMax64) return std::to_string(static_cast<std::uint64_t>(value));
  constexpr std::uint64_t kChunk = 10'000'000'000'000'000'000ULL;  // 10^19
  const auto low = static_cast<std::uint64_t>(value % kChunk);
  std::string out = u128_text(value / kChunk);
  const std::string rest = std::to_string(low);
  // The lower part must fill 19 digits or its leading zeros would be lost: 2 * 10^19 + 7 splits
  // into "2" and "7", with 18 zeros between them. The largest value needs two splits.
  out.append(19 - rest.size(), '0');
  out += rest;
  return out;
}

}  // namespace store::json_doc
