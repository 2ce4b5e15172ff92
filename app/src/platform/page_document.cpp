#include "platform/page_document.h"

#include <fmt/format.h>

namespace shell::page_document {

std::string start_state_block(std::string_view json) {
  std::string out = fmt::format(R"(<script type="application/json" id="{}">)", kStartStateId);
  out.reserve(out.size() + json.size() + 16);
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
               (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
      // U+2028 and U+2029 are valid in JSON but end a line in older script parsers.
      out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  out += "</script>";
  return out;
}

std::string with_start_state(std::string_view document, std::string_view json) {
  const auto body_end = document.rfind("</body>");
  if (json.empty() || body_end == std::string_view::npos) return std::string(document);
  std::string out;
  out.reserve(document.size() + json.size() + 64);
  out.append(document.substr(0, body_end));
  out += start_state_block(json);
  out.append(document.substr(body_end));
  return out;
}

}  // namespace shell::page_document
