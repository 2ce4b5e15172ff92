/*
 * Puts a JSON start state into an HTML document and prepares a content security policy that admits
 * the document's inline scripts. One path escapes the JSON, wraps it in a data block and inserts
 * it before the closing body tag. The other hashes each running inline script and merges the
 * hashes into the policy's script-src. The functions share no state, and the data block is skipped
 * when hashing, so adding it leaves the hashes as they were.
 */
#include "platform/page_document.h"

#include <fmt/format.h>
#include <glib.h>

#include <memory>

namespace shell::page_document {

std::string start_state_block(std::string_view json) {
  std::string out = fmt::format(R"(<script type="application/json" id="{}">)", kStartStateId);
  // Only a starting size: each escape turns one to three bytes into six, and the string grows if
  // needed.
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
      // Both separators take three bytes in UTF-8 (E2 80 A8 and E2 80 A9); the loop's own step
      // skips the third.
      i += 2;
    } else {
      out += c;
    }
  }
  out += "</script>";
  return out;
}

std::string with_start_state(std::string_view document, std::string_view json) {
  // Searches from the end, so an earlier "</body>" inside a script or text isn't taken for the
  // real one.
  const auto body_end = document.rfind("</body>");
  if (json.empty() || body_end == std::string_view::npos) return std::string(document);
  std::string out;
  out.reserve(document.size() + json.size() + 64);
  out.append(document.substr(0, body_end));
  out += start_state_block(json);
  out.append(document.substr(body_end));
  return out;
}

namespace {

// Hashes the text byte for byte, white space included, as browsers do; a single changed byte would
// block the script.
std::string sha256_source(std::string_view text) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(text.data()), static_cast<gssize>(text.size()));
  guint8 digest[32];
  // Passed in as the buffer's size and set to the number of bytes written, 32 for SHA-256.
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  const std::unique_ptr<gchar, decltype(&g_free)> encoded(g_base64_encode(digest, length), g_free);
  return fmt::format("'sha256-{}'", encoded.get());
}

}  // namespace

std::vector<std::string> inline_script_sources(std::string_view document) {
  std::vector<std::string> sources;
  constexpr std::string_view kOpen = "<script", kClose = "</script>";
  for (auto at = document.find(kOpen); at != std::string_view::npos; at = document.find(kOpen, at)) {
    const auto tag_end = document.find('>', at);
    if (tag_end == std::string_view::npos) break;
    const auto close = document.find(kClose, tag_end);
    // A script without a closing tag ends the scan, keeping the sources found so far.
    if (close == std::string_view::npos) break;
    const auto attributes = document.substr(at + kOpen.size(), tag_end - at - kOpen.size());
    const bool runs = attributes.find("src=") == std::string_view::npos &&
                      attributes.find("application/json") == std::string_view::npos;
    if (runs) sources.push_back(sha256_source(document.substr(tag_end + 1, close - tag_end - 1)));
    // Continues after the closing tag, so "<script" within a script's own text isn't read as
    // another tag.
    at = close + kClose.size();
  }
  return sources;
}

std::string with_script_sources(std::string_view policy, const std::vector<std::string>& sources) {
  if (sources.empty()) return std::string(policy);
  std::string added;
  for (const auto& source : sources) added += " " + source;
  std::vector<std::string_view> directives;
  // start moves one past each ';' and so passes policy.size() after the last directive, which ends
  // the loop.
  for (std::size_t start = 0; start <= policy.size();) {
    auto end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    auto directive = policy.substr(start, end - start);
    while (!directive.empty() && directive.front() == ' ') directive.remove_prefix(1);
    while (!directive.empty() && directive.back() == ' ') directive.remove_suffix(1);
    if (!directive.empty()) directives.push_back(directive);
    start = end + 1;
  }
  const auto named = [](std::string_view directive, std::string_view name) {
    // Indexing is within bounds: a directive that starts with the name but isn't equal to it must
    // be longer.
    return directive == name || (directive.starts_with(name) && directive[name.size()] == ' ');
  };
  std::string out;
  bool found = false;
  std::string_view defaults;
  for (const auto directive : directives) {
    if (!out.empty()) out += "; ";
    out += directive;
    if (named(directive, "script-src")) {
      out += added;
      found = true;
    }
    // Keeps the space before the sources, so " 'self'" can follow "script-src" directly below.
    if (named(directive, "default-src")) defaults = directive.substr(std::string_view("default-src").size());
  }
  // A script-src replaces default-src for scripts, so without copying the defaults, script files
  // they allowed would be blocked.
  if (!found) out += fmt::format("{}script-src{}{}", out.empty() ? "" : "; ", defaults, added);
  return out;
}

}  // namespace shell::page_document
