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
  std::optional<Header> header;
  std::string body;
};

Parsed parse(std::string_view text);
std::string render(const Header& header, std::string_view body);
std::string unquote(std::string_view value);

// A JSON string literal: quote, backslash and control characters escaped,
// everything else as UTF-8. Shared by note headers and history.json.
void append_json_string(std::string& out, std::string_view s);

}  // namespace store::note
