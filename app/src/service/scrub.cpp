/*
 * Replaces a private path in text by a placeholder. scrub_home hands over to scrub_path, which
 * cleans the path to valid UTF-8, derives a form for each kind of slash and passes both to
 * replace_case_insensitive. That function walks the text once from left to right. Only the path is
 * cleaned; bytes of the text outside a match are copied unchanged.
 */
#include "service/scrub.h"

#include <unicode/utf8.h>

namespace report {
namespace {

// ASCII only, so the bytes of a multi-byte character are left alone.
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool matches_at(std::string_view text, std::size_t at, std::string_view form) {
  if (text.size() - at < form.size()) return false;
  for (std::size_t i = 0; i < form.size(); ++i)
    if (fold(text[at + i]) != fold(form[i])) return false;
  return true;
}

}  // namespace

std::string replace_case_insensitive(std::string_view text, const std::vector<std::string>& forms,
                                     std::string_view replacement) {
  std::string out;
  out.reserve(text.size());
  // Forms are UTF-8, so a match can only begin where a character begins: walking
  // bytes finds the same matches as walking characters.
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& form : forms) {
      if (!form.empty() && matches_at(text, i, form)) {
        out += replacement;
        // Skipping the whole match keeps matches from overlapping, and the replacement is never
        // scanned again.
        i += form.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

std::string scrub_path(std::string_view text, std::string_view path, std::string_view replacement) {
  std::string clean = lossy_utf8(path);
  if (clean.empty()) return std::string(text);
  std::string forward = clean, backward = clean;
  for (auto& c : forward)
    if (c == '\\') c = '/';
  for (auto& c : backward)
    if (c == '/') c = '\\';
  // "/home/ann" also gives "\home\ann"; a path without slashes needs one form only.
  std::vector<std::string> forms{forward};
  if (backward != forward) forms.push_back(backward);
  return replace_case_insensitive(text, forms, replacement);
}

std::string scrub_home(std::string_view text, std::string_view home) { return scrub_path(text, home, "~"); }

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int32_t>(bytes.size());
  for (std::int32_t i = 0; i < length;) {
    std::int32_t start = i;
    UChar32 c;
    // Moves i past the character or the malformed bytes, so the loop always advances; c is
    // negative for malformed input.
    U8_NEXT(s, i, length, c);
    if (c < 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
  return out;
}

}  // namespace report
