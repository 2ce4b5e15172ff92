#pragma once
// A small JSON document for the store's own files. Unlike a map-based reader it
// keeps every member in order (so repeated keys can be told apart) and keeps the
// digits of each number, so the 128-bit nanosecond stamps read back exactly.
// Records are then read field by field with reader-style messages.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace store::json_doc {

struct Member;

struct Value {
  enum class Kind { null, boolean, number, string, array, object };
  Kind kind = Kind::null;
  bool flag = false;
  std::string text;  // a string's value, or a number's digits as written
  std::vector<Value> items;
  std::vector<Member> members;
};

// One member of an object, named like a pair's halves. Not a std::pair: a pair
// of a type still being defined is refused by some compilers (clang).
struct Member {
  std::string first;  // the key
  Value second;
};

// One JSON value with only white space around it.
std::expected<Value, std::string> parse(std::string_view text);

// "a string", "integer `-1`", "floating point `1.5`", "map", ... as a reader names it.
std::string found(const Value& v);
// "invalid type: {found}, expected {what}".
std::string invalid_type(const Value& v, std::string_view what);

std::expected<std::string, std::string> as_string(const Value& v);
std::expected<bool, std::string> as_bool(const Value& v);
std::expected<std::uint32_t, std::string> as_u32(const Value& v);
std::expected<std::uint64_t, std::string> as_u64(const Value& v);
std::expected<unsigned __int128, std::string> as_u128(const Value& v);

// Walks an object's members; a known key seen twice fails with "duplicate field `{}`".
class Fields {
 public:
  explicit Fields(std::vector<std::string_view> known) : known_(std::move(known)), seen_(known_.size()) {}
  // The index of `key` among the known keys, or nothing for an unknown key.
  std::expected<std::optional<std::size_t>, std::string> take(std::string_view key);

 private:
  std::vector<std::string_view> known_;
  std::vector<bool> seen_;
};

std::string u128_text(unsigned __int128 value);

}  // namespace store::json_doc
