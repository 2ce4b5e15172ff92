#include "shell/native_labels.h"

#include <glib.h>

#include <fmt/format.h>

#include "shell/tray.h"

namespace native_labels {
namespace {

// Unicode White_Space (control characters are spaces by the time this is asked).
bool is_white_space(gunichar c) { return g_unichar_isspace(c) || c == 0x85; }

// Trims white space, drops control and format characters (keeping line breaks
// and tabs inside a notice), and cuts at `limit` characters.
std::string clean(const std::string& text, std::size_t limit, bool keep_breaks) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return {};
  std::u32string chars;
  for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    const bool control = g_unichar_iscntrl(c) || g_unichar_type(c) == G_UNICODE_FORMAT;
    if (control && !(keep_breaks && (c == '\n' || c == '\t'))) {
      chars.push_back(' ');  // a control character between words leaves a space
      continue;
    }
    chars.push_back(c);
  }
  std::size_t first = 0, last = chars.size();
  while (first < last && is_white_space(chars[first])) ++first;
  while (last > first && is_white_space(chars[last - 1])) --last;
  std::string out;
  for (std::size_t i = first; i < last && i - first < limit; ++i) {
    char buf[6];
    out.append(buf, static_cast<std::size_t>(g_unichar_to_utf8(chars[i], buf)));
  }
  return out;
}

void take(std::string& field, const std::string& given, std::size_t limit, bool keep_breaks) {
  std::string cleaned = clean(given, limit, keep_breaks);
  if (!cleaned.empty()) field = std::move(cleaned);
}

std::mutex g_lock;
std::optional<NativeLabels> g_labels;

constexpr const char* kKeys[] = {"trayOpen", "trayHide", "traySettings", "trayQuit", "windowGone"};

std::string type_name(const nlohmann::json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return fmt::format("boolean `{}`", v.get<bool>());
  if (v.is_number()) return fmt::format("number {}", v.dump());
  if (v.is_string()) return fmt::format("string \"{}\"", v.get<std::string>());
  if (v.is_array()) return "a sequence";
  return "a map";
}

}  // namespace

NativeLabels NativeLabels::sanitised() && {
  NativeLabels out;
  take(out.trayOpen, trayOpen, kMostItemChars, false);
  take(out.trayHide, trayHide, kMostItemChars, false);
  take(out.traySettings, traySettings, kMostItemChars, false);
  take(out.trayQuit, trayQuit, kMostItemChars, false);
  take(out.windowGone, windowGone, kMostNoticeChars, true);
  return out;
}

std::expected<NativeLabels, std::string> read(const nlohmann::json& value) {
  NativeLabels out;
  std::string* fields[] = {&out.trayOpen, &out.trayHide, &out.traySettings, &out.trayQuit, &out.windowGone};
  if (value.is_array()) {
    if (value.size() != 5) return std::unexpected(fmt::format("invalid length {}, expected struct NativeLabels with 5 elements", value.size()));
    for (std::size_t i = 0; i < 5; ++i) {
      if (!value[i].is_string())
        return std::unexpected(fmt::format("invalid type: {}, expected a string", type_name(value[i])));
      *fields[i] = value[i].get<std::string>();
    }
    return out;
  }
  if (!value.is_object())
    return std::unexpected(fmt::format("invalid type: {}, expected struct NativeLabels", type_name(value)));
  for (std::size_t i = 0; i < 5; ++i) {
    auto it = value.find(kKeys[i]);
    if (it == value.end()) return std::unexpected(fmt::format("missing field `{}`", kKeys[i]));
    if (!it->is_string()) return std::unexpected(fmt::format("invalid type: {}, expected a string", type_name(*it)));
    *fields[i] = it->get<std::string>();
  }
  return out;
}

std::mutex& labels_lock() { return g_lock; }
std::optional<NativeLabels>& stored_labels() { return g_labels; }

void set_native_labels(AppContext& app, NativeLabels labels) {
  NativeLabels cleaned = std::move(labels).sanitised();
  std::lock_guard lock(g_lock);
  // Relabelled and stored under one lock, so the tray's texts and the record never pass each other.
  tray::relabel(app, cleaned);
  g_labels = std::move(cleaned);
}

}  // namespace native_labels
