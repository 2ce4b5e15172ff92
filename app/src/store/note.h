#pragma once
// The note file: a header block between two "---" lines, then the entry's text
// byte for byte. Reading never fails: a file without a valid block is all text.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace store::note {

struct Header {
  std::string id;
  std::string created;
  std::string seen;
  std::optional<std::string> label;  // the "name" key
  bool pinned = false;
  bool dictated = false;
  std::vector<std::string> other;    // lines the format does not know, kept as read

  bool operator==(const Header&) const = default;
};

struct Parsed {
  // Present whenever the file begins with a front-matter block, ours or
  // another tool's (then `id` may be empty).
  std::optional<Header> header;
  std::string body;
};

Parsed parse(std::string_view text);
std::string render(const Header& header, std::string_view body);
std::string unquote(std::string_view value);

// A note file's bytes with `after` written into its header: only the keys
// whose values differ from `before` change (set in place, added before the
// closing line, or dropped when a flag or name goes); every other byte stays,
// the byte-order mark, each line's own line ending and the lines of keys this
// format does not know included. A file without a block gets one, in the
// line ending its text uses. `body`, when given, replaces the text after the
// block. None when the block has no room left for a key it lacks (64 lines).
std::optional<std::string> merge(std::string_view file, const Header& before, const Header& after,
                                 std::optional<std::string_view> body);

// A JSON string literal: quote, backslash and control characters escaped,
// everything else as UTF-8. Shared by note headers and history.json.
void append_json_string(std::string& out, std::string_view s);

}  // namespace store::note
