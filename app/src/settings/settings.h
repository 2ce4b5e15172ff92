#pragma once
// The settings record: the user's choices as kept in "settings.json" in the data
// directory, its enumerations and its two JSON forms (the file's and the page's).
//
// Member names are the JSON keys, so code that reads a key reads the member of
// the same name. A default-constructed record holds the fresh-install values.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

namespace settings {

using json = nlohmann::json;

enum class WhenHidden { pill, tray };
enum class Theme { system, light, dark };
enum class PillColor { default_, slate, lavender, sage };
enum class Dialect { american, british, australian, canadian, indian };
enum class RepairTier { faithful, refined };
// One value only; any string read for it means English.
enum class DictationLanguage { english };
enum class WritingLanguage { en, es, fr, de, it, pt_BR, nl, pl, tr, ru, uk, ar, hi, id, ja, ko, zh_Hans };
// The older single switch for writing features; read, never written.
enum class LegacyWritingHelp { off, rules, repair };

// JSON names of the enumeration values.
std::string_view to_string(WhenHidden value);
std::string_view to_string(Theme value);
std::string_view to_string(PillColor value);
std::string_view to_string(Dialect value);
std::string_view to_string(RepairTier value);
std::string_view to_string(DictationLanguage value);
std::string_view to_string(WritingLanguage value);
std::string_view to_string(LegacyWritingHelp value);

// The stored speed check of repair on this device.
struct LocalRepairBenchmark {
  std::string gpu;
  float tokensPerSecond = 0;
  float secondsPerParagraph = 0;
  bool usable = false;
  std::uint32_t version = 0;

  bool operator==(const LocalRepairBenchmark&) const = default;
};

using Shortcuts = std::unordered_map<std::string, std::string>;

// The 11 default actions and their accelerators ("" means no shortcut).
Shortcuts default_shortcuts();

struct Settings {
  Shortcuts shortcuts = default_shortcuts();
  std::uint32_t archiveAfterDays = 30;
  bool hoverToExpand = false;
  bool hoverCloseOnLeave = false;
  std::uint32_t hoverDwellMs = 400;
  std::uint32_t hoverLeaveMs = 600;
  bool snapEnabled = true;
  bool alwaysOnTop = true;
  WhenHidden whenHidden = WhenHidden::pill;
  Theme theme = Theme::system;
  std::string appLanguage = "system";
  PillColor pillColor = PillColor::default_;
  bool launchAtLogin = false;
  bool grammarEnabled = true;
  Dialect dialect = Dialect::american;
  std::uint32_t historyLimit = 100;
  std::uint32_t recordingsLimit = 25;
  bool clearPadOnCollapse = false;
  std::uint32_t historyKeepDays = 0;
  std::uint32_t recordingsKeepDays = 0;
  bool historyKeepForever = false;
  bool historyOff = false;
  bool recordingsOff = false;
  bool retentionUnconfirmed = false;
  // Describe the read that produced this record; answered to the page, never stored.
  bool readFailed = false;
  bool readRetryable = false;
  std::uint32_t storeSchema = 2;
  std::optional<std::string> notesFolder;
  std::optional<LegacyWritingHelp> writingHelp;  // read only
  std::optional<bool> repairEnabled = true;
  bool repairDefaultApplied = false;
  RepairTier repairTier = RepairTier::faithful;
  bool repairAfterDictating = false;
  bool showCopy = false;
  bool showNewPad = true;
  bool showRecentDictation = true;
  std::string repairProvider;
  std::string repairModel;
  std::optional<LocalRepairBenchmark> localRepairBenchmark;
  bool dictationEnabled = true;
  bool featuresDefaultApplied = true;
  DictationLanguage dictationLanguage = DictationLanguage::english;
  std::string dictationDevice;
  bool dictationSounds = true;
  std::string transcriptionProvider;
  std::string transcriptionLanguage;
  WritingLanguage writingLanguage = WritingLanguage::en;
  // In memory only: false when "settings.json" could not be read in full, which
  // stops History and recordings retention from removing anything.
  bool readInFull = true;

  // The fresh-install record (the C++ spelling of `Settings::default`).
  static Settings defaults() { return Settings{}; }
  // The values a reader takes for keys missing from the file.
  static Settings key_absent();

  // The defaults older files lack: missing default shortcuts, the legacy
  // `writingHelp` switch, and the one-time switch-on of dictation and repair.
  static Settings with_defaults_filled(Settings record);

  bool operator==(const Settings&) const = default;
};

// Answer of `save_settings_over_failed_read`.
struct KeptSettings {
  bool replaced = false;
  Settings settings;
};

// The record as a JSON object with its 46 keys in byte order of their names
// (nested objects too); the file form removes `readFailed` and `readRetryable`.
json to_json_object(const Settings& record);

// The page's form: compact text, 46 keys in declaration order.
std::string to_page_text(const Settings& record);
// The same as a JSON value (declaration order is lost once held in `json`).
nlohmann::ordered_json to_page_json(const Settings& record);
// {"replaced": ..., "settings": ...} as compact text.
std::string to_page_text(const KeptSettings& kept);

// Decodes a JSON value into a record: an object key by key, an array by position,
// anything else fails. Unrecognised option strings fall back to their default
// with a warning; any other bad value fails the whole record with the reader's
// description (which names the key). No range check, no defaults filled.
std::expected<Settings, std::string> from_json(const json& value);

// Whether `key` names a member of the record in any JSON form, `writingHelp`
// and the read flags included; other keys of a file are the user's own.
bool is_record_key(std::string_view key);

// Decoders of single keys, shared with the record decoder.
std::expected<std::string, std::string> lenient_app_language(const json& value);
std::expected<std::optional<LegacyWritingHelp>, std::string> deserialize_legacy_writing_help(const json& value);

}  // namespace settings
