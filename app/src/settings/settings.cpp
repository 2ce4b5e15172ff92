/*
 * Converts the settings record to and from JSON and fills in what older files lack. Reading goes
 * through from_json, which starts from Settings::key_absent and hands each key with its value to
 * decode_key; that picks a reader by key, and the first hard error ends the whole decode.
 * Enumerations go through shared name tables, so to_string and the readers agree on spelling.
 * with_defaults_filled is a separate, later step that from_json does not call, and it relies on
 * the values key_absent leaves behind for missing keys. Writing goes through put_fields, a
 * template that fills either a sorted or an ordered object, so the file's form and the page's form
 * get the same fields.
 */
#include "settings/settings.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "base/json.h"
#include "platform/log.h"
#include "settings/read_log.h"

namespace settings {
namespace {

constexpr std::string_view kTarget = "murrelet_lib::settings";

template <class E>
using Names = std::span<const std::pair<E, std::string_view>>;

// The strings in these tables are what files hold. Changing one makes read_lenient treat the old
// spelling as unknown, so users who stored it drop back to the default. The first entry of a table
// is also what name_of answers for a value it cannot find.
constexpr std::array<std::pair<WhenHidden, std::string_view>, 2> kWhenHidden{{
    {WhenHidden::pill, "pill"}, {WhenHidden::tray, "tray"}}};
constexpr std::array<std::pair<Theme, std::string_view>, 3> kTheme{{
    {Theme::system, "system"}, {Theme::light, "light"}, {Theme::dark, "dark"}}};
// The enumerator ends in an underscore because `default` is a C++ keyword; the JSON name has none.
constexpr std::array<std::pair<PillColor, std::string_view>, 4> kPillColor{{
    {PillColor::default_, "default"}, {PillColor::slate, "slate"}, {PillColor::lavender, "lavender"},
    {PillColor::sage, "sage"}}};
constexpr std::array<std::pair<Dialect, std::string_view>, 5> kDialect{{
    {Dialect::american, "american"}, {Dialect::british, "british"}, {Dialect::australian, "australian"},
    {Dialect::canadian, "canadian"}, {Dialect::indian, "indian"}}};
// Used for writing only; reading goes through kRepairTierRead. A file that holds "full" is
// therefore read as refined and written back as "refined".
constexpr std::array<std::pair<RepairTier, std::string_view>, 2> kRepairTier{{
    {RepairTier::faithful, "faithful"}, {RepairTier::refined, "refined"}}};
// Older names of the tiers that files may still hold.
constexpr std::array<std::pair<RepairTier, std::string_view>, 5> kRepairTierRead{{
    {RepairTier::faithful, "faithful"}, {RepairTier::faithful, "standard"}, {RepairTier::faithful, "light"},
    {RepairTier::refined, "refined"}, {RepairTier::refined, "full"}}};
// Serves two keys: writingLanguage through read_lenient and appLanguage through
// lenient_app_language. An entry added here widens what both accept. The names use a hyphen where
// the enumerators use an underscore, as in "pt-BR".
constexpr std::array<std::pair<WritingLanguage, std::string_view>, 17> kWritingLanguage{{
    {WritingLanguage::en, "en"}, {WritingLanguage::es, "es"}, {WritingLanguage::fr, "fr"},
    {WritingLanguage::de, "de"}, {WritingLanguage::it, "it"}, {WritingLanguage::pt_BR, "pt-BR"},
    {WritingLanguage::nl, "nl"}, {WritingLanguage::pl, "pl"}, {WritingLanguage::tr, "tr"},
    {WritingLanguage::ru, "ru"}, {WritingLanguage::uk, "uk"}, {WritingLanguage::ar, "ar"},
    {WritingLanguage::hi, "hi"}, {WritingLanguage::id, "id"}, {WritingLanguage::ja, "ja"},
    {WritingLanguage::ko, "ko"}, {WritingLanguage::zh_Hans, "zh-Hans"}}};
constexpr std::array<std::pair<LegacyWritingHelp, std::string_view>, 3> kWritingHelp{{
    {LegacyWritingHelp::off, "off"}, {LegacyWritingHelp::rules, "rules"}, {LegacyWritingHelp::repair, "repair"}}};

template <class E, std::size_t N>
std::string_view name_of(const std::array<std::pair<E, std::string_view>, N>& names, E value) {
  // A linear scan is enough for tables this small; the longest has 17 entries.
  for (const auto& [e, name] : names)
    if (e == value) return name;
  // Reached only by a value outside the table, such as an enumerator added without a name. It
  // needs a table with at least one entry.
  return names[0].second;
}

template <class E, std::size_t N>
std::optional<E> value_of(const std::array<std::pair<E, std::string_view>, N>& names, std::string_view text) {
  // The match is exact, case included: "dark" gives Theme::dark, "Dark" gives nothing. Each caller
  // chooses what an empty result means.
  for (const auto& [e, name] : names)
    if (name == text) return e;
  return std::nullopt;
}

// The positions of a record written as an array: declaration order without the
// three flags that describe a read.
constexpr std::array<std::string_view, 45> kReadingOrder = {
    "shortcuts",          "archiveAfterDays",     "hoverToExpand",       "hoverCloseOnLeave",
    "hoverDwellMs",       "hoverLeaveMs",         "snapEnabled",         "alwaysOnTop",
    "whenHidden",         "theme",                "appLanguage",         "pillColor",
    "launchAtLogin",      "grammarEnabled",       "dialect",             "historyLimit",
    "recordingsLimit",    "clearPadOnCollapse",   "historyKeepDays",     "recordingsKeepDays",
    "historyKeepForever", "historyOff",           "recordingsOff",       "retentionUnconfirmed",
    "storeSchema",        "notesFolder",          "writingHelp",         "repairEnabled",
    "repairDefaultApplied", "repairTier",         "repairAfterDictating", "showCopy",
    "showNewPad",         "showRecentDictation",  "repairProvider",      "repairModel",
    "localRepairBenchmark", "dictationEnabled",   "featuresDefaultApplied", "dictationLanguage",
    "dictationDevice",    "dictationSounds",      "transcriptionProvider", "transcriptionLanguage",
    "writingLanguage"};

using Fail = std::unexpected<std::string>;

// Puts the key after the description, so that a failure in theme ends in "at key `theme`". Nested
// values pass a dotted path instead, such as "shortcuts.dictate".
std::string at_key(std::string_view key, std::string_view description) {
  return fmt::format("{} at key `{}`", description, key);
}

// The value as written, quoted and escaped, for warnings.
std::string quoted(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::expected<bool, std::string> read_bool(std::string_view key, const json& v) {
  // Nothing is converted: 1, 0 and "true" are all refused.
  if (!v.is_boolean()) return Fail(at_key(key, json_util::invalid_type(v, "a boolean")));
  return v.get<bool>();
}

// Accepts whole numbers from 0 to 4294967295. The error tells two cases apart: a number of the
// right kind but out of range is an invalid value, while 30.0 or "30" is an invalid type.
std::expected<std::uint32_t, std::string> read_u32(std::string_view key, const json& v) {
  constexpr std::string_view kExpected = "an unsigned 32-bit integer";
  // This has to come before the signed test, because is_number_integer is true for unsigned
  // numbers as well. A value above the signed 64-bit range would otherwise be read through int64_t
  // and turn negative.
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max())
      return static_cast<std::uint32_t>(v.get<std::uint64_t>());
    return Fail(at_key(key, fmt::format("invalid value: {}, expected {}", json_util::found_word(v), kExpected)));
  }
  // Negative numbers arrive here, and so do non-negative ones that were stored as signed when the
  // value was built in code rather than parsed. -1 is refused, a signed 30 is accepted.
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n >= 0 && n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(n);
    return Fail(at_key(key, fmt::format("invalid value: {}, expected {}", json_util::found_word(v), kExpected)));
  }
  return Fail(at_key(key, json_util::invalid_type(v, kExpected)));
}

std::expected<std::string, std::string> read_text(std::string_view key, const json& v) {
  if (!v.is_string()) return Fail(at_key(key, json_util::invalid_type(v, "a string")));
  return v.get<std::string>();
}

// Narrows a JSON number to a 32-bit float. A value beyond the float range is
// refused: it would be written back as null and make the file unreadable.
std::expected<float, std::string> read_f32(std::string_view key, const json& v) {
  // Integers pass too, so 12 and 12.0 both read as 12.0f.
  if (!v.is_number()) return Fail(at_key(key, json_util::invalid_type(v, "a 32-bit float")));
  const float f = static_cast<float>(v.get<double>());
  if (!std::isfinite(f))
    return Fail(at_key(key, fmt::format("invalid value: {}, expected a 32-bit float", json_util::found_word(v))));
  return f;
}

// Takes the benchmark as an object or as an array in declaration order. Unlike an unknown option
// string, any bad part fails here, and through decode_key that fails the whole record. The version
// alone may be absent and then reads as 0.
std::expected<LocalRepairBenchmark, std::string> read_benchmark(const json& v) {
  constexpr std::string_view kKey = "localRepairBenchmark";
  LocalRepairBenchmark b;
  // Builds the dotted path for errors inside the benchmark, such as "localRepairBenchmark.gpu".
  auto member = [&](std::string_view name) -> std::string { return fmt::format("{}.{}", kKey, name); };
  if (v.is_object()) {
    auto take = [&](std::string_view name) -> const json* {
      auto it = v.find(std::string(name));
      return it == v.end() ? nullptr : &*it;
    };
    auto missing = [&](std::string_view name) {
      return Fail(at_key(kKey, fmt::format("missing field `{}`", name)));
    };
    // The pointers lead into `v`, which is not changed while they are in use. Members with other
    // names are not looked at, so extra ones do no harm.
    const json* gpu = take("gpu");
    const json* tps = take("tokensPerSecond");
    const json* spp = take("secondsPerParagraph");
    const json* usable = take("usable");
    const json* version = take("version");
    // All four required members are checked for presence before any is checked for type. {"gpu":
    // 5} therefore reports the missing tokensPerSecond, not the wrong type of gpu.
    if (!gpu) return missing("gpu");
    if (!tps) return missing("tokensPerSecond");
    if (!spp) return missing("secondsPerParagraph");
    if (!usable) return missing("usable");
    auto g = read_text(member("gpu"), *gpu);
    if (!g) return Fail(g.error());
    auto t = read_f32(member("tokensPerSecond"), *tps);
    if (!t) return Fail(t.error());
    auto s = read_f32(member("secondsPerParagraph"), *spp);
    if (!s) return Fail(s.error());
    auto u = read_bool(member("usable"), *usable);
    if (!u) return Fail(u.error());
    b = {*g, *t, *s, *u, 0};
    // Only a missing version gives 0. A version of null is present, so it goes to read_u32 and
    // fails.
    if (version) {
      auto n = read_u32(member("version"), *version);
      if (!n) return Fail(n.error());
      b.version = *n;
    }
    return b;
  }
  if (v.is_array()) {
    // This bound must come before the indexing below, which reads elements 0 to 3 without asking
    // whether they exist.
    if (v.size() < 4 || v.size() > 5)
      return Fail(at_key(kKey, fmt::format("invalid length {}, expected 4 or 5 elements", v.size())));
    auto g = read_text(member("gpu"), v[0]);
    if (!g) return Fail(g.error());
    auto t = read_f32(member("tokensPerSecond"), v[1]);
    if (!t) return Fail(t.error());
    auto s = read_f32(member("secondsPerParagraph"), v[2]);
    if (!s) return Fail(s.error());
    auto u = read_bool(member("usable"), v[3]);
    if (!u) return Fail(u.error());
    b = {*g, *t, *s, *u, 0};
    if (v.size() == 5) {
      auto n = read_u32(member("version"), v[4]);
      if (!n) return Fail(n.error());
      b.version = *n;
    }
    return b;
  }
  return Fail(at_key(kKey, json_util::invalid_type(v, "struct LocalRepairBenchmark")));
}

// An option string: unknown names cost only this key its value, with a warning.
template <class E, std::size_t N>
std::expected<E, std::string> read_lenient(std::string_view key, const json& v,
                                           const std::array<std::pair<E, std::string_view>, N>& names, E fallback,
                                           std::string_view label) {
  // Leniency covers unknown strings only. For theme, "blue" gives Theme::system with a warning,
  // while 5 fails the record.
  if (!v.is_string()) return Fail(at_key(key, json_util::invalid_type(v, "a string")));
  if (auto e = value_of(names, v.get_ref<const std::string&>())) return *e;
  read_log::warn("settings.json: unrecognised {} {}; using the default", label, quoted(v));
  return fallback;
}

// Stores one value in the member its key names. Plain booleans, numbers and texts are found
// through tables of member pointers; keys that allow null, nest or fall back have their own branch
// below. A key without an entry here is ignored silently even if put_fields writes it, so a new
// member needs both, and a place in kReadingOrder for is_record_key and the array form.
std::expected<void, std::string> decode_key(Settings& s, std::string_view key, const json& v) {
  // Assigns only after a successful read, so a failure leaves the field as it was. The field may
  // be an optional of the type read, which is how notesFolder and repairEnabled use it.
  auto set = [](auto& field, auto read) -> std::expected<void, std::string> {
    if (!read) return Fail(read.error());
    field = std::move(*read);
    return {};
  };
  // Booleans.
  static constexpr std::array<std::pair<std::string_view, bool Settings::*>, 19> kBools{{
      {"hoverToExpand", &Settings::hoverToExpand},
      {"hoverCloseOnLeave", &Settings::hoverCloseOnLeave},
      {"snapEnabled", &Settings::snapEnabled},
      {"alwaysOnTop", &Settings::alwaysOnTop},
      {"launchAtLogin", &Settings::launchAtLogin},
      {"grammarEnabled", &Settings::grammarEnabled},
      {"clearPadOnCollapse", &Settings::clearPadOnCollapse},
      {"historyKeepForever", &Settings::historyKeepForever},
      {"historyOff", &Settings::historyOff},
      {"recordingsOff", &Settings::recordingsOff},
      {"retentionUnconfirmed", &Settings::retentionUnconfirmed},
      {"repairDefaultApplied", &Settings::repairDefaultApplied},
      {"repairAfterDictating", &Settings::repairAfterDictating},
      {"showCopy", &Settings::showCopy},
      {"showNewPad", &Settings::showNewPad},
      {"showRecentDictation", &Settings::showRecentDictation},
      {"dictationEnabled", &Settings::dictationEnabled},
      {"featuresDefaultApplied", &Settings::featuresDefaultApplied},
      {"dictationSounds", &Settings::dictationSounds},
  }};
  // The size of each table must equal its number of entries. A spare slot would hold an empty name
  // with a null member pointer, and a key of "" in the file would match it.
  static constexpr std::array<std::pair<std::string_view, std::uint32_t Settings::*>, 8> kNumbers{{
      {"archiveAfterDays", &Settings::archiveAfterDays},
      {"hoverDwellMs", &Settings::hoverDwellMs},
      {"hoverLeaveMs", &Settings::hoverLeaveMs},
      {"historyLimit", &Settings::historyLimit},
      {"recordingsLimit", &Settings::recordingsLimit},
      {"historyKeepDays", &Settings::historyKeepDays},
      {"recordingsKeepDays", &Settings::recordingsKeepDays},
      {"storeSchema", &Settings::storeSchema},
  }};
  static constexpr std::array<std::pair<std::string_view, std::string Settings::*>, 5> kTexts{{
      {"repairProvider", &Settings::repairProvider},
      {"repairModel", &Settings::repairModel},
      {"dictationDevice", &Settings::dictationDevice},
      {"transcriptionProvider", &Settings::transcriptionProvider},
      {"transcriptionLanguage", &Settings::transcriptionLanguage},
  }};
  for (const auto& [name, field] : kBools)
    if (key == name) return set(s.*field, read_bool(key, v));
  for (const auto& [name, field] : kNumbers)
    if (key == name) return set(s.*field, read_u32(key, v));
  for (const auto& [name, field] : kTexts)
    if (key == name) return set(s.*field, read_text(key, v));

  if (key == "notesFolder") {
    // Null is how put_fields writes an absent folder, so it has to be read back as absent rather
    // than refused as a non-string.
    if (v.is_null()) {
      s.notesFolder.reset();
      return {};
    }
    return set(s.notesFolder, read_text(key, v));
  }
  if (key == "repairEnabled") {
    // An empty value here is more than false: it lets with_defaults_filled derive the setting from
    // writingHelp.
    if (v.is_null()) {
      s.repairEnabled.reset();
      return {};
    }
    return set(s.repairEnabled, read_bool(key, v));
  }
  if (key == "shortcuts") {
    if (!v.is_object()) return Fail(at_key(key, json_util::invalid_type(v, "a map")));
    // The map is built aside and swapped in whole, so the defaults already in the record are
    // replaced, not merged. A file with one shortcut gives a map of one entry until
    // with_defaults_filled adds the others.
    Shortcuts map;
    for (const auto& [action, accelerator] : v.items()) {
      if (!accelerator.is_string())
        return Fail(at_key(fmt::format("shortcuts.{}", action), json_util::invalid_type(accelerator, "a string")));
      map[action] = accelerator.get<std::string>();
    }
    s.shortcuts = std::move(map);
    return {};
  }
  if (key == "localRepairBenchmark") {
    if (v.is_null()) {
      s.localRepairBenchmark.reset();
      return {};
    }
    return set(s.localRepairBenchmark, read_benchmark(v));
  }
  if (key == "whenHidden") return set(s.whenHidden, read_lenient(key, v, kWhenHidden, WhenHidden::pill, "whenHidden"));
  if (key == "theme") return set(s.theme, read_lenient(key, v, kTheme, Theme::system, "theme"));
  if (key == "pillColor")
    return set(s.pillColor, read_lenient(key, v, kPillColor, PillColor::default_, "pill colour"));
  if (key == "dialect") return set(s.dialect, read_lenient(key, v, kDialect, Dialect::american, "dialect"));
  // Reads through the wider table with the older names: "light" gives faithful without a warning,
  // while an unknown name gives faithful with one.
  if (key == "repairTier")
    return set(s.repairTier, read_lenient(key, v, kRepairTierRead, RepairTier::faithful, "repairTier"));
  if (key == "writingLanguage")
    return set(s.writingLanguage,
               read_lenient(key, v, kWritingLanguage, WritingLanguage::en, "writing language"));
  if (key == "appLanguage") {
    auto read = lenient_app_language(v);
    // The shared decoders know no key and leave it out of their message, so it is added here.
    if (!read) return Fail(at_key(key, read.error()));
    s.appLanguage = std::move(*read);
    return {};
  }
  if (key == "writingHelp") {
    auto read = deserialize_legacy_writing_help(v);
    if (!read) return Fail(at_key(key, read.error()));
    s.writingHelp = *read;
    return {};
  }
  if (key == "dictationLanguage") {
    if (!v.is_string()) return Fail(at_key(key, json_util::invalid_type(v, "a string")));
    s.dictationLanguage = DictationLanguage::english;
    return {};
  }
  return {};  // not a key of the record: ignored unseen
}

json float_json(float f) {
  // The float's own shortest form, so 12.3f is stored as 12.3, not 12.300000190734863.
  const std::string text = fmt::format("{}", f);
  return std::strtod(text.c_str(), nullptr);
}

// J is the caller's object type, so the nested object orders its keys as the outer one does:
// declaration order for ordered_json, sorted for json. The version is written even when it was
// absent on reading, as 0.
template <class J>
J benchmark_json(const LocalRepairBenchmark& b) {
  J out = J::object();
  out["gpu"] = b.gpu;
  out["tokensPerSecond"] = float_json(b.tokensPerSecond);
  out["secondsPerParagraph"] = float_json(b.secondsPerParagraph);
  out["usable"] = b.usable;
  out["version"] = b.version;
  return out;
}

// Fills `out` with the 46 keys in declaration order; `json` sorts them itself.
template <class J>
void put_fields(J& out, const Settings& s) {
  J shortcuts = J::object();
  // The map is unordered, so in the page's form the order of the shortcuts follows the map's
  // iteration and must not be relied on. In `json` they come out sorted.
  for (const auto& [action, accelerator] : s.shortcuts) shortcuts[action] = accelerator;
  // An empty optional is written as null instead of being left out, which keeps the set of keys
  // the same for every record.
  auto optional_text = [](const std::optional<std::string>& v) { return v ? J(*v) : J(nullptr); };
  out["shortcuts"] = std::move(shortcuts);
  out["archiveAfterDays"] = s.archiveAfterDays;
  out["hoverToExpand"] = s.hoverToExpand;
  out["hoverCloseOnLeave"] = s.hoverCloseOnLeave;
  out["hoverDwellMs"] = s.hoverDwellMs;
  out["hoverLeaveMs"] = s.hoverLeaveMs;
  out["snapEnabled"] = s.snapEnabled;
  out["alwaysOnTop"] = s.alwaysOnTop;
  out["whenHidden"] = to_string(s.whenHidden);
  out["theme"] = to_string(s.theme);
  out["appLanguage"] = s.appLanguage;
  out["pillColor"] = to_string(s.pillColor);
  out["launchAtLogin"] = s.launchAtLogin;
  out["grammarEnabled"] = s.grammarEnabled;
  out["dialect"] = to_string(s.dialect);
  out["historyLimit"] = s.historyLimit;
  out["recordingsLimit"] = s.recordingsLimit;
  out["clearPadOnCollapse"] = s.clearPadOnCollapse;
  out["historyKeepDays"] = s.historyKeepDays;
  out["recordingsKeepDays"] = s.recordingsKeepDays;
  out["historyKeepForever"] = s.historyKeepForever;
  out["historyOff"] = s.historyOff;
  out["recordingsOff"] = s.recordingsOff;
  out["retentionUnconfirmed"] = s.retentionUnconfirmed;
  // Both read flags are output only: decode_key has no entry for them, so values found in a file
  // never reach the record.
  out["readFailed"] = s.readFailed;
  out["readRetryable"] = s.readRetryable;
  out["storeSchema"] = s.storeSchema;
  out["notesFolder"] = optional_text(s.notesFolder);
  // writingHelp is not written. Its meaning has to be moved into repairEnabled and grammarEnabled
  // by with_defaults_filled before a record is saved, or the old choice is lost.
  out["repairEnabled"] = s.repairEnabled ? J(*s.repairEnabled) : J(nullptr);
  out["repairDefaultApplied"] = s.repairDefaultApplied;
  out["repairTier"] = to_string(s.repairTier);
  out["repairAfterDictating"] = s.repairAfterDictating;
  out["showCopy"] = s.showCopy;
  out["showNewPad"] = s.showNewPad;
  out["showRecentDictation"] = s.showRecentDictation;
  out["repairProvider"] = s.repairProvider;
  out["repairModel"] = s.repairModel;
  out["localRepairBenchmark"] = s.localRepairBenchmark ? benchmark_json<J>(*s.localRepairBenchmark) : J(nullptr);
  out["dictationEnabled"] = s.dictationEnabled;
  out["featuresDefaultApplied"] = s.featuresDefaultApplied;
  out["dictationLanguage"] = to_string(s.dictationLanguage);
  out["dictationDevice"] = s.dictationDevice;
  out["dictationSounds"] = s.dictationSounds;
  out["transcriptionProvider"] = s.transcriptionProvider;
  out["transcriptionLanguage"] = s.transcriptionLanguage;
  out["writingLanguage"] = to_string(s.writingLanguage);
}

}  // namespace

std::string_view to_string(WhenHidden value) { return name_of(kWhenHidden, value); }
std::string_view to_string(Theme value) { return name_of(kTheme, value); }
std::string_view to_string(PillColor value) { return name_of(kPillColor, value); }
std::string_view to_string(Dialect value) { return name_of(kDialect, value); }
std::string_view to_string(RepairTier value) { return name_of(kRepairTier, value); }
std::string_view to_string(DictationLanguage) { return "english"; }
std::string_view to_string(WritingLanguage value) { return name_of(kWritingLanguage, value); }
std::string_view to_string(LegacyWritingHelp value) { return name_of(kWritingHelp, value); }

Shortcuts default_shortcuts() {
  return {
      {"toggleWindow", "CommandOrControl+Shift+Space"},
      {"dictate", "CommandOrControl+Shift+D"},
      {"copyAll", "Mod+Shift+C"},
      {"copyAndClear", ""},
      {"copyRecentDictation", ""},
      {"clearPad", "Mod+Shift+K"},
      {"newPadFromClipboard", "Mod+Shift+V"},
      {"fixAll", "Mod+."},
      {"search", "Mod+F"},
      {"replace", "Mod+H"},
      {"collapse", "Escape"},
  };
}

// Begins with the fresh-install values and changes the four members for which a missing key must
// be told apart from a new install. Were repairEnabled left at true, with_defaults_filled would
// never consult writingHelp; were featuresDefaultApplied left at true, older files would miss the
// switch-on. storeSchema becomes 0 instead of 2.
Settings Settings::key_absent() {
  Settings s;
  s.storeSchema = 0;
  s.repairEnabled.reset();
  s.dictationEnabled = false;
  s.featuresDefaultApplied = false;
  return s;
}

// Runs in three steps whose order matters: shortcuts, then the legacy switch, then the one-time
// switch-on, which overrides the second step's repairEnabled. A second call changes nothing, since
// by then repairEnabled is set and featuresDefaultApplied is true.
Settings Settings::with_defaults_filled(Settings record) {
  Shortcuts shortcuts = default_shortcuts();
  // The record's entries are laid over the defaults, so the user's accelerator wins, even an empty
  // one, and actions unknown to the defaults are kept.
  for (auto& [action, accelerator] : record.shortcuts) shortcuts[action] = std::move(accelerator);
  record.shortcuts = std::move(shortcuts);

  if (!record.repairEnabled) {
    // With neither key present repair is off, and this lasts only if featuresDefaultApplied is
    // already true.
    if (!record.writingHelp) {
      record.repairEnabled = false;
    } else {
      // grammarEnabled is overwritten too, even if the file had its own value. A file with just
      // "writingHelp": "off" gets grammar and repair off here; the next step then turns repair
      // back on but leaves grammar off.
      switch (*record.writingHelp) {
        case LegacyWritingHelp::off: record.repairEnabled = false; record.grammarEnabled = false; break;
        case LegacyWritingHelp::rules: record.repairEnabled = false; record.grammarEnabled = true; break;
        case LegacyWritingHelp::repair: record.repairEnabled = true; record.grammarEnabled = false; break;
      }
    }
  }

  // Applies once: the flag is stored with the record, so a user who later turns dictation or
  // repair off keeps that choice. On this first pass even an explicit false for either is replaced
  // by true.
  if (!record.featuresDefaultApplied) {
    record.dictationEnabled = true;
    record.repairEnabled = true;
    record.featuresDefaultApplied = true;
  }
  return record;
}

json to_json_object(const Settings& record) {
  json out = json::object();
  put_fields(out, record);
  return out;
}

nlohmann::ordered_json to_page_json(const Settings& record) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  put_fields(out, record);
  return out;
}

std::string to_page_text(const Settings& record) {
  // Strings from the file or the system may hold invalid UTF-8, on which dump throws by default.
  // The replace handler writes a replacement character instead.
  return to_page_json(record).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string to_page_text(const KeptSettings& kept) {
  // The record's text is already complete JSON and goes in as it is, which keeps its declaration
  // order. The doubled braces are the format string's way to write single ones.
  return fmt::format("{{\"replaced\":{},\"settings\":{}}}", kept.replaced ? "true" : "false",
                     to_page_text(kept.settings));
}

// Accepts "system" or an exact name from kWritingLanguage: "pt-BR" is kept, while "pt" becomes
// "system" with a warning. Only a value that is not a string is an error.
std::expected<std::string, std::string> lenient_app_language(const json& value) {
  if (!value.is_string()) return Fail(json_util::invalid_type(value, "a string"));
  const auto& text = value.get_ref<const std::string&>();
  if (text == "system" || value_of(kWritingLanguage, text)) return text;
  read_log::warn("settings.json: unrecognised appLanguage {}; following the system", quoted(value));
  return std::string("system");
}

// The two layers of the result differ in meaning: an error means the wrong type and fails the
// record, an empty optional means there is no legacy choice. Null and unknown strings both give
// the empty one, so with_defaults_filled treats them like a missing key.
std::expected<std::optional<LegacyWritingHelp>, std::string> deserialize_legacy_writing_help(const json& value) {
  if (value.is_null()) return std::optional<LegacyWritingHelp>();
  if (!value.is_string()) return Fail(json_util::invalid_type(value, "a string"));
  if (auto e = value_of(kWritingHelp, value.get_ref<const std::string&>())) return std::optional(*e);
  read_log::warn("settings.json: unrecognised legacy writingHelp {}; treating as absent", quoted(value));
  return std::optional<LegacyWritingHelp>();
}

bool is_record_key(std::string_view key) {
  // These two are missing from kReadingOrder, which lists only what is decoded, so they are tested
  // by name. readInFull is in neither place and counts as a user's own key.
  if (key == "readFailed" || key == "readRetryable") return true;
  for (auto name : kReadingOrder)
    if (name == key) return true;
  return false;
}

// Both forms start from the key-absent values, so whatever the input leaves out keeps them; {} and
// [] give the same record. On failure the partly filled record is dropped and only the message is
// returned.
std::expected<Settings, std::string> from_json(const json& value) {
  Settings s = Settings::key_absent();
  if (value.is_object()) {
    // `json` holds its keys in byte order, so the first failing key in that order wins.
    for (const auto& [key, member] : value.items()) {
      if (auto done = decode_key(s, key, member); !done) return Fail(done.error());
    }
    return s;
  }
  if (value.is_array()) {
    // Keeps the index into kReadingOrder below within bounds. Only too many elements are an error.
    if (value.size() > kReadingOrder.size())
      return Fail(fmt::format("invalid length {}, expected struct Settings with at most {} elements", value.size(),
                              kReadingOrder.size()));
    // Position alone decides the key: [{}, 7] clears the shortcuts and sets archiveAfterDays to 7.
    // A name inserted in the middle of kReadingOrder would shift the meaning of each later element
    // in existing arrays.
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (auto done = decode_key(s, kReadingOrder[i], value[i]); !done) return Fail(done.error());
    }
    return s;
  }
  // Null ends here as well, so a file holding only `null` is an error and not an empty record.
  return Fail(json_util::invalid_type(value, "struct Settings"));
}

}  // namespace settings
