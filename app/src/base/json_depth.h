#pragma once
// How deep arrays and objects may nest in anything the program reads. Its own
// files nest a few levels; the cap keeps a hostile file from exhausting the
// stack of the recursive code (copies, dumps, destructors) that handles a value.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace json_util {

inline constexpr std::size_t kMaxDepth = 64;

// Fails with "nested deeper than {max} levels" when arrays and objects in
// `text` nest deeper than `max_depth`. A plain scan, safe on any input; every
// reader of JSON runs it before building a value (json_util::parse does).
std::expected<void, std::string> check_depth(std::string_view text, std::size_t max_depth = kMaxDepth);

}  // namespace json_util
