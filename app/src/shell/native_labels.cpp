#include "shell/native_labels.h"

#include <glib.h>

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "shell/tray.h"

namespace native_labels {
namespace {

// The Unicode White_Space property: GLib's spaces (the separators and the
// ASCII controls \t to \r) and NEXT LINE.
bool is_white_space(gunichar c) { return g_unichar_isspace(c) || c == 0x85; }

enum class Kind { menu_item, notice };

// UTF-8, where U+0000 counts as the character it is (GLib's check refuses it).
bool is_utf8(std::string_view text) {
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\0', start), text.size());
    if (!g_utf8_validate(text.data() + start, static_cast<gssize>(end - start), nullptr)) return false;
    start = end + 1;
  }
  return true;
}

// The cleaned text, or nothing when the field keeps its default. Inner line
// breaks and control characters stay: the page chose them. Text that is not
// UTF-8 cannot be shown at all, so it keeps the default.
std::optional<std::string> clean(const std::string& text, Kind kind) {
  if (!is_utf8(text)) return std::nullopt;
  std::u32string chars;
  for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p)) {
    // g_utf8_next_char steps over a NUL byte as over any other character.
    chars.push_back(g_utf8_get_char(p));
  }
  std::size_t first = 0, last = chars.size();
  while (first < last && is_white_space(chars[first])) ++first;
  while (last > first && is_white_space(chars[last - 1])) --last;
  if (first == last) return std::nullopt;
  std::string out;
  for (std::size_t i = first; i < last; ++i) {
    char buf[6];
    out.append(buf, static_cast<std::size_t>(g_unichar_to_utf8(chars[i], buf)));
    if (kind == Kind::menu_item && chars[i] == U'&') out += '&';
  }
  return out;
}

void take(std::string& field, const std::string& given, Kind kind) {
  if (auto cleaned = clean(given, kind)) field = std::move(*cleaned);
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
  take(out.trayOpen, trayOpen, Kind::menu_item);
  take(out.trayHide, trayHide, Kind::menu_item);
  take(out.traySettings, traySettings, Kind::menu_item);
  take(out.trayQuit, trayQuit, Kind::menu_item);
  take(out.windowGone, windowGone, Kind::notice);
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
